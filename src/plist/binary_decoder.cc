/*
 * Walks the object graph from a reference, checking each object before its bytes are used and
 * building a value when the caller wants one. Read recurses through containers, Text handles
 * strings and dictionary keys, and Integer handles the integer widths. They share two pieces of
 * state: budget_, which bounds how far shared objects may expand, and on_path_, which marks the
 * containers now open so that cycles are found. Open must come first, since it loads the layout
 * and sizes on_path_.
 */
#include "plist/binary_decoder.h"

#include <bit>
#include <cmath>
#include <utility>

namespace kv::plist::internal {
namespace {

constexpr std::uint64_t kValueCost = Budget::kValueCost;
constexpr std::uint64_t kEntryCost = Budget::kEntryCost;

}  // namespace

// Without a caller's ceiling the budget grows with the input: 1000 bytes allow 64000 + 67108864
// units. budget_ reads fixed_, so fixed_ has to be declared before it.
BinaryDecoder::BinaryDecoder(std::string_view bytes, const DecodeLimits& limits)
    : cursor_(bytes),
      fixed_(limits.max_value_bytes),
      budget_(fixed_ != 0 ? fixed_ : 64 * static_cast<std::uint64_t>(bytes.size()) + (std::uint64_t{64} << 20)) {}

bool BinaryDecoder::Open() {
  if (!cursor_.Open()) return false;
  // The cursor has already checked that the offset table holds this many objects, so the
  // allocation cannot exceed the input's size.
  on_path_.assign(cursor_.objects(), 0);
  return true;
}

void BinaryDecoder::Unbounded() {
  fixed_ = 0;
  budget_ = UINT64_MAX;
}

bool BinaryDecoder::Spend(std::uint64_t cost) {
  // Comparing before subtracting keeps budget_ from wrapping below zero.
  if (cost > budget_) {
    return cursor_.Failed(fixed_ != 0 ? Budget::Exceeded(fixed_) : "shared objects expand beyond the size limit");
  }
  budget_ -= cost;
  return true;
}

// ref must have passed Offset, as it indexes on_path_ directly. The mark stays set until Read
// finishes the container; after a failure it is not cleared.
bool BinaryDecoder::Enter(std::uint64_t ref, int depth) {
  if (TooDeep(depth + 1)) return cursor_.Failed(NestingTooDeep());
  if (on_path_[ref] != 0) return cursor_.Failed("object " + std::to_string(ref) + " contains itself");
  on_path_[ref] = 1;
  return true;
}

bool BinaryDecoder::Text(std::uint64_t ref, std::string* out) {
  std::uint64_t pos;
  if (!cursor_.Offset(ref, &pos)) return false;
  const std::uint8_t* p = cursor_.bytes();
  const std::uint8_t marker = p[pos++];
  std::uint64_t n;
  switch (TypeOf(marker)) {
    case ObjectType::kAscii:
      if (!cursor_.Count(marker & 0x0F, &pos, &n) || !cursor_.Fits(pos, n, 1) || !Spend(n)) return false;
      if (out != nullptr) out->assign(reinterpret_cast<const char*>(p + pos), n);
      return true;
    case ObjectType::kUtf16:
      // Three bytes per unit is the most UTF-8 can need: a lone unit takes up to 3, and a
      // surrogate pair takes 4 for its 2 units. The cost is charged even when nothing is stored,
      // so checking and decoding fail alike.
      if (!cursor_.Count(marker & 0x0F, &pos, &n) || !cursor_.Fits(pos, n, 2) || !Spend(3 * n)) return false;
      if (out == nullptr) return true;
      out->clear();
      cursor_.AppendUtf16(pos, n, out);
      return true;
    default:
      return cursor_.Failed("dictionary key is not a string (marker " + MarkerHex(marker) + ")");
  }
}

// Widths up to 4 bytes are unsigned, 8 bytes are signed. The caller has checked that the bytes are
// there.
bool BinaryDecoder::Integer(std::uint64_t pos, int width, Value* out) {
  if (width <= 4) {
    *out = Value::UInt64(cursor_.Load(pos, width));
  } else if (width == 8) {
    *out = Value::Integer(static_cast<std::int64_t>(cursor_.Load(pos, 8)));
  } else {  // 16 bytes
    const std::uint64_t high = cursor_.Load(pos, 8), low = cursor_.Load(pos + 8, 8);
    // A 16-byte integer passes when it fits 64 bits: a zero high half gives an unsigned value, and
    // a high half of all ones with the low half's top bit set gives a negative one, so sixteen FF
    // bytes are -1.
    if (high == 0) {
      *out = Value::UInt64(low);
    } else if (high == UINT64_MAX && (low >> 63) != 0) {
      *out = Value::Int64(static_cast<std::int64_t>(low));
    } else {
      return cursor_.Failed("16-byte integer out of range");
    }
  }
  return true;
}

bool BinaryDecoder::Read(std::uint64_t ref, int depth, Value* out, bool paid) {
  Value ignored;
  // Small values are built even when only checking, into a local that is dropped. Data, texts and
  // containers test out instead, to avoid the allocation.
  Value* const into = out != nullptr ? out : &ignored;
  std::uint64_t pos;
  if (!cursor_.Offset(ref, &pos)) return false;
  if (!paid && !Spend(kValueCost)) return false;
  const std::uint8_t* p = cursor_.bytes();
  const std::uint8_t marker = p[pos++];
  const std::uint8_t low = marker & 0x0F;
  // Cannot wrap, because Offset placed the marker before the table.
  const std::uint64_t avail = cursor_.table() - pos;
  const int ref_width = cursor_.ref_width();
  std::uint64_t n = 0;
  switch (TypeOf(marker)) {
    case ObjectType::kNull:
      *into = Value();
      return true;
    case ObjectType::kBool:
      *into = Value::Bool(low == 0x9);
      return true;
    case ObjectType::kInteger: {
      const int width = 1 << low;
      if (avail < static_cast<std::uint64_t>(width)) return cursor_.Failed("integer is truncated");
      return Integer(pos, width, into);
    }
    case ObjectType::kReal32:
      if (avail < 4) return cursor_.Failed("real is truncated");
      *into = Value::Real32(std::bit_cast<float>(static_cast<std::uint32_t>(cursor_.Load(pos, 4))));
      return true;
    case ObjectType::kReal64:
      if (avail < 8) return cursor_.Failed("real is truncated");
      *into = Value::Real64(std::bit_cast<double>(cursor_.Load(pos, 8)));
      return true;
    case ObjectType::kDate: {
      if (avail < 8) return cursor_.Failed("date is truncated");
      const double t = std::bit_cast<double>(cursor_.Load(pos, 8));
      // Written as a negated comparison so that NaN fails as well; DateAt needs a finite value in
      // range for its conversion to an integer.
      if (!(std::fabs(t) < kMaxDateSeconds)) return cursor_.Failed("date out of range");
      *into = Value::FromDate(cursor_.DateAt(pos));
      return true;
    }
    case ObjectType::kData:
      if (!cursor_.Count(low, &pos, &n) || !cursor_.Fits(pos, n, 1) || !Spend(n)) return false;
      if (out != nullptr) *out = Value::FromData(Data(p + pos, p + pos + n));
      return true;
    case ObjectType::kAscii:
    case ObjectType::kUtf16: {
      std::string s;
      // Text starts again from ref, so pos is not moved here. It charges the characters; the
      // value's own cost was counted above.
      if (!Text(ref, out != nullptr ? &s : nullptr)) return false;
      if (out != nullptr) *out = Value::Text(std::move(s));
      return true;
    }
    case ObjectType::kUid: {
      const int width = low + 1;
      if (width > 8) return cursor_.Failed("uid wider than 8 bytes");
      if (avail < static_cast<std::uint64_t>(width)) return cursor_.Failed("uid is truncated");
      *into = Value::UInt64(cursor_.Load(pos, width));
      return true;
    }
    case ObjectType::kArray:
    case ObjectType::kSet: {
      // The order matters: Count finds n, Fits bounds it by the bytes present, and Spend pays for
      // the elements before reserve asks for memory.
      if (!cursor_.Count(low, &pos, &n) || !cursor_.Fits(pos, n, ref_width) || !Enter(ref, depth) ||
          !Spend(n * kValueCost)) {
        return false;
      }
      Array array;
      if (out != nullptr) array.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        Value* element = out != nullptr ? &array.emplace_back() : nullptr;
        // The elements were paid for together above, hence paid is true.
        if (!Read(cursor_.RefAt(pos, i), depth + 1, element, true)) return false;
      }
      // Clearing the mark lets the same container appear again elsewhere, as a shared object. It
      // is then decoded and charged afresh, which is why the budget is needed.
      on_path_[ref] = 0;
      if (out != nullptr) *out = Value::FromArray(std::move(array));
      return true;
    }
    case ObjectType::kDict: {
      // The entries are paid for before they are reserved.
      if (!cursor_.Count(low, &pos, &n) || !cursor_.Fits(pos, n, 2 * ref_width) || !Enter(ref, depth) ||
          !Spend(n * kEntryCost)) {
        return false;
      }
      Dict::Entries entries;
      if (out != nullptr) entries.reserve(n);
      // The key references come first, then the value references: with pos 9, 3 entries and 1-byte
      // references, the values start at 12.
      const std::uint64_t values = pos + n * ref_width;
      std::string key;
      for (std::uint64_t i = 0; i < n; ++i) {
        if (!Text(cursor_.RefAt(pos, i), out != nullptr ? &key : nullptr)) return false;
        Value* entry = nullptr;
        // Moving from key is fine, since Text assigns or clears it before filling it again.
        if (out != nullptr) entry = &entries.emplace_back(std::move(key), Value()).second;
        if (!Read(cursor_.RefAt(values, i), depth + 1, entry)) return false;
      }
      on_path_[ref] = 0;
      // A repeated key: the later value replaces the earlier one.
      if (out != nullptr) *out = Value::FromDict(Dict::FromEntries(std::move(entries)));
      return true;
    }
    case ObjectType::kUnknown:
      break;
  }
  // Nothing has moved pos past an extended count on this path, so pos - 1 is the marker's offset.
  return cursor_.Failed("unknown object marker " + MarkerHex(marker) + " at offset " + std::to_string(pos - 1));
}

// Sets *keys on success alone, and charges nothing to the budget. The dictionary stays marked
// afterwards, so an entry that leads back to it fails as a cycle, and so does entering it a second
// time.
Result<void> BinaryDecoder::EnterDict(std::uint64_t ref, int depth, std::string_view not_dict, std::uint64_t* keys,
                                      std::uint64_t* n) {
  std::uint64_t pos;
  if (!cursor_.Offset(ref, &pos)) return Fail(error());
  const std::uint8_t marker = cursor_.bytes()[pos++];
  if (TypeOf(marker) != ObjectType::kDict) return Fail(std::string(not_dict));
  if (!cursor_.Count(marker & 0x0F, &pos, n) || !cursor_.Fits(pos, *n, 2 * cursor_.ref_width()) ||
      !Enter(ref, depth)) {
    return Fail(error());
  }
  *keys = pos;
  return {};
}

}  // namespace kv::plist::internal
