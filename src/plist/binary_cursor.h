// The layout of a binary property list, "bplist00" or "bplist01": an
// 8-byte header, the objects, a table of their offsets and a 32-byte
// trailer (offset width, reference width, object count, top object, table
// position). Each object starts with a marker byte: its type in the high
// nibble, a width or a count in the low one.
#ifndef KV_PLIST_BINARY_CURSOR_H_
#define KV_PLIST_BINARY_CURSOR_H_

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "plist/value.h"

namespace kv::plist::internal {

// What an object's marker says it is.
enum class ObjectType : std::uint8_t {
  kNull,
  kBool,
  kInteger,  // 1, 2, 4, 8 or 16 bytes
  kReal32,
  kReal64,
  kDate,
  kUid,  // 1 to 16 bytes; more than 8 is refused by the decoder
  // The counted types, in one run from kData to kDict.
  kData,
  kAscii,
  kUtf16,
  kArray,
  kSet,
  kDict,
  kUnknown,
};

// The one reading of a marker byte: its type in the high nibble, checked
// against the widths the low nibble may give.
constexpr ObjectType Classify(std::uint8_t marker) {
  const std::uint8_t low = marker & 0x0F;
  switch (marker >> 4) {
    case 0x0:
      if (low == 0x0) return ObjectType::kNull;
      if (low == 0x8 || low == 0x9) return ObjectType::kBool;
      return ObjectType::kUnknown;
    case 0x1:
      return low <= 4 ? ObjectType::kInteger : ObjectType::kUnknown;
    case 0x2:
      if (low == 2) return ObjectType::kReal32;
      if (low == 3) return ObjectType::kReal64;
      return ObjectType::kUnknown;
    case 0x3:
      return low == 3 ? ObjectType::kDate : ObjectType::kUnknown;
    case 0x4:
      return ObjectType::kData;
    case 0x5:
      return ObjectType::kAscii;
    case 0x6:
      return ObjectType::kUtf16;
    case 0x8:
      return ObjectType::kUid;
    case 0xA:
      return ObjectType::kArray;
    case 0xC:
      return ObjectType::kSet;
    case 0xD:
      return ObjectType::kDict;
    default:
      return ObjectType::kUnknown;
  }
}

// Classify for every byte, looked up on the hot paths.
inline constexpr std::array<ObjectType, 256> kObjectTypes = [] {
  std::array<ObjectType, 256> t{};
  for (int m = 0; m < 256; ++m) t[static_cast<std::size_t>(m)] = Classify(static_cast<std::uint8_t>(m));
  return t;
}();

inline ObjectType TypeOf(std::uint8_t marker) { return kObjectTypes[marker]; }

// True for the types whose marker's low nibble is a count.
inline bool IsCounted(ObjectType t) { return t >= ObjectType::kData && t <= ObjectType::kDict; }
inline bool IsContainer(ObjectType t) { return t >= ObjectType::kArray && t <= ObjectType::kDict; }

// An object of a checked document: its marker, where its content starts
// (past an extended count) and, for data, texts and containers, its count.
struct Object {
  std::uint8_t marker = 0;
  ObjectType type = ObjectType::kUnknown;
  std::uint64_t pos = 0;
  std::uint64_t n = 0;

  std::uint8_t low() const { return marker & 0x0F; }
};

// A dictionary's entry with its key as UTF-8.
struct Entry {
  std::string_view key;
  std::uint64_t value;
};

// Scratch for reading one dictionary's entries, kept from one dictionary
// to the next.
struct EntryScratch {
  std::vector<Entry> entries;
  std::deque<std::string> keys;  // UTF-16 keys as UTF-8; entries point in
};

// Reads the trailer, the offset table and objects' headers over bytes that
// must outlive it. The checked readers (Open, Offset, Count, Fits) fail
// with their text in error() ("plist: ..."); the unchecked ones (At and
// those taking an Object) require a document whose objects have been
// checked, as the decoder checks them. Not thread-safe.
class BinaryCursor {
 public:
  explicit BinaryCursor(std::string_view bytes)
      : p_(reinterpret_cast<const std::uint8_t*>(bytes.data())), size_(bytes.size()) {}

  // Checks the header and the trailer; false with error() set.
  bool Open();

  const std::string& error() const { return error_; }
  // Sets error() to "plist: " + message; returns false.
  bool Failed(std::string message);

  std::uint64_t size() const { return size_; }
  std::uint64_t objects() const { return objects_; }
  std::uint64_t top() const { return top_; }
  // Where the offset table starts: objects end before it.
  std::uint64_t table() const { return table_; }
  int ref_width() const { return ref_width_; }
  const std::uint8_t* bytes() const { return p_; }

  std::uint64_t Load(std::uint64_t pos, int width) const { return LoadBigEndian(p_ + pos, width); }
  // The reference at pos.
  std::uint64_t RefAt(std::uint64_t pos) const { return Load(pos, ref_width_); }
  // The i-th reference of a list that starts at pos.
  std::uint64_t RefAt(std::uint64_t pos, std::uint64_t i) const { return Load(pos + i * ref_width_, ref_width_); }

  // The position of an object's marker byte, checked against the table.
  bool Offset(std::uint64_t ref, std::uint64_t* offset);
  // The count of an object whose marker has the low nibble `low`; *pos
  // moves past an extended count.
  bool Count(std::uint8_t low, std::uint64_t* pos, std::uint64_t* count);
  // Checks that `count` units of `width` bytes follow pos before the table.
  bool Fits(std::uint64_t pos, std::uint64_t count, std::uint64_t width);

  // A checked object.
  Object At(std::uint64_t ref) const {
    Object o;
    std::uint64_t pos = Load(table_ + ref * offset_width_, offset_width_);
    o.marker = p_[pos++];
    o.type = TypeOf(o.marker);
    if (IsCounted(o.type)) {
      o.n = o.low();
      if (o.n == 0x0F) {  // an extended count, checked already
        const int width = 1 << (p_[pos] & 0x0F);
        o.n = Load(pos + 1, width);
        pos += 1 + width;
      }
    }
    o.pos = pos;
    return o;
  }
  // The marker of a checked object.
  std::uint8_t MarkerOf(std::uint64_t ref) const { return p_[Load(table_ + ref * offset_width_, offset_width_)]; }

  // Appends n UTF-16 units at pos as UTF-8; an unpaired surrogate becomes
  // U+FFFD.
  void AppendUtf16(std::uint64_t pos, std::uint64_t n, std::string* out) const;
  // A checked text object's characters as UTF-8: in place for ASCII, in
  // *scratch for UTF-16.
  std::string_view TextAt(const Object& o, std::string* scratch) const;
  // The date at pos, whose seconds are in range.
  Date DateAt(std::uint64_t pos) const;
  // The entries of a checked dictionary as its decoded Dict holds them: in
  // key order, of equal keys the later.
  void EntriesAt(const Object& dict, EntryScratch* out) const;

 private:
  const std::uint8_t* p_;
  std::uint64_t size_;
  int offset_width_ = 0, ref_width_ = 0;
  std::uint64_t objects_ = 0, top_ = 0, table_ = 0;
  std::string error_;
};

// Seconds from the reference date beyond which a date is refused (about
// three billion years either way; keeps every later computation in range).
inline constexpr double kMaxDateSeconds = 1e17;

// The marker's byte in hexadecimal, for error texts.
std::string MarkerHex(unsigned byte);

}  // namespace kv::plist::internal

#endif  // KV_PLIST_BINARY_CURSOR_H_
