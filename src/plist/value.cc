#include "plist/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/utf8.h"

namespace kv::plist {
namespace {

template <typename F>
std::string Shortest(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

template <typename Each>
std::string Join(const Array& a, const char* separator, Each each) {
  std::string out;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out += separator;
    out += each(a[i]);
  }
  return out;
}

std::string HexBytes(const Data& d) {
  std::string out;
  char buf[8];
  for (std::size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "0x%02x" : ", 0x%02x", d[i]);
    out += buf;
  }
  return out;
}

}  // namespace

std::string ShortestReal(double v) { return Shortest(v); }
std::string ShortestReal(float v) { return Shortest(v); }

std::string KindName(const Value& v) {
  switch (v.kind()) {
    case Kind::kAbsent:
      return "<nil>";
    case Kind::kText:
      return "string";
    case Kind::kUInt64:
      return "uint64";
    case Kind::kInt64:
      return "int64";
    case Kind::kInt32:
      return "int32";
    case Kind::kReal64:
      return "float64";
    case Kind::kReal32:
      return "float32";
    case Kind::kBool:
      return "bool";
    case Kind::kDate:
      return "date";
    case Kind::kData:
      return "data";
    case Kind::kArray:
      return "array";
    case Kind::kDict:
      return "dictionary";
  }
  return "?";
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t r;
    const std::size_t n = utf8::Decode(text, i, &r);
    char buf[16];
    if (r == utf8::kReplacement && n == 1) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += buf;
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (r == '\n') {
      out += "\\n";
    } else if (r == '\t') {
      out += "\\t";
    } else if (r == '\r') {
      out += "\\r";
    } else if (r < 0x20 || r == 0x7F) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
      out += buf;
    } else if ((r >= 0x80 && r < 0xA0) || r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  return out + "\"";
}

std::string QuoteValue(const Value& v) {
  if (const auto* s = v.If<std::string>()) return Quote(*s);
  return Literal(v);
}

std::string Literal(const Value& v) {
  struct Visitor {
    std::string operator()(Absent) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return Quote(s); }
    std::string operator()(std::uint64_t x) const { return "uint64(" + std::to_string(x) + ")"; }
    std::string operator()(std::int64_t x) const { return "int64(" + std::to_string(x) + ")"; }
    std::string operator()(std::int32_t x) const { return "int32(" + std::to_string(x) + ")"; }
    std::string operator()(double x) const { return "float64(" + Shortest(x) + ")"; }
    std::string operator()(float x) const { return "float32(" + Shortest(x) + ")"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Date& d) const { return "date(" + Quote(FormatRFC3339(d)) + ")"; }
    std::string operator()(const Data& d) const { return "[]byte{" + HexBytes(d) + "}"; }
    std::string operator()(const Array& a) const {
      return "[]any{" + Join(a, ", ", [](const Value& e) { return Literal(e); }) + "}";
    }
    std::string operator()(const Dict& d) const {
      std::string out = "map[string]any{";
      bool first = true;
      for (const auto& [k, e] : d) {
        if (!first) out += ", ";
        first = false;
        out += Quote(k) + ":" + Literal(e);
      }
      return out + "}";
    }
  };
  return std::visit(Visitor{}, v.storage());
}

std::string Plain(const Value& v) {
  struct Visitor {
    std::string operator()(Absent) const { return "<nil>"; }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(std::uint64_t x) const { return std::to_string(x); }
    std::string operator()(std::int64_t x) const { return std::to_string(x); }
    std::string operator()(std::int32_t x) const { return std::to_string(x); }
    std::string operator()(double x) const { return Shortest(x); }
    std::string operator()(float x) const { return Shortest(x); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Date& d) const { return FormatDateText(d); }
    std::string operator()(const Data& d) const {
      std::string out = "[";
      for (std::size_t i = 0; i < d.size(); ++i) out += (i ? " " : "") + std::to_string(d[i]);
      return out + "]";
    }
    std::string operator()(const Array& a) const {
      return "[" + Join(a, " ", [](const Value& e) { return Plain(e); }) + "]";
    }
    std::string operator()(const Dict& d) const {
      std::string out = "map[";
      bool first = true;
      for (const auto& [k, e] : d) {
        if (!first) out += " ";
        first = false;
        out += k + ":" + Plain(e);
      }
      return out + "]";
    }
  };
  return std::visit(Visitor{}, v.storage());
}

}  // namespace kv::plist
