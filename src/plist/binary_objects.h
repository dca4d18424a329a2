// A binary property list read object by object.
#ifndef KV_PLIST_BINARY_OBJECTS_H_
#define KV_PLIST_BINARY_OBJECTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "plist/value.h"

namespace kv::plist {

namespace internal {
class BinaryCursor;
class BinaryDecoder;
}  // namespace internal

// A binary property list checked whole, as DecodeBinary checks it, then read
// object by object without building its values: for turning a large list
// into another form piece by piece (binary_to_xml.h). The bytes must
// outlive the object. Not thread-safe.
class BinaryObjects {
 public:
  using Ref = std::uint64_t;  // an object's number

  // Fails as DecodeBinary (with no limits) fails for the same bytes.
  [[nodiscard]] static Result<BinaryObjects> Open(std::string_view bytes);

  BinaryObjects(BinaryObjects&&) noexcept;
  BinaryObjects& operator=(BinaryObjects&&) noexcept;
  ~BinaryObjects();

  Ref top() const;
  // The kind of the value the object decodes to.
  Kind KindOf(Ref ref) const;
  // The value of an object that is not a container (absent for the null
  // object), as DecodeBinary decodes it.
  Value Scalar(Ref ref) const;
  // A container's count as stored: of a dictionary, its entries before
  // repeated keys are merged (zero only when the Dict is empty).
  std::uint64_t Size(Ref ref) const;
  // The elements of an array or set.
  void Elements(Ref ref, std::vector<Ref>* out) const;
  // The entries of a dictionary as its decoded Dict holds them: in key
  // order, of equal keys the later.
  void Entries(Ref ref, std::vector<std::pair<std::string, Ref>>* out) const;
  // The values of a dictionary's entries under the given keys (of equal
  // keys the later), or none where a key is missing: found[i] for keys[i].
  void Find(Ref dict, std::span<const std::string_view> keys, std::span<std::optional<Ref>> found) const;

  // The checked layout, for readers of the bytes themselves.
  const internal::BinaryCursor& cursor() const;

 private:
  explicit BinaryObjects(std::unique_ptr<internal::BinaryDecoder> decoder);

  std::unique_ptr<internal::BinaryDecoder> decoder_;
};

}  // namespace kv::plist

#endif  // KV_PLIST_BINARY_OBJECTS_H_
