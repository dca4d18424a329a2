/*
 * Reads the layout of a binary property list straight from its bytes. Open must succeed first: it
 * loads the widths, the object count and the table position that the other readers use. Offset,
 * Count and Fits then test an object's place and extent and report failure through error_.
 * AppendUtf16, TextAt, DateAt and EntriesAt do no bounds checks, so they rely on those tests
 * having passed for the object and, in a dictionary, for its keys.
 */
#include "plist/binary_cursor.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/ascii.h"
#include "base/utf8.h"

namespace kv::plist::internal {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;
constexpr std::int64_t kReferenceDate = 978307200;  // 2001-01-01T00:00:00Z

}  // namespace

std::string MarkerHex(unsigned byte) { return ascii::HexByte(static_cast<unsigned char>(byte)); }

bool BinaryCursor::Failed(std::string message) {
  error_ = "plist: " + std::move(message);
  return false;
}

bool BinaryCursor::Open() {
  if (size_ < kHeaderSize || std::string_view(reinterpret_cast<const char*>(p_), 6) != "bplist") {
    return Failed("not a binary property list");
  }
  const std::string_view version(reinterpret_cast<const char*>(p_) + 6, 2);
  if (version != "00" && version != "01") {
    return Failed("unsupported binary property-list version \"" + std::string(version) + "\"");
  }
  // The least that passes is 42 bytes: header, one object byte, one table byte and trailer. This
  // also keeps the subtraction below from wrapping.
  if (size_ < kHeaderSize + 1 + 1 + kTrailerSize) return Failed("binary property list is truncated");
  const std::uint64_t t = size_ - kTrailerSize;
  offset_width_ = p_[t + 6];
  ref_width_ = p_[t + 7];
  objects_ = Load(t + 8, 8);
  top_ = Load(t + 16, 8);
  table_ = Load(t + 24, 8);
  if (offset_width_ < 1 || offset_width_ > 8) {
    return Failed("invalid offset size " + std::to_string(offset_width_) + " in the trailer");
  }
  if (ref_width_ < 1 || ref_width_ > 8) {
    return Failed("invalid object reference size " + std::to_string(ref_width_) + " in the trailer");
  }
  if (objects_ == 0) return Failed("binary property list holds no objects");
  if (top_ >= objects_) return Failed("top object " + std::to_string(top_) + " out of range");
  if (table_ <= kHeaderSize || table_ > t) return Failed("offset table position out of range");
  // Dividing avoids the overflow a huge count could cause in a product. With 10 bytes of table and
  // 2-byte offsets, up to 5 objects pass.
  if (objects_ > (t - table_) / offset_width_) return Failed("offset table extends past the trailer");
  return true;
}

bool BinaryCursor::Offset(std::uint64_t ref, std::uint64_t* offset) {
  if (ref >= objects_) return Failed("object reference " + std::to_string(ref) + " out of range");
  *offset = Load(table_ + ref * offset_width_, offset_width_);
  // An offset below the table means the marker byte can be read, and that table_ minus the
  // position after it cannot wrap.
  if (*offset < kHeaderSize || *offset >= table_) {
    return Failed("offset of object " + std::to_string(ref) + " out of range");
  }
  return true;
}

// A low nibble of 15 says that an integer holding the count follows. For the bytes 5F 10 14, *pos
// enters at the 10, the width is 1 << 0 = 1, the count is 20 and *pos moves on by 2.
bool BinaryCursor::Count(std::uint8_t low, std::uint64_t* pos, std::uint64_t* count) {
  if (low != 0x0F) {
    *count = low;
    return true;
  }
  if (*pos >= table_) return Failed("object count is truncated");
  const std::uint8_t marker = p_[*pos];
  if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return Failed("invalid object count marker " + MarkerHex(marker));
  const int width = 1 << (marker & 0x0F);
  if (table_ - *pos - 1 < static_cast<std::uint64_t>(width)) return Failed("object count is truncated");
  *count = Load(*pos + 1, width);
  if (width == 8 && (*count >> 63) != 0) return Failed("negative object count");
  *pos += 1 + width;
  return true;
}

// Needs pos <= table_ and a nonzero width. With 7 bytes left and a width of 2, 3 units pass and 4
// fail.
bool BinaryCursor::Fits(std::uint64_t pos, std::uint64_t count, std::uint64_t width) {
  if (count > (table_ - pos) / width) return Failed("object count " + std::to_string(count) + " exceeds the data");
  return true;
}

void BinaryCursor::AppendUtf16(std::uint64_t pos, std::uint64_t n, std::string* out) const {
  out->reserve(out->size() + n);
  for (std::uint64_t i = 0; i < n; ++i) {
    char32_t u = static_cast<char32_t>(Load(pos + 2 * i, 2));
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      const char32_t low = static_cast<char32_t>(Load(pos + 2 * i + 2, 2));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    utf8::Append(out, u);
  }
}

std::string_view BinaryCursor::TextAt(const Object& o, std::string* scratch) const {
  if (o.type == ObjectType::kAscii) return {reinterpret_cast<const char*>(p_ + o.pos), o.n};
  scratch->clear();
  AppendUtf16(o.pos, o.n, scratch);
  return *scratch;
}

Date BinaryCursor::DateAt(std::uint64_t pos) const {
  const double t = std::bit_cast<double>(Load(pos, 8));
  // Floor, not truncation, keeps the fraction from being negative: -0.25 becomes -1 second and
  // 750000000 nanoseconds.
  const double whole = std::floor(t);
  std::int64_t seconds = static_cast<std::int64_t>(whole) + kReferenceDate;
  std::int64_t nanos = std::llround((t - whole) * 1e9);
  // Rounding a fraction just below 1 can give a full second, which is carried over.
  if (nanos >= 1000000000) {
    ++seconds;
    nanos -= 1000000000;
  }
  return Date{seconds, static_cast<std::int32_t>(nanos), Zone::UTC()};
}

void BinaryCursor::EntriesAt(const Object& dict, EntryScratch* scratch) const {
  std::vector<Entry>& out = scratch->entries;
  out.clear();
  scratch->keys.clear();
  out.reserve(dict.n);
  const std::uint64_t values = dict.pos + dict.n * ref_width_;
  bool sorted = true;
  for (std::uint64_t i = 0; i < dict.n; ++i) {
    const Object k = At(RefAt(dict.pos, i));
    std::string_view key;
    if (k.type == ObjectType::kAscii) {
      key = {reinterpret_cast<const char*>(p_ + k.pos), k.n};
    } else {
      // A deque leaves existing strings in place as it grows, so the views already stored in
      // entries stay valid.
      std::string& kept = scratch->keys.emplace_back();
      AppendUtf16(k.pos, k.n, &kept);
      key = kept;
    }
    // Equal neighbours count as unsorted too, so that they reach the merge below.
    if (!out.empty() && !(out.back().key < key)) sorted = false;
    out.push_back({key, RefAt(values, i)});
  }
  if (sorted) return;
  // As Dict::FromEntries keeps them: in key order, of equal keys the last.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Skips an entry when the next has the same key. Keys b, a, a with values 5, 6, 7 sort to a6,
    // a7, b5 and shrink to a7, b5.
    if (i + 1 < out.size() && out[i + 1].key == out[i].key) continue;
    out[kept++] = out[i];
  }
  out.resize(kept);
}

}  // namespace kv::plist::internal
