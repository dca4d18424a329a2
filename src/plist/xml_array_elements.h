// The elements of an XML property list whose value is an array, found by a
// light scan of the bytes and read one at a time, each parsed by itself, so
// that a long list is never held as one tree of nodes or of values.
#ifndef KV_PLIST_XML_ARRAY_ELEMENTS_H_
#define KV_PLIST_XML_ARRAY_ELEMENTS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "plist/limits.h"
#include "plist/value.h"

namespace kv::plist {

// Where the array and its elements lie in the document, as the scan finds
// them; nullopt when the document is not of the plain form below.
struct XMLArrayLayout {
  std::size_t content_begin = 0;  // just past <array>'s start tag
  std::size_t content_end = 0;    // at </array> (both past <array/>)
  // Each element's bytes, from its '<' to its closing '>'.
  std::vector<std::pair<std::size_t, std::size_t>> elements;  // offset, size

  // The document with the array's content cut out: its elements and the
  // whitespace between them.
  std::string Skeleton(std::string_view document) const;
};

// The plain form: no byte-order mark; first, after whitespace, "<?xml",
// "<!DOCTYPE" or "<!--" (then XML declaration, processing instructions,
// comments, whitespace and a DOCTYPE without an internal subset, in any
// order) or "<plist"; the root <plist> with whitespace, comments or
// processing instructions and then the start tag of an <array>, or an
// <array> as the root; in the array only elements and the whitespace
// between them. Inside the elements the scan follows start and end tags
// (their names matched, attribute values quoted), comments, CDATA sections
// and processing instructions as XML delimits them, and refuses anything
// else beginning with "<!", a '<' in an attribute value, and a reference
// DecodeXML refuses (FindBadXMLReference) in texts and attribute values.
// What follows the last element is not looked at.
[[nodiscard]] std::optional<XMLArrayLayout> ScanXMLArray(std::string_view document);

// An XML property list in UTF-8 whose value is an array, read element by
// element with the result DecodeXML gives for the whole document.
class XMLArrayElements {
 public:
  // The elements of the document, when it is of the plain form above, in
  // UTF-8 as it stands (PlainUTF8XML), passes the character checks DecodeXML
  // makes before parsing, and, with the array's content cut out, decodes to
  // an empty array. nullopt otherwise: the document is then for DecodeXML,
  // which gives the value or the error. The document must outlive the
  // object.
  [[nodiscard]] static std::optional<XMLArrayElements> Open(std::string_view document,
                                                            const DecodeLimits& limits = {});

  std::size_t size() const { return layout_.elements.size(); }

  // A budget for reading the elements from the first, as DecodeXML's reading
  // of the whole document has once it has read the array's own record.
  Budget NewBudget() const;

  // The i-th element, read as DecodeXML reads it within the array, spending
  // from *budget. When every element reads, in order with one budget,
  // DecodeXML gives the array of those values; when one fails, the
  // document's error is DecodeXML's to tell (this one's offsets count from
  // the element's '<').
  [[nodiscard]] Result<Value> Element(std::size_t i, Budget* budget) const;

 private:
  XMLArrayElements(std::string_view document, XMLArrayLayout layout, const DecodeLimits& limits)
      : document_(document), layout_(std::move(layout)), limits_(limits) {}

  std::string_view document_;
  XMLArrayLayout layout_;
  DecodeLimits limits_;
};

}  // namespace kv::plist

#endif  // KV_PLIST_XML_ARRAY_ELEMENTS_H_
