// The characters of an XML property list as its reader checks them around
// the parser: XML's whitespace, the characters XML 1.0 allows in text, the
// NUL character the parser would silently stop at, and whether a document is
// UTF-8 as it stands.
#ifndef KV_PLIST_XML_CHARACTERS_H_
#define KV_PLIST_XML_CHARACTERS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kv::plist {

// XML's whitespace: space, tab, line feed and carriage return.
inline bool IsXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The text without the XML whitespace around it.
inline std::string_view TrimXMLSpace(std::string_view s) {
  while (!s.empty() && IsXMLSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsXMLSpace(s.back())) s.remove_suffix(1);
  return s;
}

// True when the text is UTF-8 made only of characters XML 1.0 allows: no
// control characters other than tab, line feed and carriage return, no
// U+FFFE or U+FFFF.
[[nodiscard]] bool ValidXMLText(std::string_view s);

// True when the parser takes the document for UTF-8 as it stands: not in
// UTF-16 or UTF-32, and with no XML declaration, or one that names no
// encoding or UTF-8. False whenever in doubt.
[[nodiscard]] bool PlainUTF8XML(std::string_view text);

// XML text never holds the character NUL, raw or as a reference (&#0;,
// &#x00;). The parser would take either for the end of a text or of the
// document and silently drop what follows, so both are refused up front:
// true, with *at the offset of the first, when the document holds one.
// Documents in UTF-16 or UTF-32 (recognised by their first bytes) hold NUL
// bytes as part of their characters and are left to the parser.
[[nodiscard]] bool FindXMLNul(std::string_view text, std::size_t* at);

// XML names five entities (&amp; &lt; &gt; &quot; &apos;) and allows a
// character reference only to a character its text may hold. The parser
// keeps any other reference as it stands and takes a number too large for a
// character modulo 2^32, so such references are refused up front: true, with
// *at the offset of the first and *what saying what is wrong with it, when
// the document holds a reference that is not well formed (no ';', no digits,
// a bare '&'), names any other entity, or refers to a character XML does not
// allow (NUL, the control characters other than tab, line feed and carriage
// return, surrogates, U+FFFE, U+FFFF, anything above U+10FFFF). Comments,
// CDATA sections, processing instructions and the document type declaration
// hold no references. Documents in UTF-16 or UTF-32 are left to the parser.
[[nodiscard]] bool FindBadXMLReference(std::string_view text, std::size_t* at, std::string* what);

}  // namespace kv::plist

#endif  // KV_PLIST_XML_CHARACTERS_H_
