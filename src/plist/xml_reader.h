// Reader of XML property lists: the document's characters checked
// (xml_characters.h), pugixml's parse, and the walk of the element tree into
// values, each element read into the value it stands for (the text of
// numbers and dates by xml_scalars.h) and its node given back as it goes.
#ifndef KV_PLIST_XML_READER_H_
#define KV_PLIST_XML_READER_H_

#include <string_view>

#include "base/error.h"
#include "plist/limits.h"
#include "plist/value.h"

namespace kv::plist {

// Decodes an XML property list: a <plist> element holding one value, or a
// bare value element as the document's root. Elements:
//  - <dict> with <key> / value pairs (a repeated key: the later value wins),
//    <array>, <string> (text, CDATA sections included; an empty element is
//    the empty text), <true/>, <false/>;
//  - <integer>: decimal or 0x hexadecimal with an optional sign; negative
//    values arrive as Int64 ("-0" included), others as UInt64; a value
//    outside those ranges fails;
//  - <real>: a decimal or hexadecimal floating-point number, inf, infinity
//    (either with a sign) or nan, letter case ignored; Real64;
//  - <date>: 2024-03-01T09:30:00Z, with an optional fraction of a second and
//    Z or a numeric offset (+01:00); the shortened forms 2024Z, 2024-03Z,
//    2024-03-01Z, 2024-03-01T09Z and 2024-03-01T09:30Z are read too. Dates
//    with Z arrive in UTC, those with an offset in a fixed unnamed zone;
//  - <data>: Base64, whitespace anywhere.
// Numbers and dates may be surrounded by whitespace. Comments, processing
// instructions and the DOCTYPE are skipped; text between the elements of a
// container is ignored. Text must be UTF-8 once the document's encoding is
// applied (the XML declaration and byte-order marks are honoured), made of
// characters XML 1.0 allows: control characters other than tab, line feed
// and carriage return, U+FFFE and U+FFFF fail, raw or as references.
// Anything else fails with a "plist: ..." error: XML that does not parse,
// an unknown element, a key without a value, an element where text belongs,
// bad numbers, dates or Base64, invalid UTF-8, more than one root value,
// and containers nested more than 512 deep.
// With limits.max_value_bytes set, values that would take more than that
// fail with "plist: decoded values exceed the limit of N bytes".
[[nodiscard]] Result<Value> DecodeXML(std::string_view text, const DecodeLimits& limits = {});

// As DecodeXML, parsing a UTF-8 document where it lies instead of in a
// copy (documents in other encodings are converted into a new buffer as
// DecodeXML does): the text gets a NUL byte appended and is overwritten, and
// holds nothing useful afterwards. For large documents whose bytes are not
// needed again; a spare byte of capacity spares a reallocation.
[[nodiscard]] Result<Value> DecodeXMLInPlace(std::string* text);

// Reads one element of a larger XML property list in UTF-8 by itself:
// element holds its bytes from its '<' to its closing '>' and nothing else,
// which are parsed as the parser parses them within the whole document, and
// read as DecodeXML reads an element at that nesting depth (the document's
// value is at 0; an array's elements at 1), spending from *budget, which
// counts against limits.max_value_bytes. The checks DecodeXML makes of the
// whole document's characters before parsing it (FindXMLNul,
// FindBadXMLReference) are the caller's to make. Fails as DecodeXML would
// for the element, and when the bytes are not one element alone.
[[nodiscard]] Result<Value> DecodeXMLElement(std::string_view element, int depth, const DecodeLimits& limits,
                                             Budget* budget);

}  // namespace kv::plist

#endif  // KV_PLIST_XML_READER_H_
