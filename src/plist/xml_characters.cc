#include "plist/xml_characters.h"

#include "base/ascii.h"
#include "base/utf8.h"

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

}  // namespace kv::plist
