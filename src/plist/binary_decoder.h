// The checked walk of a binary property list that builds its values: the
// one reading of objects that finds every malformed input, used whole by
// DecodeBinary and BinaryObjects::Open and in part by the partial decoders.
#ifndef KV_PLIST_BINARY_DECODER_H_
#define KV_PLIST_BINARY_DECODER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plist/binary_cursor.h"
#include "plist/limits.h"
#include "plist/value.h"

namespace kv::plist::internal {

// Decodes objects into values, or with no value to decode into checks them
// alone: one walk, the same checks in the same order either way. The bool
// members fail with their text in error(). The bytes must outlive the
// decoder. Not thread-safe.
class BinaryDecoder {
 public:
  BinaryDecoder(std::string_view bytes, const DecodeLimits& limits);

  // Checks the header and trailer; must succeed before anything else.
  bool Open();
  const std::string& error() const { return cursor_.error(); }
  const BinaryCursor& cursor() const { return cursor_; }

  // Reads an object at `depth` (the top at 0) into *out, or only checks it
  // when out is null; `paid` when the record of *out has been counted
  // already (an array's elements are, before the array reserves room).
  bool Read(std::uint64_t ref, int depth, Value* out, bool paid = false);
  // Reads a dictionary key into *out, or only checks it when out is null.
  bool Text(std::uint64_t ref, std::string* out);
  // Counts cost against the budget.
  bool Spend(std::uint64_t cost);

  // Enters the dictionary `ref` at `depth` to read its entries one by one:
  // *keys is where the references of its keys start, *n its count; those of
  // its values follow. Fails as Read would, or with not_dict as the whole
  // text when the object is something else.
  [[nodiscard]] Result<void> EnterDict(std::uint64_t ref, int depth, std::string_view not_dict, std::uint64_t* keys,
                                       std::uint64_t* n);

  // Lifts the budget, for reading objects one by one once the whole
  // document has been checked.
  void Unbounded();

 private:
  bool Integer(std::uint64_t pos, int width, Value* out);
  // Marks a container as being decoded; a container that refers back to
  // itself, directly or through its entries, is a cycle.
  bool Enter(std::uint64_t ref, int depth);

  BinaryCursor cursor_;
  std::uint64_t fixed_;  // the caller's ceiling, 0 for none
  std::uint64_t budget_;
  std::vector<std::uint8_t> on_path_;  // by object: being decoded
};

}  // namespace kv::plist::internal

#endif  // KV_PLIST_BINARY_DECODER_H_
