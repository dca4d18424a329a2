/*
 * Turns a property-list value into indented JSON text by walking the tree recursively and
 * appending to one string. EncodeJSON owns that string and starts the walk at depth 0; each
 * container passes depth + 1 to its children, and that number sets both the tab count and the
 * nesting check. The first failure stops the walk and travels back up through every level, and the
 * partly written text is dropped.
 */
#include "plist/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/utf8.h"
#include "plist/base64.h"
#include "plist/real_text.h"
#include "plist/limits.h"

namespace kv::plist {
namespace {


void AppendString(std::string* out, std::string_view s) {
  out->push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  const auto flush = [&](std::size_t upto) { out->append(s.data() + run, upto - run); };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"':
          out->append("\\\"");
          break;
        case '\\':
          out->append("\\\\");
          break;
        case '\b':
          out->append("\\b");
          break;
        case '\f':
          out->append("\\f");
          break;
        case '\n':
          out->append("\\n");
          break;
        case '\r':
          out->append("\\r");
          break;
        case '\t':
          out->append("\\t");
          break;
        default:  // other control characters and < > &
          out->append("\\u00");
          ascii::AppendHex(out, c);
          break;
      }
      run = ++i;
      continue;
    }
    char32_t r;
    const std::size_t n = utf8::Decode(s, i, &r);
    // The length tells a bad byte from a genuine U+FFFD in the text, which takes three bytes and
    // is copied through unchanged.
    if (r == utf8::kReplacement && n == 1) {
      flush(i);
      out->append("\\ufffd");
      run = i + 1;
    } else if (r == 0x2028 || r == 0x2029) {
      flush(i);
      out->append(r == 0x2028 ? "\\u2028" : "\\u2029");
      run = i + n;
    }
    i += n;
  }
  flush(s.size());
  out->push_back('"');
}

class Writer {
 public:
  explicit Writer(std::string* out) : out_(*out) {}

  Result<void> Write(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::kAbsent:
        out_.append("null");
        return {};
      case Kind::kText:
        AppendString(&out_, *v.If<std::string>());
        return {};
      case Kind::kUInt64:
        Integer(*v.If<std::uint64_t>());
        return {};
      case Kind::kInt64:
        Integer(*v.If<std::int64_t>());
        return {};
      case Kind::kInt32:
        Integer(*v.If<std::int32_t>());
        return {};
      case Kind::kReal64:
        return Real(*v.If<double>());
      case Kind::kReal32:
        return Real(*v.If<float>());
      case Kind::kBool:
        out_.append(*v.If<bool>() ? "true" : "false");
        return {};
      case Kind::kDate: {
        const Date& d = *v.If<Date>();
        // The year is read in the date's own zone, as it will be printed: 9999-12-31T23:30:00Z
        // shown at +01:00 falls in year 10000 and fails.
        const std::int64_t year = d.Fields().year;
        if (year < 0 || year > 9999) return Fail("json: date year outside of range [0,9999]");
        out_.push_back('"');
        out_.append(FormatRFC3339(d));
        out_.push_back('"');
        return {};
      }
      case Kind::kData:
        out_.push_back('"');
        AppendBase64(&out_, *v.If<Data>());
        out_.push_back('"');
        return {};
      case Kind::kArray: {
        const Array& a = *v.If<Array>();
        // Tested before the empty case, so an empty array one level too deep fails as well, and
        // before recursing, which bounds the call stack.
        if (TooDeep(depth + 1)) return Fail("json: " + NestingTooDeep());
        if (a.empty()) {
          out_.append("[]");
          return {};
        }
        out_.append("[\n");
        for (std::size_t i = 0; i < a.size(); ++i) {
          Indent(depth + 1);
          if (auto r = Write(a[i], depth + 1); !r) return r;
          out_.append(i + 1 < a.size() ? ",\n" : "\n");
        }
        Indent(depth);
        out_.push_back(']');
        return {};
      }
      case Kind::kDict: {
        const Dict& d = *v.If<Dict>();
        if (TooDeep(depth + 1)) return Fail("json: " + NestingTooDeep());
        if (d.empty()) {
          out_.append("{}");
          return {};
        }
        out_.append("{\n");
        // The dictionary is walked without an index, so a countdown finds the last member, which
        // takes no comma.
        std::size_t left = d.size();
        for (const auto& [key, e] : d) {
          Indent(depth + 1);
          AppendString(&out_, key);
          out_.append(": ");
          if (auto r = Write(e, depth + 1); !r) return r;
          out_.append(--left > 0 ? ",\n" : "\n");
        }
        Indent(depth);
        out_.push_back('}');
        return {};
      }
    }
    return Fail("json: unknown value kind");
  }

 private:
  void Indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

  template <typename I>
  void Integer(I n) {
    // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, r.ptr);
  }

  // Keeping the float type gives 32-bit shortest digits: 0.1f prints as 0.1, not as its longer
  // double expansion.
  template <typename F>
  Result<void> Real(F v) {
    if (std::isnan(v)) return Fail("json: unsupported value: NaN");
    if (std::isinf(v)) return Fail(v > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    AppendRealECMAScript(&out_, v);
    return {};
  }

  std::string& out_;
};

}  // namespace

Result<std::string> EncodeJSON(const Value& value) {
  std::string out;
  Writer w(&out);
  if (auto r = w.Write(value, 0); !r) return Fail(r.error());
  return out;
}

}  // namespace kv::plist
