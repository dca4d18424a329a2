/*
 * Turns a tree of property-list values into XML text, either whole in one string or in pieces
 * handed to a caller's sink. Both routes format values with the same internal writer, which
 * appends to a string it does not own. A depth travels down the calls and serves twice, as the
 * number of tabs and as the nesting level held against the limit, with the root at 1. The
 * streaming route gathers bytes in a buffer and offers them to the sink after a complete value, so
 * tags and the footer wait there for the next value write, Spill or Flush.
 */
#include "plist/xml_writer.h"

#include <array>
#include <charconv>
#include <type_traits>

#include "base/utf8.h"
#include "plist/base64.h"
#include "plist/real_text.h"
#include "plist/limits.h"

namespace kv::plist {
namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Characters XML 1.0 allows in a document.
bool AllowedInXML(char32_t r) {
  // The gaps between the ranges are the rule: 0xD800 to 0xDFFF are surrogates, and U+FFFE and
  // U+FFFF lie just past 0xFFFD.
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Escape text for each ASCII byte, or nullptr when it stands for itself.
constexpr const char* AsciiEscape(unsigned char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&#34;";
    case '\'':
      return "&#39;";
    case '\t':
      return "&#x9;";
    case '\n':
      return "&#xA;";
    // XML parsers turn a raw carriage return into a line feed when they normalize line ends; the
    // character reference survives reading.
    case '\r':
      return "&#xD;";
    default:
      // The view covers a whole string literal, so a NUL follows its bytes and the pointer can be
      // appended as a C string.
      return c < 0x20 ? kReplacement.data() : nullptr;
  }
}

// The size of the document, close enough to reserve the output once: exact
// for structure, Base64 and unescaped text; numbers and dates at their
// longest. Containers deeper than the writer accepts are not visited.
std::size_t EstimateSize(const Value& v, std::size_t depth) {
  constexpr std::size_t kLongestNumber = 24;
  switch (v.kind()) {
    case Kind::kText:
      // 18 is the length of the two string tags and the line break; the other constants count
      // their tags in the same way. A low guess costs a reallocation and nothing else.
      return depth + 18 + v.If<std::string>()->size();
    case Kind::kUInt64:
    case Kind::kInt64:
    case Kind::kInt32:
    case Kind::kReal64:
    case Kind::kReal32:
    case Kind::kDate:
      return depth + 14 + kLongestNumber;
    case Kind::kBool:
      return depth + 8;
    case Kind::kData:
      // Base64 turns each started group of three bytes into four characters: 5 bytes give (5 + 2)
      // / 3 * 4 = 8.
      return depth + 14 + (v.If<Data>()->size() + 2) / 3 * 4;
    case Kind::kArray: {
      std::size_t n = 2 * depth + 17;
      // This walk runs before Write has checked the nesting, so it needs its own stop against
      // unbounded recursion.
      if (depth > static_cast<std::size_t>(kMaxNesting)) return n;
      for (const Value& e : *v.If<Array>()) n += EstimateSize(e, depth + 1);
      return n;
    }
    case Kind::kDict: {
      std::size_t n = 2 * depth + 15;
      if (depth > static_cast<std::size_t>(kMaxNesting)) return n;
      for (const auto& [key, e] : *v.If<Dict>()) n += depth + 1 + 12 + key.size() + EstimateSize(e, depth + 1);
      return n;
    }
    case Kind::kAbsent:
      break;
  }
  return 0;
}

class Writer {
 public:
  explicit Writer(std::string* out) : out_(*out) {}

  // Writes one element with its tabs and line break, recursing into arrays and dictionaries. A
  // failure leaves the tabs and whatever preceded it in the output, so the caller must discard the
  // string or rule failures out with CheckXML beforehand.
  Result<void> Write(const Value& v, int depth) {
    Indent(depth);
    switch (v.kind()) {
      case Kind::kAbsent:
        return Fail("plist: a null value has no property-list form");
      case Kind::kText:
        Text(*v.If<std::string>());
        return {};
      case Kind::kUInt64:
        return Integer(*v.If<std::uint64_t>());
      case Kind::kInt64:
        return Integer(*v.If<std::int64_t>());
      case Kind::kInt32:
        return Integer(*v.If<std::int32_t>());
      case Kind::kReal64:
        return Real(*v.If<double>());
      case Kind::kReal32:
        return Real(*v.If<float>());
      case Kind::kBool:
        out_.append(*v.If<bool>() ? "<true/>\n" : "<false/>\n");
        return {};
      case Kind::kDate:
        out_.append("<date>");
        AppendDate(*v.If<Date>());
        out_.append("</date>\n");
        return {};
      case Kind::kData:
        out_.append("<data>");
        AppendBase64(&out_, *v.If<Data>());
        out_.append("</data>\n");
        return {};
      case Kind::kArray: {
        if (TooDeep(depth)) return Fail("plist: " + NestingTooDeep());  // the root is at 1
        out_.append("<array>\n");
        for (const Value& e : *v.If<Array>()) {
          if (auto r = Write(e, depth + 1); !r) return r;
        }
        Indent(depth);
        out_.append("</array>\n");
        return {};
      }
      case Kind::kDict:
        return WriteDict(*v.If<Dict>(), depth);
    }
    return Fail("plist: unknown value kind");
  }

  // The dictionary's elements, its first line indented already.
  Result<void> WriteDict(const Dict& dict, int depth) {
    if (TooDeep(depth)) return Fail("plist: " + NestingTooDeep());  // the root is at 1
    out_.append("<dict>\n");
    // Nothing is sorted here: the order of the keys in the document is the order in which Dict
    // yields them.
    for (const auto& [key, e] : dict) {
      Key(key, depth + 1);
      if (auto r = Write(e, depth + 1); !r) return r;
    }
    Indent(depth);
    out_.append("</dict>\n");
    return {};
  }

  // An empty key still gets both tags, unlike an empty text, which Text shortens to a single one.
  void Key(std::string_view key, int depth) {
    Indent(depth);
    out_.append("<key>");
    AppendXMLEscaped(&out_, key);
    out_.append("</key>\n");
  }

  // The depth must not be negative, since the cast would turn it into an enormous count.
  void Indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

  // A text's element, indented already.
  void Text(std::string_view s) {
    if (s.empty()) {
      out_.append("<string/>\n");
    } else {
      out_.append("<string>");
      AppendXMLEscaped(&out_, s);
      out_.append("</string>\n");
    }
  }

  // FormatISO8601UTC, without its temporaries for years 0 to 9999.
  void AppendDate(const Date& d) {
    constexpr std::int64_t kDay = 86400;
    std::int64_t days = d.seconds / kDay;
    std::int64_t rest = d.seconds % kDay;
    // Division truncates toward zero, so times before 1970 need a step down to the day they fall
    // in: -1 gives day 0 and rest -1, which become day -1 and 86399, or 1969-12-31T23:59:59.
    if (rest < 0) {
      rest += kDay;
      --days;
    }
    std::int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    // Such years do not fit the four digits of the fixed layout below.
    if (year < 0 || year > 9999) {
      out_.append(FormatISO8601UTC(d));
      return;
    }
    // The seconds within the day, below 86400. For 1709285400 they are 34200: 34200 / 3600 = 9
    // hours, 570 % 60 = 30 minutes, 0 seconds.
    const int second = static_cast<int>(rest);
    char buf[20];  // 2024-03-01T09:30:00Z
    // Fills the field from its last digit backwards, which pads it with zeros: month 3 at width 2
    // becomes 03.
    const auto put = [&buf](int at, int value, int width) {
      for (int i = width - 1; i >= 0; --i) {
        buf[at + i] = static_cast<char>('0' + value % 10);
        value /= 10;
      }
    };
    put(0, static_cast<int>(year), 4);
    buf[4] = '-';
    put(5, month, 2);
    buf[7] = '-';
    put(8, day, 2);
    buf[10] = 'T';
    put(11, second / 3600, 2);
    buf[13] = ':';
    put(14, second / 60 % 60, 2);
    buf[16] = ':';
    put(17, second % 60, 2);
    buf[19] = 'Z';
    out_.append(buf, sizeof buf);
  }

  // One append for the whole element.
  template <typename I>
  Result<void> Integer(I n) {
    constexpr std::string_view kOpen = "<integer>", kClose = "</integer>\n";
    // 24 characters hold any 64-bit integer, the longest taking 20 with its sign, so to_chars
    // cannot run out of room and its error code is not looked at.
    char buf[kOpen.size() + 24 + kClose.size()];
    kOpen.copy(buf, kOpen.size());
    char* end = std::to_chars(buf + kOpen.size(), buf + kOpen.size() + 24, n).ptr;
    end += kClose.copy(end, kClose.size());
    out_.append(buf, end);
    return {};
  }

  // A template so that a float reaches AppendRealG as a float: 0.1f is written as 0.1, without the
  // digits that widening to double would bring in.
  template <typename F>
  Result<void> Real(F r) {
    out_.append("<real>");
    AppendRealG(&out_, r);
    out_.append("</real>\n");
    return {};
  }

 private:
  std::string& out_;
};

}  // namespace

// The ASCII bytes that stand for themselves.
constexpr std::array<bool, 256> kPlainASCII = [] {
  std::array<bool, 256> plain{};
  // Bytes from 0x80 up keep false, which sends them to the UTF-8 decoder in AppendXMLEscaped.
  for (int c = 0; c < 0x80; ++c) plain[c] = AsciiEscape(static_cast<unsigned char>(c)) == nullptr;
  return plain;
}();

void AppendXMLEscaped(std::string* out, std::string_view text) {
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  // Bytes from run up to i need no change and are copied together when something must be replaced.
  // For a&b, the ampersand at 1 flushes "a", appends its escape and sets run to 2; the append
  // after the loop adds "b".
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (kPlainASCII[c]) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      const char* escape = AsciiEscape(c);
      if (escape == nullptr) {
        ++i;
        continue;
      }
      out->append(text.data() + run, i - run);
      out->append(escape);
      run = ++i;
      continue;
    }
    char32_t r;
    // n is the number of bytes consumed, and both run and i must advance by it so that a replaced
    // sequence is not copied as well.
    const std::size_t n = utf8::Decode(text, i, &r);
    if (r == utf8::kReplacement || !AllowedInXML(r)) {
      // Invalid bytes and disallowed characters; a well-formed U+FFFD is
      // rewritten as itself.
      out->append(text.data() + run, i - run);
      out->append(kReplacement);
      run = i + n;
    }
    i += n;
  }
  out->append(text.data() + run, text.size() - run);
}

// Visits the tree in the order Write does, checking a container's depth before its contents, so
// that a tree with several faults reports the same one first.
Result<void> CheckXML(const Value& v, int depth) {
  switch (v.kind()) {
    case Kind::kAbsent:
      return Fail("plist: a null value has no property-list form");
    case Kind::kArray:
      if (TooDeep(depth)) return Fail("plist: " + NestingTooDeep());
      for (const Value& e : *v.If<Array>()) {
        if (auto r = CheckXML(e, depth + 1); !r) return r;
      }
      return {};
    case Kind::kDict:
      return CheckXML(*v.If<Dict>(), depth);
    default:
      return {};
  }
}

Result<void> CheckXML(const Dict& dict, int depth) {
  if (TooDeep(depth)) return Fail("plist: " + NestingTooDeep());
  for (const auto& [key, e] : dict) {
    if (auto r = CheckXML(e, depth + 1); !r) return r;
  }
  return {};
}

XMLStreamWriter::XMLStreamWriter(Sink sink, std::size_t piece) : sink_(std::move(sink)), piece_(piece) {
  // Spill acts after a value has already taken the buffer past the piece size; the extra quarter
  // absorbs that overshoot for values of modest size.
  buffer_.reserve(piece_ + piece_ / 4);
}

void XMLStreamWriter::Header() { buffer_.append(kHeader); }

void XMLStreamWriter::Footer() { buffer_.append(kFooter); }

void XMLStreamWriter::Open(std::string_view tag, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  buffer_.append("<").append(tag).append(">\n");
}

void XMLStreamWriter::Close(std::string_view tag, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  buffer_.append("</").append(tag).append(">\n");
}

void XMLStreamWriter::Key(std::string_view key, int depth) { Writer(&buffer_).Key(key, depth); }

Result<void> XMLStreamWriter::Write(const Value& v, int depth) {
  if (auto r = Writer(&buffer_).Write(v, depth); !r) return r;
  return Spill();
}

Result<void> XMLStreamWriter::Write(const Dict& dict, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  // WriteDict expects its first line to be indented already, hence the Indent before it; Write for
  // a Value does its own.
  if (auto r = w.WriteDict(dict, depth); !r) return r;
  return Spill();
}

void XMLStreamWriter::Text(std::string_view text, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  w.Text(text);
}

// The signed and unsigned overloads make a plain int argument ambiguous, so callers must pass one
// of the two 64-bit types.
void XMLStreamWriter::Integer(std::uint64_t n, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  (void)w.Integer(n);
}

void XMLStreamWriter::Integer(std::int64_t n, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  (void)w.Integer(n);
}

void XMLStreamWriter::Real(double r, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  (void)w.Real(r);
}

void XMLStreamWriter::Real(float r, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  (void)w.Real(r);
}

void XMLStreamWriter::Bool(bool b, int depth) {
  Writer(&buffer_).Indent(depth);
  buffer_.append(b ? "<true/>\n" : "<false/>\n");
}

void XMLStreamWriter::DateValue(const Date& d, int depth) {
  Writer w(&buffer_);
  w.Indent(depth);
  buffer_.append("<date>");
  w.AppendDate(d);
  buffer_.append("</date>\n");
}

void XMLStreamWriter::DataValue(std::span<const std::uint8_t> bytes, int depth) {
  Writer(&buffer_).Indent(depth);
  // The copy gives the encoder the Data it takes; being a member, its storage can serve the next
  // call too.
  data_.assign(bytes.begin(), bytes.end());
  buffer_.append("<data>");
  AppendBase64(&buffer_, data_);
  buffer_.append("</data>\n");
}

Result<void> XMLStreamWriter::Spill() {
  if (buffer_.size() < piece_) return {};
  return Flush();
}

Result<void> XMLStreamWriter::Flush() {
  if (buffer_.empty()) return {};
  auto r = sink_(buffer_);
  // The buffer is emptied even when the sink failed, so those bytes are not offered again. The
  // view given to the sink must not be kept beyond the call.
  buffer_.clear();
  return r;
}

Result<std::string> EncodeXML(const Value& value) {
  std::string out;
  // The estimate starts at depth 1 as the write below does, so that both count the same tabs.
  out.reserve(kHeader.size() + EstimateSize(value, 1) + kFooter.size());
  out.append(kHeader);
  Writer w(&out);
  if (auto r = w.Write(value, 1); !r) return Fail(r.error());
  out.append(kFooter);
  return out;
}

}  // namespace kv::plist
