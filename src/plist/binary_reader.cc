/*
 * Reads binary property lists, where a trailer at the end locates a table of offsets and
 * containers refer to other objects by index into it. Read is the checking walk: it tests bounds,
 * depth, cycles and a size budget, with or without building values. After Check has passed, a
 * second group of methods reads objects straight from the bytes without repeating those tests;
 * BinaryObjects exposes that group. The reader keeps a pointer into the caller's bytes, so they
 * must outlive it and the text views it hands out.
 */
#include "plist/binary_reader.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "plist/limits.h"
#include "plist/xml_writer.h"

namespace kv::plist {
namespace {

// Limits the recursion of Read, CheckXML and WriteXML, and so the stack a nested document can use.
constexpr int kMaxDepth = 512;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
constexpr std::int64_t kReferenceDate = 978307200;  // 2001-01-01T00:00:00Z
// Seconds from the reference date beyond which a date is refused (about
// three billion years either way; keeps every later computation in range).
constexpr double kMaxDateSeconds = 1e17;
constexpr std::uint64_t kValueCost = Budget::kValueCost;
constexpr std::uint64_t kEntryCost = Budget::kEntryCost;

std::string Hex(unsigned byte) { return ascii::HexByte(static_cast<unsigned char>(byte)); }

}  // namespace

// Decodes objects into values, or with no value to decode into checks them
// alone: one walk, the same checks in the same order either way.
class internal::BinaryReader {
 public:
  // Several references may name one object and each is decoded anew, so a small file can expand
  // enormously. Without a caller's limit the budget is 64 times the input plus 64 MiB: 1000 bytes
  // may spend 64000 + 67108864.
  BinaryReader(std::string_view in, const DecodeLimits& limits)
      : p_(reinterpret_cast<const std::uint8_t*>(in.data())),
        size_(in.size()),
        fixed_(limits.max_value_bytes),
        budget_(fixed_ != 0 ? fixed_ : 64 * static_cast<std::uint64_t>(in.size()) + (std::uint64_t{64} << 20)) {}

  Result<Value> Run() {
    if (!ReadTrailer()) return Fail(error_);
    // Needs objects_ from the trailer. ReadTrailer has by now tied that count to the size of the
    // input, which bounds this allocation too.
    on_path_.assign(objects_, 0);
    Value root;
    if (!Read(top_, 0, &root)) return Fail(error_);
    return root;
  }

  // Checks the whole document as Run does, building nothing; afterwards
  // the objects can be read one by one, with no bound on what they take.
  Result<void> Check() {
    if (!ReadTrailer()) return Fail(error_);
    on_path_.assign(objects_, 0);
    if (!Read(top_, 0, nullptr)) return Fail(error_);
    // Scalar goes through Read and spends again on each call. Lifting the budget here keeps
    // repeated reads of a checked document from running out.
    fixed_ = 0;
    budget_ = UINT64_MAX;
    return {};
  }

  std::uint64_t top() const { return top_; }

  // The marker of a checked object and the position after its count; for
  // a container, *n is its count.
  std::uint8_t Header(std::uint64_t ref, std::uint64_t* pos, std::uint64_t* n) {
    // The result can be ignored for references that Check has visited, which means top() and
    // whatever is reached from it. Other references must not be passed in.
    Offset(ref, pos);
    const std::uint8_t marker = p_[(*pos)++];
    const std::uint8_t type = marker >> 4;
    *n = 0;
    // Data and texts also have counts, but those are not read here and *n stays 0 for them.
    if (type == 0xA || type == 0xC || type == 0xD) Count(marker & 0x0F, pos, n);
    return marker;
  }

  // Reading a checked document: each object is found once, its scalars are
  // written from the bytes.

  // An object's marker, where its content starts (past an extended count)
  // and, for data, texts and containers, its count.
  struct Object {
    std::uint8_t marker = 0;
    std::uint64_t pos = 0;
    std::uint64_t n = 0;
  };

  // Does no bounds checks of its own, so the object must have passed Check.
  Object At(std::uint64_t ref) const {
    Object o;
    std::uint64_t pos = BE(table_ + ref * offset_width_, offset_width_);
    o.marker = p_[pos++];
    switch (o.marker >> 4) {
      case 0x4:
      case 0x5:
      case 0x6:
      case 0xA:
      case 0xC:
      case 0xD:
        o.n = o.marker & 0x0F;
        // A low nibble of 15 means the count follows as an integer object. With the bytes 11 01 2C
        // (hex) the width is 1 << 1 = 2, the count is 300, and the content starts three bytes
        // further on.
        if (o.n == 0x0F) {
          const int width = 1 << (p_[pos] & 0x0F);
          o.n = BE(pos + 1, width);
          pos += 1 + width;
        }
        break;
      default:
        break;
    }
    o.pos = pos;
    return o;
  }

  std::uint64_t RefAt(std::uint64_t pos) const { return BE(pos, ref_width_); }

  Kind KindOf(std::uint64_t ref) { return KindAt(ref, At(ref)); }

  // Finds the kind without building the value, so it has to agree with what Read would have
  // produced for the same marker.
  Kind KindAt(std::uint64_t ref, const Object& o) {
    const std::uint8_t marker = o.marker;
    switch (marker >> 4) {
      case 0x4:
        return Kind::kData;
      case 0x5:
      case 0x6:
        return Kind::kText;
      case 0xA:
      case 0xC:
        return Kind::kArray;
      case 0xD:
        return Kind::kDict;
      case 0x0:
        return (marker & 0x0F) == 0 ? Kind::kAbsent : Kind::kBool;
      case 0x2:
        return (marker & 0x0F) == 2 ? Kind::kReal32 : Kind::kReal64;
      case 0x3:
        return Kind::kDate;
      case 0x8:
        return Kind::kUInt64;
      case 0x1: {  // integers: the kind depends on the value
        // Up to 4 bytes are unsigned. At 8 bytes the top bit is the sign. At 16 bytes a zero upper
        // half means an unsigned 64-bit value; Check accepts no other upper half but the sign
        // extension of a negative one.
        const int width = 1 << (marker & 0x0F);
        if (width <= 4) return Kind::kUInt64;
        if (width == 8) return (p_[o.pos] & 0x80) != 0 ? Kind::kInt64 : Kind::kUInt64;
        return BE(o.pos, 8) == 0 ? Kind::kUInt64 : Kind::kInt64;
      }
      default:
        return Scalar(ref).kind();
    }
  }

  // A dictionary's entry with its key as UTF-8.
  struct Entry {
    std::string_view key;
    std::uint64_t value;
  };
  // What a walk needs at one depth, kept from one container to the next.
  struct Level {
    std::vector<Entry> entries;
    std::deque<std::string> keys;  // UTF-16 keys as UTF-8; entries point in
    std::string text;              // a UTF-16 text as UTF-8
  };

  // A container keeps using its own level while its children fill deeper ones. The next container
  // at the same depth overwrites it, so nothing may hold on to a level's entries after its
  // container is done.
  Level& LevelAt(int depth) {
    while (levels_.size() <= static_cast<std::size_t>(depth)) levels_.emplace_back();
    return levels_[static_cast<std::size_t>(depth)];
  }

  // A checked text object's characters as UTF-8: in place for ASCII, in
  // *scratch for UTF-16.
  std::string_view TextAt(const Object& o, std::string* scratch) const {
    // The view points into the input for ASCII and into *scratch otherwise, where it lasts until
    // the scratch string is used again.
    if ((o.marker >> 4) == 0x5) return {reinterpret_cast<const char*>(p_ + o.pos), o.n};
    scratch->clear();
    AppendUtf16(o.pos, o.n, scratch);
    return *scratch;
  }

  // The entries of a checked dictionary as Entries gives them.
  void EntriesAt(const Object& o, Level* level) const {
    level->entries.clear();
    level->keys.clear();
    std::vector<Entry>& out = level->entries;
    out.reserve(o.n);
    // All key references come first, then all value references: three entries with 2-byte
    // references have their values 6 bytes after the keys.
    const std::uint64_t values = o.pos + o.n * ref_width_;
    bool sorted = true;
    for (std::uint64_t i = 0; i < o.n; ++i) {
      const Object k = At(RefAt(o.pos + i * ref_width_));
      std::string_view key;
      if ((k.marker >> 4) == 0x5) {
        key = {reinterpret_cast<const char*>(p_ + k.pos), k.n};
      } else {
        // Adding to a deque leaves the earlier strings in place, so views of them stay valid. The
        // view of this one is taken after the text is complete, since appending may move its
        // characters.
        std::string& kept = level->keys.emplace_back();
        AppendUtf16(k.pos, k.n, &kept);
        key = kept;
      }
      // Equal neighbours count as unsorted too, which sends repeated keys to the clean-up below; a
      // file in strict key order skips it.
      if (!out.empty() && !(out.back().key < key)) sorted = false;
      out.push_back({key, RefAt(values + i * ref_width_)});
    }
    if (sorted) return;
    // Stability keeps equal keys in file order, so the last of a run is the later entry. Keys b,
    // a, b with values 1, 2, 3 sort to a2, b1, b3 and shrink to a2, b3.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (i + 1 < out.size() && out[i + 1].key == out[i].key) continue;
      out[kept++] = out[i];
    }
    out.resize(kept);
  }

  // Looks up several keys in one pass over a checked dictionary. found[j] belongs to keys[j] and
  // is empty when the key does not occur; if the spans differ in length, the surplus is not
  // searched.
  void Find(std::uint64_t ref, std::span<const std::string_view> keys, std::span<std::optional<std::uint64_t>> found) {
    for (auto& f : found) f.reset();
    const Object o = At(ref);
    const std::uint64_t values = o.pos + o.n * ref_width_;
    std::string scratch;
    for (std::uint64_t i = 0; i < o.n; ++i) {
      const std::string_view key = TextAt(At(RefAt(o.pos + i * ref_width_)), &scratch);
      for (std::size_t j = 0; j < keys.size() && j < found.size(); ++j) {
        if (key == keys[j]) found[j] = RefAt(values + i * ref_width_);  // the later of equal keys
      }
    }
  }

  // Finds the null values and excess depth that would stop WriteXML, before a byte is written.
  // Dictionaries are walked through EntriesAt as there, so a null hidden behind a later equal key
  // does not count.
  Result<void> CheckXML(std::uint64_t ref, int depth) {
    const Object o = At(ref);
    switch (o.marker >> 4) {
      case 0x0:
        if ((o.marker & 0x0F) == 0) return Fail("plist: a null value has no property-list form");
        return {};
      case 0xA:
      case 0xC:
        if (depth > kMaxDepth) return Fail("plist: nesting deeper than 512 levels");
        for (std::uint64_t i = 0; i < o.n; ++i) {
          if (auto r = CheckXML(RefAt(o.pos + i * ref_width_), depth + 1); !r) return r;
        }
        return {};
      case 0xD: {
        if (depth > kMaxDepth) return Fail("plist: nesting deeper than 512 levels");
        // Values that are neither null nor containers pass whatever their
        // keys; only otherwise do the keys (of equal ones the later counts).
        const std::uint64_t values = o.pos + o.n * ref_width_;
        bool plain = true;
        for (std::uint64_t i = 0; plain && i < o.n; ++i) {
          // Reads the value's marker directly. The whole byte is compared for null, because 08 and
          // 09 share its high nibble and are booleans.
          const std::uint8_t marker = p_[BE(table_ + RefAt(values + i * ref_width_) * offset_width_, offset_width_)];
          plain = marker != 0x00 && (marker >> 4) != 0xA && (marker >> 4) != 0xC && (marker >> 4) != 0xD;
        }
        if (plain) return {};
        Level& level = LevelAt(depth);
        EntriesAt(o, &level);
        // Recursing while holding the level works because deeper calls use other levels and
        // growing the deque does not move this one.
        for (const Entry& e : level.entries) {
          if (auto r = CheckXML(e.value, depth + 1); !r) return r;
        }
        return {};
      }
      default:
        return {};
    }
  }

  // Writes a checked object as XML straight from the bytes, without building Values. Entries come
  // out in key order with repeated keys resolved. An error part way does not undo what w has
  // already been given.
  Result<void> WriteXML(std::uint64_t ref, int depth, XMLStreamWriter& w) {
    const Object o = At(ref);
    const std::uint8_t low = o.marker & 0x0F;
    switch (o.marker >> 4) {
      case 0x0:
        if (low == 0x8 || low == 0x9) {
          w.Bool(low == 0x9, depth);
          return {};
        }
        return Fail("plist: a null value has no property-list form");
      case 0x1: {
        const int width = 1 << low;
        // Same reading as Integer and KindAt: narrow integers are unsigned, so a single byte FF is
        // 255 and not -1.
        if (width <= 4) {
          w.Integer(BE(o.pos, width), depth);
        } else if (width == 8) {
          const auto v = static_cast<std::int64_t>(BE(o.pos, 8));
          if (v < 0) {
            w.Integer(v, depth);
          } else {
            w.Integer(static_cast<std::uint64_t>(v), depth);
          }
        } else if (BE(o.pos, 8) == 0) {
          w.Integer(BE(o.pos + 8, 8), depth);
        } else {
          w.Integer(static_cast<std::int64_t>(BE(o.pos + 8, 8)), depth);
        }
        return {};
      }
      case 0x2:
        if (low == 2) {
          w.Real(std::bit_cast<float>(static_cast<std::uint32_t>(BE(o.pos, 4))), depth);
        } else {
          w.Real(std::bit_cast<double>(BE(o.pos, 8)), depth);
        }
        return {};
      case 0x3:
        w.DateValue(DateAt(o.pos), depth);
        return {};
      case 0x4:
        w.DataValue({p_ + o.pos, o.n}, depth);
        return {};
      case 0x5:
      case 0x6:
        // The scratch text belongs to this depth, so a UTF-16 string reuses memory from the last
        // one here.
        w.Text(TextAt(o, &LevelAt(depth).text), depth);
        return {};
      case 0x8:
        // The nibble is the width less one: marker 83 (hex) is followed by 4 bytes.
        w.Integer(BE(o.pos, low + 1), depth);
        return {};
      case 0xA:
      case 0xC:
        if (depth > kMaxDepth) return Fail("plist: nesting deeper than 512 levels");
        w.Open("array", depth);
        for (std::uint64_t i = 0; i < o.n; ++i) {
          if (auto r = WriteXML(RefAt(o.pos + i * ref_width_), depth + 1, w); !r) return r;
          // Called after each element, and a failure to pass output on ends the walk at once.
          if (auto r = w.Spill(); !r) return r;
        }
        w.Close("array", depth);
        return {};
      case 0xD: {
        if (depth > kMaxDepth) return Fail("plist: nesting deeper than 512 levels");
        Level& level = LevelAt(depth);
        EntriesAt(o, &level);
        w.Open("dict", depth);
        for (const Entry& e : level.entries) {
          w.Key(e.key, depth + 1);
          if (auto r = WriteXML(e.value, depth + 1, w); !r) return r;
          if (auto r = w.Spill(); !r) return r;
        }
        w.Close("dict", depth);
        return {};
      }
      default:
        // Read refuses the same markers, so a checked document does not get here.
        return Fail("plist: unknown object marker " + Hex(o.marker));
    }
  }

  // Starts at depth 0 whatever the object's real position. The result of Read is not examined,
  // which holds for checked objects once Check has lifted the budget.
  Value Scalar(std::uint64_t ref) {
    Value v;
    Read(ref, 0, &v);
    return v;
  }

  // Gives 0 for anything but arrays and dictionaries, as Header leaves other counts unread.
  std::uint64_t Size(std::uint64_t ref) {
    std::uint64_t pos, n;
    Header(ref, &pos, &n);
    return n;
  }

  void Elements(std::uint64_t ref, std::vector<std::uint64_t>* out) {
    std::uint64_t pos, n;
    Header(ref, &pos, &n);
    out->clear();
    out->reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) out->push_back(BE(pos + i * ref_width_, ref_width_));
  }

  // Like EntriesAt, but the keys are owned strings that outlive the reader's scratch space.
  void Entries(std::uint64_t ref, std::vector<std::pair<std::string, std::uint64_t>>* out) {
    std::uint64_t pos, n;
    Header(ref, &pos, &n);
    out->clear();
    out->reserve(n);
    const std::uint64_t values = pos + n * ref_width_;
    bool sorted = true;
    for (std::uint64_t i = 0; i < n; ++i) {
      std::string key;
      Text(BE(pos + i * ref_width_, ref_width_), &key);
      if (!out->empty() && !(out->back().first < key)) sorted = false;
      out->emplace_back(std::move(key), BE(values + i * ref_width_, ref_width_));
    }
    if (sorted) return;
    // As Dict::FromEntries keeps them: in key order, of equal keys the last.
    std::stable_sort(out->begin(), out->end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < out->size(); ++i) {
      if (i + 1 < out->size() && (*out)[i + 1].first == (*out)[i].first) continue;
      // Skips the move when source and target are the same element, since moving a string onto
      // itself may lose its contents.
      if (kept != i) (*out)[kept] = std::move((*out)[i]);
      ++kept;
    }
    out->resize(kept);
  }

  // Decodes the entries of the top dictionary whose keys are in `keys`,
  // leaving every other entry's value unread.
  Result<Dict> RunEntries(std::span<const std::string_view> keys) {
    if (!ReadTrailer()) return Fail(error_);
    on_path_.assign(objects_, 0);
    std::uint64_t pos;
    if (!Offset(top_, &pos)) return Fail(error_);
    const std::uint8_t marker = p_[pos++];
    if ((marker >> 4) != 0xD) return Fail("plist: top object is not a dictionary");
    std::uint64_t n;
    // The top dictionary is entered and stays marked for the rest of the call, so a wanted value
    // that refers back to it is reported as a cycle.
    if (!Count(marker & 0x0F, &pos, &n) || !Fits(pos, n, 2 * ref_width_) || !Enter(top_, 0)) return Fail(error_);
    Dict wanted;
    const std::uint64_t values = pos + n * ref_width_;
    std::string key;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Unwanted keys are still decoded and paid for; only their values are skipped, so damage
      // inside those values goes unnoticed.
      if (!Spend(kEntryCost) || !Text(BE(pos + i * ref_width_, ref_width_), &key)) return Fail(error_);
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
      // For a repeated key this resets the earlier value, and the later one is then decoded into
      // the same slot. The moved-from key is refilled by Text in the next round.
      const auto entry = wanted.insert_or_assign(std::move(key), Value()).first;
      if (!Read(BE(values + i * ref_width_, ref_width_), 1, &entry->second)) return Fail(error_);
    }
    return wanted;
  }

  // Decodes the value at the end of `path`, a key per dictionary on the way.
  Result<Value> RunAt(std::span<const std::string_view> path) {
    if (!ReadTrailer()) return Fail(error_);
    on_path_.assign(objects_, 0);
    std::uint64_t ref = top_;
    int depth = 0;
    std::string where = "the top object";
    // An empty path skips the loop and decodes the top object itself.
    for (std::string_view want : path) {
      std::uint64_t pos;
      if (!Offset(ref, &pos)) return Fail(error_);
      const std::uint8_t marker = p_[pos++];
      if ((marker >> 4) != 0xD) return Fail("plist: " + where + " is not a dictionary");
      std::uint64_t n;
      // Dictionaries along the path stay entered and depth keeps counting, so the final value
      // meets the cycle and nesting limits it would meet in a full decode.
      if (!Count(marker & 0x0F, &pos, &n) || !Fits(pos, n, 2 * ref_width_) || !Enter(ref, depth)) {
        return Fail(error_);
      }
      bool found = false;
      std::uint64_t next = 0;
      std::string key;
      for (std::uint64_t i = 0; i < n; ++i) {
        if (!Spend(kEntryCost) || !Text(BE(pos + i * ref_width_, ref_width_), &key)) return Fail(error_);
        // No early exit after a match: of equal keys the later must win, and the remaining keys
        // get checked as well.
        if (key != want) continue;
        found = true;
        next = BE(pos + (n + i) * ref_width_, ref_width_);
      }
      where = "the value at " + Quote(want);
      if (!found) return Fail("plist: no entry " + Quote(want));
      ref = next;
      ++depth;
    }
    Value out;
    if (!Read(ref, depth, &out)) return Fail(error_);
    return out;
  }

 private:
  // Returns false so that a check can fail in one statement; the public methods turn error_ into
  // their result.
  bool Failed(std::string message) {
    error_ = "plist: " + std::move(message);
    return false;
  }

  // Reads a big-endian number with no bounds check; callers have verified the range. Odd widths go
  // through the loop: 01 02 03 gives 66051.
  std::uint64_t BE(std::uint64_t pos, int width) const {
    const std::uint8_t* b = p_ + pos;
    switch (width) {  // the common widths at once
      case 1:
        return b[0];
      case 2:
        return static_cast<std::uint64_t>(b[0]) << 8 | b[1];
      case 4:
        return static_cast<std::uint64_t>(b[0]) << 24 | static_cast<std::uint64_t>(b[1]) << 16 |
               static_cast<std::uint64_t>(b[2]) << 8 | b[3];
      default:
        break;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | b[i];
    return v;
  }

  bool ReadTrailer() {
    if (size_ < kHeaderSize || std::string_view(reinterpret_cast<const char*>(p_), 6) != "bplist") {
      return Failed("not a binary property list");
    }
    const std::string_view version(reinterpret_cast<const char*>(p_) + 6, 2);
    if (version != "00" && version != "01") {
      return Failed("unsupported binary property-list version \"" + std::string(version) + "\"");
    }
    // The smallest document is 42 bytes: 8 of header, a one-byte object, a one-byte offset and the
    // 32-byte trailer. The test also keeps the next subtraction from wrapping.
    if (size_ < kHeaderSize + 1 + 1 + kTrailerSize) return Failed("binary property list is truncated");
    const std::uint64_t t = size_ - kTrailerSize;
    offset_width_ = p_[t + 6];
    ref_width_ = p_[t + 7];
    objects_ = BE(t + 8, 8);
    top_ = BE(t + 16, 8);
    table_ = BE(t + 24, 8);
    if (offset_width_ < 1 || offset_width_ > 8) {
      return Failed("invalid offset size " + std::to_string(offset_width_) + " in the trailer");
    }
    if (ref_width_ < 1 || ref_width_ > 8) {
      return Failed("invalid object reference size " + std::to_string(ref_width_) + " in the trailer");
    }
    if (objects_ == 0) return Failed("binary property list holds no objects");
    if (top_ >= objects_) return Failed("top object " + std::to_string(top_) + " out of range");
    // Objects lie between the header and the table, so a table right behind the header would leave
    // room for none.
    if (table_ <= kHeaderSize || table_ > t) return Failed("offset table position out of range");
    // Divides rather than multiplies, because objects_ comes from the file and its product with
    // the width could wrap around.
    if (objects_ > (t - table_) / offset_width_) return Failed("offset table extends past the trailer");
    return true;
  }

  // Position of an object's marker byte.
  bool Offset(std::uint64_t ref, std::uint64_t* offset) {
    if (ref >= objects_) return Failed("object reference " + std::to_string(ref) + " out of range");
    *offset = BE(table_ + ref * offset_width_, offset_width_);
    // Guarantees that the marker byte lies before the table, so positions after it are at most
    // table_ and the distance to table_ cannot go negative.
    if (*offset < kHeaderSize || *offset >= table_) {
      return Failed("offset of object " + std::to_string(ref) + " out of range");
    }
    return true;
  }

  // Compares before subtracting, as the unsigned budget would wrap. Callers spend before they
  // allocate.
  bool Spend(std::uint64_t cost) {
    if (cost > budget_) {
      return Failed(fixed_ != 0 ? Budget::Exceeded(fixed_) : "shared objects expand beyond the size limit");
    }
    budget_ -= cost;
    return true;
  }

  // The entry count of a data, text or container object whose marker has
  // the low nibble `low`; *pos moves past an extended count.
  bool Count(std::uint8_t low, std::uint64_t* pos, std::uint64_t* count) {
    if (low != 0x0F) {
      *count = low;
      return true;
    }
    if (*pos >= table_) return Failed("object count is truncated");
    const std::uint8_t marker = p_[*pos];
    // Accepts integer markers 10 to 13 (hex), that is counts of 1, 2, 4 or 8 bytes.
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return Failed("invalid object count marker " + Hex(marker));
    const int width = 1 << (marker & 0x0F);
    if (table_ - *pos - 1 < static_cast<std::uint64_t>(width)) return Failed("object count is truncated");
    *count = BE(*pos + 1, width);
    if (width == 8 && (*count >> 63) != 0) return Failed("negative object count");
    *pos += 1 + width;
    return true;
  }

  // Checks that `count` units of `width` bytes follow `pos` before the
  // offset table.
  bool Fits(std::uint64_t pos, std::uint64_t count, std::uint64_t width) {
    // Division avoids overflow for a huge claimed count. Once this passes, the count is no larger
    // than the file, so later products with small widths stay in range.
    if (count > (table_ - pos) / width) return Failed("object count " + std::to_string(count) + " exceeds the data");
    return true;
  }

  // Reads a string object, or merely checks it when out is null. The cost is the same in both
  // modes, so they fail at the same point.
  bool Text(std::uint64_t ref, std::string* out) {
    std::uint64_t pos;
    if (!Offset(ref, &pos)) return false;
    const std::uint8_t marker = p_[pos++];
    std::uint64_t n;
    switch (marker >> 4) {
      case 0x5:
        if (!Count(marker & 0x0F, &pos, &n) || !Fits(pos, n, 1) || !Spend(n)) return false;
        if (out != nullptr) out->assign(reinterpret_cast<const char*>(p_ + pos), n);
        return true;
      case 0x6: {
        // One UTF-16 unit takes at most 3 bytes in UTF-8, and a surrogate pair takes 4 for its two
        // units, so 3 * n covers the worst case.
        if (!Count(marker & 0x0F, &pos, &n) || !Fits(pos, n, 2) || !Spend(3 * n)) return false;
        if (out == nullptr) return true;
        out->clear();
        AppendUtf16(pos, n, out);
        return true;
      }
      default:
        return Failed("dictionary key is not a string (marker " + Hex(marker) + ")");
    }
  }

  // Appends n UTF-16 units at pos as UTF-8; an unpaired surrogate becomes
  // U+FFFD.
  void AppendUtf16(std::uint64_t pos, std::uint64_t n, std::string* out) const {
    out->reserve(out->size() + n);
    for (std::uint64_t i = 0; i < n; ++i) {
      char32_t u = static_cast<char32_t>(BE(pos + 2 * i, 2));
      if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
        const char32_t low = static_cast<char32_t>(BE(pos + 2 * i + 2, 2));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // Joins a surrogate pair: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex). The extra
          // ++i skips the second half.
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
      utf8::Append(out, u);
    }
  }

  // The date at pos, whose seconds are in range.
  Date DateAt(std::uint64_t pos) const {
    const double t = std::bit_cast<double>(BE(pos, 8));
    // Rounding down keeps the fraction non-negative before the reference date: -0.25 becomes
    // second -1 plus 750000000 nanoseconds.
    const double whole = std::floor(t);
    std::int64_t seconds = static_cast<std::int64_t>(whole) + kReferenceDate;
    std::int64_t nanos = std::llround((t - whole) * 1e9);
    // A fraction such as 0.9999999999 rounds up to a full 1000000000 nanoseconds, which is carried
    // into the seconds.
    if (nanos >= 1000000000) {
      ++seconds;
      nanos -= 1000000000;
    }
    return Date{seconds, static_cast<std::int32_t>(nanos), Zone::UTC()};
  }

  // The caller has made sure that width bytes are there. A 16-byte number is accepted if it fits
  // an unsigned or a signed 64-bit integer.
  bool Integer(std::uint64_t pos, int width, Value* out) {
    if (width <= 4) {
      *out = Value::UInt64(BE(pos, width));
    } else if (width == 8) {
      *out = Value::Integer(static_cast<std::int64_t>(BE(pos, 8)));
    } else {  // 16 bytes
      const std::uint64_t high = BE(pos, 8), low = BE(pos + 8, 8);
      if (high == 0) {
        *out = Value::UInt64(low);
      } else if (high == UINT64_MAX && (low >> 63) != 0) {
        *out = Value::Int64(static_cast<std::int64_t>(low));
      } else {
        return Failed("16-byte integer out of range");
      }
    }
    return true;
  }

  // Reads an object into *out, or only checks it when out is null; `paid`
  // when the record of *out has been counted already (an array's elements
  // are, before the array reserves room for them).
  bool Read(std::uint64_t ref, int depth, Value* out, bool paid = false) {
    // Receives scalars when only checking, so both modes run the same statements.
    Value ignored;
    Value* const into = out != nullptr ? out : &ignored;
    std::uint64_t pos;
    if (!Offset(ref, &pos)) return false;
    if (!paid && !Spend(kValueCost)) return false;
    const std::uint8_t marker = p_[pos++];
    const std::uint8_t low = marker & 0x0F;
    const std::uint64_t avail = table_ - pos;
    std::uint64_t n = 0;
    switch (marker >> 4) {
      case 0x0:
        if (low == 0x0) {
          *into = Value();
        } else if (low == 0x8 || low == 0x9) {
          *into = Value::Bool(low == 0x9);
        } else {
          break;
        }
        return true;
      case 0x1: {
        if (low > 4) break;
        const int width = 1 << low;
        if (avail < static_cast<std::uint64_t>(width)) return Failed("integer is truncated");
        return Integer(pos, width, into);
      }
      case 0x2:
        if (low == 2) {
          if (avail < 4) return Failed("real is truncated");
          *into = Value::Real32(std::bit_cast<float>(static_cast<std::uint32_t>(BE(pos, 4))));
        } else if (low == 3) {
          if (avail < 8) return Failed("real is truncated");
          *into = Value::Real64(std::bit_cast<double>(BE(pos, 8)));
        } else {
          break;
        }
        return true;
      case 0x3: {
        if (low != 3) break;
        if (avail < 8) return Failed("date is truncated");
        const double t = std::bit_cast<double>(BE(pos, 8));
        // Written as a negated "less than" so that NaN, for which each comparison is false, is
        // refused along with huge values. DateAt relies on this for its cast to an integer.
        if (!(std::fabs(t) < kMaxDateSeconds)) return Failed("date out of range");
        *into = Value::FromDate(DateAt(pos));
        return true;
      }
      case 0x4:
        if (!Count(low, &pos, &n) || !Fits(pos, n, 1) || !Spend(n)) return false;
        if (out != nullptr) *out = Value::FromData(Data(p_ + pos, p_ + pos + n));
        return true;
      case 0x5:
      case 0x6: {
        std::string s;
        // Text looks the object up again from ref and does its own count, bounds and budget
        // checks.
        if (!Text(ref, out != nullptr ? &s : nullptr)) return false;
        if (out != nullptr) *out = Value::Text(std::move(s));
        return true;
      }
      case 0x8: {
        const int width = low + 1;
        if (width > 8) return Failed("uid wider than 8 bytes");
        if (avail < static_cast<std::uint64_t>(width)) return Failed("uid is truncated");
        *into = Value::UInt64(BE(pos, width));
        return true;
      }
      case 0xA:
      case 0xC: {
        // The order matters: the count is proved to fit the file and then paid for before room is
        // reserved for it.
        if (!Count(low, &pos, &n) || !Fits(pos, n, ref_width_) || !Enter(ref, depth) || !Spend(n * kValueCost)) {
          return false;
        }
        Array array;
        if (out != nullptr) array.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
          // The reserve above means this pointer is not invalidated by growth while the element is
          // being read.
          Value* element = out != nullptr ? &array.emplace_back() : nullptr;
          if (!Read(BE(pos + i * ref_width_, ref_width_), depth + 1, element, true)) return false;
        }
        // Leaves the path again, so two siblings may share one container; just a container inside
        // itself is refused.
        on_path_[ref] = 0;
        if (out != nullptr) *out = Value::FromArray(std::move(array));
        return true;
      }
      case 0xD: {
        // The entries are paid for before they are reserved.
        if (!Count(low, &pos, &n) || !Fits(pos, n, 2 * ref_width_) || !Enter(ref, depth) || !Spend(n * kEntryCost)) {
          return false;
        }
        Dict::Entries entries;
        if (out != nullptr) entries.reserve(n);
        const std::uint64_t values = pos + n * ref_width_;
        std::string key;
        for (std::uint64_t i = 0; i < n; ++i) {
          if (!Text(BE(pos + i * ref_width_, ref_width_), out != nullptr ? &key : nullptr)) return false;
          Value* entry = nullptr;
          if (out != nullptr) entry = &entries.emplace_back(std::move(key), Value()).second;
          // The value still pays its own record here, unlike an array element, whose record was
          // charged with the array.
          if (!Read(BE(values + i * ref_width_, ref_width_), depth + 1, entry)) return false;
        }
        on_path_[ref] = 0;
        // A repeated key: the later value replaces the earlier one.
        if (out != nullptr) *out = Value::FromDict(Dict::FromEntries(std::move(entries)));
        return true;
      }
      default:
        break;
    }
    // The cases that break out have not moved pos past the marker, so pos - 1 is its position.
    return Failed("unknown object marker " + Hex(marker) + " at offset " + std::to_string(pos - 1));
  }

  // Marks a container as being decoded; a container that refers back to
  // itself, directly or through its entries, is a cycle.
  bool Enter(std::uint64_t ref, int depth) {
    // The top object has depth 0, so 512 nested containers pass and the next one fails.
    if (depth >= kMaxDepth) return Failed("nesting deeper than 512 levels");
    if (on_path_[ref] != 0) return Failed("object " + std::to_string(ref) + " contains itself");
    on_path_[ref] = 1;
    return true;
  }

  // Borrowed from the caller, not copied.
  const std::uint8_t* p_;
  std::uint64_t size_;
  std::uint64_t fixed_;  // the caller's ceiling, 0 for none
  std::uint64_t budget_;
  int offset_width_ = 0, ref_width_ = 0;
  std::uint64_t objects_ = 0, top_ = 0, table_ = 0;
  // One flag per object, set while that container is open on the current walk.
  std::vector<std::uint8_t> on_path_;
  std::string error_;
  std::deque<Level> levels_;  // by depth; a deque keeps them in place as it grows
};

Result<Value> DecodeBinary(std::string_view bytes, const DecodeLimits& limits) { return internal::BinaryReader(bytes, limits).Run(); }

Result<Dict> DecodeBinaryEntries(std::string_view bytes, std::span<const std::string_view> keys,
                                 const DecodeLimits& limits) {
  return internal::BinaryReader(bytes, limits).RunEntries(keys);
}

Result<Value> DecodeBinaryAt(std::string_view bytes, std::span<const std::string_view> path,
                             const DecodeLimits& limits) {
  return internal::BinaryReader(bytes, limits).RunAt(path);
}

}  // namespace kv::plist

namespace kv::plist {

BinaryObjects::BinaryObjects(std::unique_ptr<internal::BinaryReader> reader) : reader_(std::move(reader)) {}
// The move operations and destructor are defaulted here, where BinaryReader is a complete type, as
// destroying the unique_ptr requires. A moved-from object has no reader, and its methods must not
// be called.
BinaryObjects::BinaryObjects(BinaryObjects&&) noexcept = default;
BinaryObjects& BinaryObjects::operator=(BinaryObjects&&) noexcept = default;
BinaryObjects::~BinaryObjects() = default;

// Hands out an object only after the full check, which the unchecked accessors behind it depend
// on. The bytes are not copied and must stay alive as long as the result.
Result<BinaryObjects> BinaryObjects::Open(std::string_view bytes) {
  auto reader = std::make_unique<internal::BinaryReader>(bytes, DecodeLimits{});
  if (auto checked = reader->Check(); !checked) return Fail(checked.error());
  return BinaryObjects(std::move(reader));
}

BinaryObjects::Ref BinaryObjects::top() const { return reader_->top(); }

Kind BinaryObjects::KindOf(Ref ref) const { return reader_->KindOf(ref); }

// Const here covers the pointer, not the reader: reading a scalar changes its budget, and the XML
// methods change its levels. One object therefore must not be used from several threads at once.
Value BinaryObjects::Scalar(Ref ref) const { return reader_->Scalar(ref); }

std::uint64_t BinaryObjects::Size(Ref ref) const { return reader_->Size(ref); }

void BinaryObjects::Elements(Ref ref, std::vector<Ref>* out) const { reader_->Elements(ref, out); }

void BinaryObjects::Entries(Ref ref, std::vector<std::pair<std::string, Ref>>* out) const {
  reader_->Entries(ref, out);
}

void BinaryObjects::Find(Ref dict, std::span<const std::string_view> keys, std::span<std::optional<Ref>> found) const {
  reader_->Find(dict, keys, found);
}

// The depth given is where the object sits in the caller's output; nesting is counted on from
// there, not from 0.
Result<void> BinaryObjects::CheckXML(Ref ref, int depth) const { return reader_->CheckXML(ref, depth); }

Result<void> BinaryObjects::WriteXML(Ref ref, int depth, XMLStreamWriter& w) const {
  return reader_->WriteXML(ref, depth, w);
}

}  // namespace kv::plist
