#include "plist/xml_reader.h"

#include <pugixml.hpp>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "base/ascii.h"
#include "base/utf8.h"
#include "plist/base64.h"

namespace kv::plist {
namespace {

using ascii::EqualFold;

constexpr int kMaxDepth = 512;

// Whitespace-only text is kept only where it is an element's whole content
// (<string> </string>); the first run of text of an element is stored in the
// element itself instead of a child node, which halves the tree for a
// property list. Text around a CDATA section that consists of whitespace
// alone is dropped.
constexpr unsigned kParseOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol |
                                   pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Unsigned magnitude of a decimal or 0x-hexadecimal integer text.
bool ParseMagnitude(std::string_view s, std::uint64_t* out) {
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool ParseReal(std::string_view s, double* out) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    *out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (EqualFold(body, "nan")) {
    if (body.size() != s.size()) return false;  // no sign on nan
    *out = std::nan("");
    return true;
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  auto format = std::chars_format::general;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    format = std::chars_format::hex;
    body.remove_prefix(2);
    if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  }
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v, format);
  if (r.ptr != body.data() + body.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value (zero or a subnormal); overflow
    // fails. from_chars leaves no value either way, so ask strtod.
    const std::string copy(s);
    const locale_t c = CLocale();
    v = c != static_cast<locale_t>(nullptr) ? strtod_l(copy.c_str(), nullptr, c) : std::strtod(copy.c_str(), nullptr);
    if (std::isinf(v)) return false;
    *out = v;
    return true;
  }
  if (r.ec != std::errc()) return false;
  *out = negative ? -v : v;
  return true;
}

// A fixed number of decimal digits at *pos.
bool Digits(std::string_view s, std::size_t* pos, int count, int* out) {
  if (s.size() - *pos < static_cast<std::size_t>(count)) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += count;
  *out = v;
  return true;
}

bool Take(std::string_view s, std::size_t* pos, char c) {
  if (*pos < s.size() && s[*pos] == c) {
    ++*pos;
    return true;
  }
  return false;
}

// The year: four digits, or the wider form the writer gives years outside
// 0 to 9999 (a minus sign and at least three digits, "-001", or five
// digits and more, "10000"), up to ten digits so that every date stays in
// range.
bool Year(std::string_view s, std::size_t* pos, std::int64_t* out) {
  const bool negative = Take(s, pos, '-');
  std::size_t end = *pos;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  const std::size_t digits = end - *pos;
  if (digits > 10 || digits < (negative ? 3u : 4u) || (!negative && digits > 4 && s[*pos] == '0')) return false;
  std::int64_t v = 0;
  for (; *pos < end; ++*pos) v = v * 10 + (s[*pos] - '0');
  if (!negative && digits > 4 && v <= 9999) return false;
  *out = negative ? -v : v;
  return true;
}

// YYYY[-MM[-DD[Thh[:mm[:ss[.fraction]]]]]] then Z or ±hh:mm.
bool ParseDate(std::string_view s, Date* out) {
  std::size_t pos = 0;
  std::int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  if (!Year(s, &pos, &year)) return false;
  if (Take(s, &pos, '-')) {
    if (!Digits(s, &pos, 2, &month)) return false;
    if (Take(s, &pos, '-')) {
      if (!Digits(s, &pos, 2, &day)) return false;
      if (Take(s, &pos, 'T')) {
        if (!Digits(s, &pos, 2, &hour)) return false;
        if (Take(s, &pos, ':')) {
          if (!Digits(s, &pos, 2, &minute)) return false;
          if (Take(s, &pos, ':')) {
            if (!Digits(s, &pos, 2, &second)) return false;
            if (Take(s, &pos, '.') || Take(s, &pos, ',')) {
              int digits = 0;
              while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
                ++digits;
                ++pos;
              }
              if (digits == 0) return false;
              for (int i = digits; i < 9; ++i) nanos *= 10;
            }
          }
        }
      }
    }
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  if (Take(s, &pos, 'Z')) {
    if (pos != s.size()) return false;
    *out = DateFromFields(year, month, day, hour, minute, second, nanos, Zone::UTC());
    return true;
  }
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  const int sign = s[pos++] == '-' ? -1 : 1;
  int zh = 0, zm = 0;
  if (!Digits(s, &pos, 2, &zh) || !Take(s, &pos, ':') || !Digits(s, &pos, 2, &zm) || pos != s.size() ||
      zh > 23 || zm > 59) {
    return false;
  }
  const int offset = sign * (zh * 3600 + zm * 60);
  *out = DateFromFields(year, month, day, hour, minute, second, nanos,
                        offset == 0 ? Zone::UTC() : Zone::Fixed("", offset));
  return true;
}

// True when the text is UTF-8 made only of characters XML 1.0 allows: no
// control characters other than tab, line feed and carriage return, no
// U+FFFE or U+FFFF.
bool ValidXMLText(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
      ++i;
      continue;
    }
    char32_t r;
    const std::size_t n = utf8::Decode(s, i, &r);
    if (n == 1 || r == 0xFFFE || r == 0xFFFF) return false;  // multi-byte starts never decode to 1 byte
    i += n;
  }
  return true;
}

std::string Clip(std::string_view s) {
  constexpr std::size_t kMax = 40;
  return s.size() <= kMax ? std::string(s) : std::string(s.substr(0, kMax)) + "...";
}

class Reader {
 public:
  explicit Reader(const DecodeLimits& limits) : limit_(limits.max_value_bytes), budget_(limits.max_value_bytes) {}

  const std::string& error() const { return error_; }

  bool ReadRoot(pugi::xml_document& doc, Value* out) {
    pugi::xml_node root;
    for (pugi::xml_node n : doc.children()) {
      if (n.type() != pugi::node_element) continue;
      if (root) return Failed("more than one root element");
      root = n;
    }
    if (!root) return Failed("no root element");
    if (std::strcmp(root.name(), "plist") != 0) return Read(root, 0, out);
    pugi::xml_node value;
    for (pugi::xml_node n : root.children()) {
      if (n.type() != pugi::node_element) continue;
      if (value) return Failed("<plist> holds more than one value");
      value = n;
    }
    if (!value) return Failed("<plist> holds no value");
    return Read(value, 0, out);
  }

 private:
  bool Failed(std::string message) {
    error_ = "plist: " + std::move(message);
    return false;
  }

  // The character data of an element that may hold only text. *out views
  // the document, or *scratch when the text comes in several pieces (CDATA
  // sections).
  bool Text(pugi::xml_node node, std::string* scratch, std::string_view* out) {
    pugi::xml_node child = node.first_child();
    if (!child) {
      *out = node.value();
    } else {
      scratch->assign(node.value());
      for (; child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
          return Failed("unexpected element <" + std::string(child.name()) + "> in <" + node.name() + ">");
        }
        scratch->append(child.value());
      }
      *out = *scratch;
    }
    if (!ValidXMLText(*out)) {
      return Failed(std::string("invalid UTF-8 or a character XML does not allow in <") + node.name() + ">");
    }
    return true;
  }

  // Removes a child of a container once it has been read and returns the
  // next one. The parser's allocator gives back each page of nodes when the
  // last node on it goes, so the document shrinks while the value grows.
  static pugi::xml_node Release(pugi::xml_node parent, pugi::xml_node child) {
    const pugi::xml_node next = child.next_sibling();
    parent.remove_child(child);
    return next;
  }

  bool Spend(std::uint64_t cost) { return budget_.Spend(cost) || Failed(Budget::Exceeded(limit_)); }

  bool Read(pugi::xml_node node, int depth, Value* out) {
    if (!Spend(Budget::kValueCost)) return false;
    const char* name = node.name();
    switch (name[0]) {
      case 'a':
        if (std::strcmp(name, "array") == 0) return ReadArray(node, depth, out);
        break;
      case 'd':
        if (std::strcmp(name, "dict") == 0) return ReadDict(node, depth, out);
        if (std::strcmp(name, "date") == 0) return ReadDate(node, out);
        if (std::strcmp(name, "data") == 0) return ReadData(node, out);
        break;
      case 's':
        if (std::strcmp(name, "string") == 0) {
          std::string s;
          std::string_view text;
          if (!Text(node, &s, &text)) return false;
          if (!Spend(text.size())) return false;
          if (text.data() != s.data()) s.assign(text);
          *out = Value::Text(std::move(s));
          return true;
        }
        break;
      case 'i':
        if (std::strcmp(name, "integer") == 0) return ReadInteger(node, out);
        break;
      case 'r':
        if (std::strcmp(name, "real") == 0) return ReadReal(node, out);
        break;
      case 't':
        if (std::strcmp(name, "true") == 0) {
          *out = Value::Bool(true);
          return true;
        }
        break;
      case 'f':
        if (std::strcmp(name, "false") == 0) {
          *out = Value::Bool(false);
          return true;
        }
        break;
      case 'k':
        if (std::strcmp(name, "key") == 0) return Failed("<key> outside a dictionary");
        break;
      default:
        break;
    }
    return Failed("unknown element <" + Clip(name) + ">");
  }

  bool ReadArray(pugi::xml_node node, int depth, Value* out) {
    if (depth >= kMaxDepth) return Failed("nesting deeper than 512 levels");
    Array array;
    for (pugi::xml_node n = node.first_child(); n; n = Release(node, n)) {
      if (n.type() != pugi::node_element) continue;
      if (!Read(n, depth + 1, &array.emplace_back())) return false;
    }
    *out = Value::FromArray(std::move(array));
    return true;
  }

  bool ReadDict(pugi::xml_node node, int depth, Value* out) {
    if (depth >= kMaxDepth) return Failed("nesting deeper than 512 levels");
    Dict::Entries entries;
    std::size_t elements = 0;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) elements += c.type() == pugi::node_element;
    entries.reserve(elements / 2);
    std::string scratch;
    pugi::xml_node n = node.first_child();
    const auto next_element = [&n, node] {
      while (n && n.type() != pugi::node_element) n = Release(node, n);
    };
    for (next_element(); n; next_element()) {
      if (std::strcmp(n.name(), "key") != 0) {
        return Failed("<" + Clip(n.name()) + "> where a dictionary expects <key>");
      }
      std::string_view text;
      if (!Text(n, &scratch, &text)) return false;
      if (!Spend(Budget::kEntryCost + text.size())) return false;
      std::string key(text);
      n = Release(node, n);
      next_element();
      if (!n || std::strcmp(n.name(), "key") == 0) return Failed("dictionary key " + Quote(Clip(key)) + " has no value");
      entries.emplace_back(std::move(key), Value());
      if (!Read(n, depth + 1, &entries.back().second)) return false;
      n = Release(node, n);
    }
    // A repeated key: the later value replaces the earlier one.
    *out = Value::FromDict(Dict::FromEntries(std::move(entries)));
    return true;
  }

  bool ReadInteger(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    std::string_view s = Trim(text);
    const bool negative = !s.empty() && s[0] == '-';
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
    std::uint64_t magnitude = 0;
    if (!ParseMagnitude(s, &magnitude)) {
      return Failed("invalid integer " + Quote(Clip(text)));
    }
    if (!negative) {
      *out = Value::UInt64(magnitude);
      return true;
    }
    if (magnitude > (std::uint64_t{1} << 63)) return Failed("integer " + Quote(Clip(text)) + " out of range");
    *out = Value::Int64(static_cast<std::int64_t>(0 - magnitude));
    return true;
  }

  bool ReadReal(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    double v = 0;
    if (!ParseReal(Trim(text), &v)) return Failed("invalid real " + Quote(Clip(text)));
    *out = Value::Real64(v);
    return true;
  }

  bool ReadDate(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    Date d;
    if (!ParseDate(Trim(text), &d)) return Failed("invalid date " + Quote(Clip(text)));
    *out = Value::FromDate(std::move(d));
    return true;
  }

  bool ReadData(pugi::xml_node node, Value* out) {
    std::string scratch;
    std::string_view text;
    if (!Text(node, &scratch, &text)) return false;
    auto data = DecodeBase64(text);
    if (!data) return Failed("invalid <data>: " + data.error().message());
    *out = Value::FromData(std::move(*data));
    return true;
  }

  std::uint64_t limit_;
  Budget budget_;
  std::string error_;
};

// True for a document in UTF-16 or UTF-32, recognised by its first bytes as
// the parser recognises it.
bool WideEncoding(std::string_view text) {
  const auto starts = [&](std::string_view p) { return text.substr(0, p.size()) == p; };
  return starts("\xFE\xFF") || starts("\xFF\xFE") || starts(std::string_view("\0\0\xFE\xFF", 4)) ||
         starts(std::string_view("\0<", 2)) || starts(std::string_view("<\0", 2)) ||
         starts(std::string_view("\0\0\0<", 4));
}

// True when the parser takes the document for UTF-8 as it stands: not wide,
// and with no XML declaration, or one that names no encoding or UTF-8.
// False whenever in doubt.
bool PlainUTF8(std::string_view text) {
  if (WideEncoding(text)) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xm")) return true;
  const std::size_t end = text.substr(0, 1024).find("?>");
  if (end == std::string_view::npos) return false;
  std::string_view declaration = text.substr(0, end);
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  declaration.remove_prefix(at + 8);
  declaration = Trim(declaration);
  if (!declaration.starts_with('=')) return false;
  declaration = Trim(declaration.substr(1));
  if (declaration.size() < 2 || (declaration[0] != '"' && declaration[0] != '\'')) return false;
  const std::size_t close = declaration.find(declaration[0], 1);
  if (close == std::string_view::npos) return false;
  const std::string_view name = declaration.substr(1, close - 1);
  return EqualFold(name, "utf-8") || EqualFold(name, "utf8");
}

// XML text never holds the character NUL, raw or as a reference (&#0;,
// &#x00;). The parser would take either for the end of a text or of the
// document and silently drop what follows, so both are refused up front.
// Documents in UTF-16 or UTF-32 (recognised by their first bytes) hold NUL
// bytes as part of their characters and are left to the parser.
bool FindNul(std::string_view text, std::size_t* at) {
  if (WideEncoding(text)) return false;
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    *at = nul;
    return true;
  }
  for (std::size_t i = text.find("&#"); i != std::string_view::npos; i = text.find("&#", i + 2)) {
    std::size_t j = i + 2;
    if (j < text.size() && (text[j] == 'x' || text[j] == 'X')) ++j;
    const std::size_t digits = j;
    while (j < text.size() && text[j] == '0') ++j;
    if (j > digits && j < text.size() && text[j] == ';') {
      *at = i;
      return true;
    }
  }
  return false;
}

// Parses the text with `load` (a member of pugi::xml_document taking the
// buffer, its size and the options) and reads the value.
template <typename Load>
Result<Value> Parse(std::string_view text, const DecodeLimits& limits, Load load) {
  if (std::size_t at = 0; FindNul(text, &at)) {
    return Fail("plist: invalid XML: the character NUL at offset " + std::to_string(at));
  }
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = load(doc);
  if (!parsed) {
    return Fail("plist: invalid XML: " + std::string(parsed.description()) + " at offset " +
                std::to_string(parsed.offset));
  }
  Reader reader(limits);
  Value value;
  if (!reader.ReadRoot(doc, &value)) return Fail(reader.error());
  return value;
}

}  // namespace

Result<Value> DecodeXML(std::string_view text, const DecodeLimits& limits) {
  return Parse(text, limits, [text](pugi::xml_document& doc) {
    return doc.load_buffer(text.data(), text.size(), kParseOptions);
  });
}

Result<Value> DecodeXMLInPlace(std::string* text) {
  // Documents in other encodings are converted into a new buffer anyway.
  if (!PlainUTF8(*text)) return DecodeXML(*text);
  const std::size_t size = text->size();
  return Parse(*text, {}, [text, size](pugi::xml_document& doc) {
    // The parser reads its copy of a document with a NUL after the last
    // byte; so it does here, and sees the very same bytes (error offsets
    // included).
    text->push_back('\0');
    return doc.load_buffer_inplace(text->data(), size + 1, kParseOptions);
  });
}

}  // namespace kv::plist
