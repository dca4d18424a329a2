// Writer of XML property lists, laid out for people and for diffs:
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
//   <plist version="1.0">
//   <TAB><dict>
//   <TAB><TAB><key>build.revision</key>
//   <TAB><TAB><integer>7</integer>
//   <TAB></dict>
//   </plist>
//
// One element per line, one tab per nesting level (the root value at one
// tab); a container's tags stand on lines of their own even when it is
// empty; dictionary keys in byte order; no line break after "</plist>".
#ifndef KV_PLIST_XML_WRITER_H_
#define KV_PLIST_XML_WRITER_H_

#include <string>

#include "base/error.h"
#include "plist/value.h"

namespace kv::plist {

// Encodes a value as an XML property list.
//  - Text (keys and strings) is escaped as XML character data: & < > as
//    &amp; &lt; &gt;, " and ' as &#34; and &#39;, tab, line feed and
//    carriage return as &#x9; &#xA; &#xD;. Bytes that are not UTF-8, and
//    characters XML 1.0 does not allow (other control characters, U+FFFE,
//    U+FFFF), become U+FFFD. An empty string is <string/>.
//  - Integers in decimal; reals as FormatRealG (real_text.h); dates in UTC
//    as 2024-03-01T09:30:00Z; data as Base64 on one line.
// Fails with "plist: a null value has no property-list form" for an absent
// value anywhere in the tree, and for containers nested more than 512 deep.
Result<std::string> EncodeXML(const Value& value);

// Appends the escaped form of a text, as above.
void AppendXMLEscaped(std::string* out, std::string_view text);

}  // namespace kv::plist

#endif  // KV_PLIST_XML_WRITER_H_
