/*
 * Turns the objects of a binary property list into XML elements straight from their bytes, and can
 * check them without writing. Check and Write are recursive walks over the same cursor that refuse
 * nulls and excessive nesting with the same messages. Both take scratch space for the current
 * depth from levels_, so one instance serves one walk at a time. Write emits as it goes, so a late
 * failure leaves earlier output behind.
 */
#include "plist/binary_to_xml.h"

#include <bit>
#include <cstdint>

#include "plist/limits.h"

namespace kv::plist {
namespace {

using internal::Entry;
using internal::Object;
using internal::ObjectType;

std::unexpected<Error> NullValue() { return Fail("plist: a null value has no property-list form"); }
std::unexpected<Error> Nesting() { return Fail("plist: " + NestingTooDeep()); }

}  // namespace

// A container's loop is still reading its entries when deeper calls arrive here, so adding levels
// must not move the existing ones.
BinaryXMLWriter::Level& BinaryXMLWriter::LevelAt(int depth) {
  while (levels_.size() <= static_cast<std::size_t>(depth)) levels_.emplace_back();
  return levels_[static_cast<std::size_t>(depth)];
}

Result<void> BinaryXMLWriter::Check(Ref ref, int depth) {
  const Object o = c_.At(ref);
  switch (o.type) {
    case ObjectType::kNull:
      return NullValue();
    case ObjectType::kArray:
    case ObjectType::kSet:
      if (TooDeep(depth)) return Nesting();
      for (std::uint64_t i = 0; i < o.n; ++i) {
        if (auto r = Check(c_.RefAt(o.pos, i), depth + 1); !r) return r;
      }
      return {};
    case ObjectType::kDict: {
      if (TooDeep(depth)) return Nesting();
      // Values that are neither null nor containers pass whatever their
      // keys; only otherwise do the keys (of equal ones the later counts).
      const std::uint64_t values = o.pos + o.n * c_.ref_width();
      bool plain = true;
      for (std::uint64_t i = 0; plain && i < o.n; ++i) {
        // The marker byte alone gives the type, so this pass decodes no value and stops at the
        // first null or container.
        const ObjectType t = internal::TypeOf(c_.MarkerOf(c_.RefAt(values, i)));
        plain = t != ObjectType::kNull && !internal::IsContainer(t);
      }
      if (plain) return {};
      Level& level = LevelAt(depth);
      c_.EntriesAt(o, &level.entries);
      // A null replaced by a later entry with an equal key is not in this list, and so does not
      // fail the check.
      for (const Entry& e : level.entries.entries) {
        if (auto r = Check(e.value, depth + 1); !r) return r;
      }
      return {};
    }
    default:
      return {};
  }
}

Result<void> BinaryXMLWriter::Write(Ref ref, int depth, XMLStreamWriter& w) {
  const Object o = c_.At(ref);
  switch (o.type) {
    case ObjectType::kNull:
      return NullValue();
    case ObjectType::kBool:
      w.Bool(o.low() == 0x9, depth);
      return {};
    case ObjectType::kInteger: {
      // The low nibble is the exponent of the width: 0x13 gives 1 << 3 = 8 bytes and 0x14 gives
      // 16. Widths up to 4 are unsigned, so 10 ff is 255.
      const int width = 1 << o.low();
      if (width <= 4) {
        w.Integer(c_.Load(o.pos, width), depth);
      } else if (width == 8) {
        const auto v = static_cast<std::int64_t>(c_.Load(o.pos, 8));
        if (v < 0) {
          w.Integer(v, depth);
        } else {
          w.Integer(static_cast<std::uint64_t>(v), depth);
        }
      } else if (c_.Load(o.pos, 8) == 0) {
        w.Integer(c_.Load(o.pos + 8, 8), depth);
      } else {
        // In a checked document the high half is all ones here and the low half is negative, so
        // the low half alone is the number: one ending in fd after all ff is -3.
        w.Integer(static_cast<std::int64_t>(c_.Load(o.pos + 8, 8)), depth);
      }
      return {};
    }
    case ObjectType::kReal32:
      w.Real(std::bit_cast<float>(static_cast<std::uint32_t>(c_.Load(o.pos, 4))), depth);
      return {};
    case ObjectType::kReal64:
      w.Real(std::bit_cast<double>(c_.Load(o.pos, 8)), depth);
      return {};
    case ObjectType::kDate:
      w.DateValue(c_.DateAt(o.pos), depth);
      return {};
    case ObjectType::kData:
      w.DataValue({c_.bytes() + o.pos, o.n}, depth);
      return {};
    case ObjectType::kAscii:
    case ObjectType::kUtf16:
      w.Text(c_.TextAt(o, &LevelAt(depth).text), depth);
      return {};
    case ObjectType::kUid:
      // The low nibble is the width less one: marker 0x81 has 2 bytes behind it.
      w.Integer(c_.Load(o.pos, o.low() + 1), depth);
      return {};
    case ObjectType::kArray:
    case ObjectType::kSet:
      if (TooDeep(depth)) return Nesting();
      w.Open("array", depth);
      for (std::uint64_t i = 0; i < o.n; ++i) {
        if (auto r = Write(c_.RefAt(o.pos, i), depth + 1, w); !r) return r;
        if (auto r = w.Spill(); !r) return r;
      }
      w.Close("array", depth);
      return {};
    case ObjectType::kDict: {
      if (TooDeep(depth)) return Nesting();
      Level& level = LevelAt(depth);
      c_.EntriesAt(o, &level.entries);
      w.Open("dict", depth);
      for (const Entry& e : level.entries.entries) {
        w.Key(e.key, depth + 1);
        if (auto r = Write(e.value, depth + 1, w); !r) return r;
        if (auto r = w.Spill(); !r) return r;
      }
      w.Close("dict", depth);
      return {};
    }
    case ObjectType::kUnknown:
      break;
  }
  return Fail("plist: unknown object marker " + internal::MarkerHex(o.marker));
}

}  // namespace kv::plist
