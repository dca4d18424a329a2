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

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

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
[[nodiscard]] Result<std::string> EncodeXML(const Value& value);

// Fails as EncodeXML would for the value placed at the given nesting depth
// (the root is at 1), without writing anything.
[[nodiscard]] Result<void> CheckXML(const Value& value, int depth);
[[nodiscard]] Result<void> CheckXML(const Dict& dict, int depth);

// Writes an XML property list piece by piece, in the layout of EncodeXML,
// for documents built from parts and too large to hold whole: the bytes
// gather in a buffer that goes to the sink whenever a value written leaves
// it holding a piece's worth or more, and on Flush. The caller writes the
// header, the containers' tags at their depths, keys, values and the footer
// in document order, and checks its values with CheckXML first when a
// failure must leave nothing written.
class XMLStreamWriter {
 public:
  using Sink = std::function<Result<void>(std::string_view)>;

  explicit XMLStreamWriter(Sink sink, std::size_t piece = 1 << 20);

  void Header();  // up to and including <plist version="1.0">
  void Footer();  // </plist>, with no line break
  void Open(std::string_view tag, int depth);   // <array> or <dict>
  void Close(std::string_view tag, int depth);  // </array> or </dict>
  void Key(std::string_view key, int depth);
  // The value's elements; fails as EncodeXML does, or with the sink's error.
  [[nodiscard]] Result<void> Write(const Value& value, int depth);
  [[nodiscard]] Result<void> Write(const Dict& dict, int depth);
  // Hands what is buffered to the sink.
  [[nodiscard]] Result<void> Flush();

  // Values written straight from their parts, the same bytes as Write
  // writes for the values they make: a text (UTF-8), an integer, a real, a
  // boolean, a date, data. They only buffer: the caller calls Spill now and
  // then.
  void Text(std::string_view text, int depth);
  void Integer(std::uint64_t n, int depth);
  void Integer(std::int64_t n, int depth);
  void Real(double r, int depth);
  void Real(float r, int depth);
  void Bool(bool b, int depth);
  void DateValue(const Date& d, int depth);
  void DataValue(std::span<const std::uint8_t> bytes, int depth);
  // Hands what is buffered to the sink when it holds a piece's worth.
  [[nodiscard]] Result<void> Spill();

 private:

  Sink sink_;
  std::size_t piece_;
  std::string buffer_;
  Data data_;  // DataValue's bytes, for the Base64 encoder
};

// Appends the escaped form of a text, as above.
void AppendXMLEscaped(std::string* out, std::string_view text);

}  // namespace kv::plist

#endif  // KV_PLIST_XML_WRITER_H_
