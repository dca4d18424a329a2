/*
 * Decodes a binary property list whole, by chosen top-level keys, or along a path of keys. Each
 * function must open its BinaryDecoder before it uses the cursor, whose references it then passes
 * to Read together with the nesting depth of the value. The two partial readers walk the
 * dictionary entries themselves, spend budget on the entries they pass, and Read only the values
 * asked for.
 */
#include "plist/binary_reader.h"

#include <algorithm>
#include <string>

#include "plist/binary_decoder.h"

namespace kv::plist {

using internal::BinaryDecoder;

Result<Value> DecodeBinary(std::string_view bytes, const DecodeLimits& limits) {
  BinaryDecoder d(bytes, limits);
  if (!d.Open()) return Fail(d.error());
  Value root;
  if (!d.Read(d.cursor().top(), 0, &root)) return Fail(d.error());
  return root;
}

Result<Dict> DecodeBinaryEntries(std::string_view bytes, std::span<const std::string_view> keys,
                                 const DecodeLimits& limits) {
  BinaryDecoder d(bytes, limits);
  if (!d.Open()) return Fail(d.error());
  const internal::BinaryCursor& c = d.cursor();
  std::uint64_t pos, n;
  if (auto entered = d.EnterDict(c.top(), 0, "plist: top object is not a dictionary", &pos, &n); !entered) {
    return Fail(entered.error());
  }
  Dict wanted;
  // Key references come first, then the value references: three entries with 2-byte references put
  // the values 6 bytes after pos.
  const std::uint64_t values = pos + n * c.ref_width();
  std::string key;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (!d.Spend(Budget::kEntryCost) || !d.Text(c.RefAt(pos, i), &key)) return Fail(d.error());
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) continue;
    const auto entry = wanted.insert_or_assign(std::move(key), Value()).first;
    if (!d.Read(c.RefAt(values, i), 1, &entry->second)) return Fail(d.error());
  }
  return wanted;
}

Result<Value> DecodeBinaryAt(std::string_view bytes, std::span<const std::string_view> path,
                             const DecodeLimits& limits) {
  BinaryDecoder d(bytes, limits);
  if (!d.Open()) return Fail(d.error());
  const internal::BinaryCursor& c = d.cursor();
  std::uint64_t ref = c.top();
  int depth = 0;
  std::string where = "the top object";
  for (std::string_view want : path) {
    std::uint64_t pos, n;
    if (auto entered = d.EnterDict(ref, depth, "plist: " + where + " is not a dictionary", &pos, &n); !entered) {
      return Fail(entered.error());
    }
    bool found = false;
    std::uint64_t next = 0;
    std::string key;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!d.Spend(Budget::kEntryCost) || !d.Text(c.RefAt(pos, i), &key)) return Fail(d.error());
      if (key != want) continue;
      found = true;
      // The scan goes on after a match, so a later entry with the same key replaces next. Value i
      // lies n references after key i: with n = 2, key 1 pairs with reference 3.
      next = c.RefAt(pos, n + i);
    }
    where = "the value at " + Quote(want);
    if (!found) return Fail("plist: no entry " + Quote(want));
    ref = next;
    ++depth;
  }
  Value out;
  if (!d.Read(ref, depth, &out)) return Fail(d.error());
  return out;
}

}  // namespace kv::plist
