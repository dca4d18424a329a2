#include "plist/xml_characters.h"

#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"
#include "plist/value.h"

namespace kv::plist {
namespace {

// True for a document in UTF-16 or UTF-32, recognised by its first bytes as
// the parser recognises it.
bool WideEncoding(std::string_view text) {
  const auto starts = [&](std::string_view p) { return text.substr(0, p.size()) == p; };
  return starts("\xFE\xFF") || starts("\xFF\xFE") || starts(std::string_view("\0\0\xFE\xFF", 4)) ||
         starts(std::string_view("\0<", 2)) || starts(std::string_view("<\0", 2)) ||
         starts(std::string_view("\0\0\0<", 4));
}

// The characters XML 1.0 allows in a document.
bool XMLChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Characters of an entity name: ASCII letters, digits, "_", ":", "." and "-"
// (not first), and every byte of a multi-byte character.
bool NameStart(char c) {
  return ascii::IsUpper(c) || ascii::IsLower(c) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}
bool NameChar(char c) { return NameStart(c) || ascii::IsDigit(c) || c == '.' || c == '-'; }

// The offset just past the construct that starts at i ("<!--", "<![CDATA[",
// "<?", "<!DOCTYPE ..." with its internal subset), or npos when it does not
// end; i itself when no such construct starts there.
std::size_t SkipMarkup(std::string_view text, std::size_t i) {
  const auto past = [&](std::string_view open, std::string_view close) {
    const std::size_t end = text.find(close, i + open.size());
    return end == std::string_view::npos ? end : end + close.size();
  };
  const std::string_view rest = text.substr(i);
  if (rest.starts_with("<!--")) return past("<!--", "-->");
  if (rest.starts_with("<![CDATA[")) return past("<![CDATA[", "]]>");
  if (rest.starts_with("<?")) return past("<?", "?>");
  if (!rest.starts_with("<!")) return i;
  char quote = 0;
  int depth = 0;
  for (std::size_t j = i + 2; j < text.size(); ++j) {
    const char c = text[j];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      return j + 1;
    }
  }
  return std::string_view::npos;
}

// Checks the reference that starts with the '&' at i. Returns true when it is
// well formed and allowed, with *end just past it; otherwise false with
// *what saying why.
bool CheckReference(std::string_view text, std::size_t i, std::size_t* end, std::string* what) {
  // The reference as written, quoted: up to j, or for one that is not well
  // formed up to its ';' or to where its text plainly ends.
  const auto shown = [&](std::size_t j) {
    constexpr std::size_t kMax = 40;
    const std::size_t n = j - i;
    return Quote(n <= kMax ? text.substr(i, n) : std::string(text.substr(i, kMax)) + "...");
  };
  const auto malformed = [&](std::size_t j) {
    while (j < text.size() && j - i < 40 && text[j] != '<' && text[j] != '&' && !IsXMLSpace(text[j])) {
      if (text[j++] == ';') break;
    }
    return shown(j);
  };
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    const bool hex = j < text.size() && text[j] == 'x';
    if (hex) ++j;
    const std::size_t digits = j;
    std::uint32_t code = 0;
    for (; j < text.size(); ++j) {
      const char c = text[j];
      int d;
      if (ascii::IsDigit(c)) {
        d = c - '0';
      } else if (hex && c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (hex && c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        break;
      }
      code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    if (j == digits || j >= text.size() || text[j] != ';') {
      *what = "malformed character reference " + malformed(j);
      return false;
    }
    ++j;
    if (!XMLChar(code)) {
      *what = "character reference " + shown(j) + " to a character XML does not allow";
      return false;
    }
    *end = j;
    return true;
  }
  if (j >= text.size() || !NameStart(text[j])) {
    *what = "'&' that starts no reference (write &amp;)";
    return false;
  }
  while (j < text.size() && NameChar(text[j])) ++j;
  if (j >= text.size() || text[j] != ';') {
    *what = "reference " + malformed(j) + " without ';'";
    return false;
  }
  const std::string_view name = text.substr(i + 1, j - i - 1);
  ++j;
  if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") {
    *what = "undefined entity " + shown(j);
    return false;
  }
  *end = j;
  return true;
}

}  // namespace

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

bool PlainUTF8XML(std::string_view text) {
  if (WideEncoding(text)) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xm")) return true;
  const std::size_t end = text.substr(0, 1024).find("?>");
  if (end == std::string_view::npos) return false;
  std::string_view declaration = text.substr(0, end);
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  declaration.remove_prefix(at + 8);
  declaration = TrimXMLSpace(declaration);
  if (!declaration.starts_with('=')) return false;
  declaration = TrimXMLSpace(declaration.substr(1));
  if (declaration.size() < 2 || (declaration[0] != '"' && declaration[0] != '\'')) return false;
  const std::size_t close = declaration.find(declaration[0], 1);
  if (close == std::string_view::npos) return false;
  const std::string_view name = declaration.substr(1, close - 1);
  return ascii::EqualFold(name, "utf-8") || ascii::EqualFold(name, "utf8");
}

bool FindXMLNul(std::string_view text, std::size_t* at) {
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

bool FindBadXMLReference(std::string_view text, std::size_t* at, std::string* what) {
  if (WideEncoding(text)) return false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t next = text.find_first_of("<&", i);
    if (next == std::string_view::npos) return false;
    i = next;
    if (text[i] == '<') {
      const std::size_t past = SkipMarkup(text, i);
      if (past == std::string_view::npos) return false;  // unclosed: the parser says so
      i = past == i ? i + 1 : past;
      continue;
    }
    if (!CheckReference(text, i, &i, what)) {
      *at = next;
      return true;
    }
  }
  return false;
}

}  // namespace kv::plist
