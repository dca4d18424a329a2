// Objects of a checked binary property list written as XML property-list
// elements, straight from the bytes.
#ifndef KV_PLIST_BINARY_TO_XML_H_
#define KV_PLIST_BINARY_TO_XML_H_

#include <deque>
#include <string>

#include "base/error.h"
#include "plist/binary_cursor.h"
#include "plist/binary_objects.h"
#include "plist/xml_writer.h"

namespace kv::plist {

// Writes an object's value as XMLStreamWriter::Write writes the value it
// decodes to: each object is found once, no value is built, and the writer
// is spilled after each element of a container. Keeps scratch space from
// one call to the next. The document must outlive the writer. Not
// thread-safe.
class BinaryXMLWriter {
 public:
  using Ref = BinaryObjects::Ref;

  explicit BinaryXMLWriter(const BinaryObjects& doc) : c_(doc.cursor()) {}

  // Fails as CheckXML (xml_writer.h) fails for the object's value placed at
  // the given depth (the root at 1).
  [[nodiscard]] Result<void> Check(Ref ref, int depth);
  // Writes the object's value at the given depth.
  [[nodiscard]] Result<void> Write(Ref ref, int depth, XMLStreamWriter& w);

 private:
  // What a walk needs at one depth, kept from one container to the next.
  struct Level {
    internal::EntryScratch entries;
    std::string text;  // a UTF-16 text as UTF-8
  };
  Level& LevelAt(int depth);

  const internal::BinaryCursor& c_;
  std::deque<Level> levels_;  // by depth; a deque keeps them in place as it grows
};

}  // namespace kv::plist

#endif  // KV_PLIST_BINARY_TO_XML_H_
