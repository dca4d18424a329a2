/*
 * Gives access to a binary property list by object number, without building the whole tree. Open
 * runs the decoder's full check from the top object, and the other methods then read through the
 * unchecked cursor. A Ref must therefore come from top, Elements, Entries or Find on the same
 * document, since objects the top does not reach were not checked.
 */
#include "plist/binary_objects.h"

#include "plist/binary_decoder.h"

namespace kv::plist {

using internal::Object;
using internal::ObjectType;

// The special members are defined here because the header only declares BinaryDecoder, and
// unique_ptr needs the complete type to delete it.
BinaryObjects::BinaryObjects(std::unique_ptr<internal::BinaryDecoder> decoder) : decoder_(std::move(decoder)) {}
BinaryObjects::BinaryObjects(BinaryObjects&&) noexcept = default;
BinaryObjects& BinaryObjects::operator=(BinaryObjects&&) noexcept = default;
BinaryObjects::~BinaryObjects() = default;

Result<BinaryObjects> BinaryObjects::Open(std::string_view bytes) {
  auto decoder = std::make_unique<internal::BinaryDecoder>(bytes, DecodeLimits{});
  // A null output makes Read check everything reachable without storing values.
  if (!decoder->Open() || !decoder->Read(decoder->cursor().top(), 0, nullptr)) return Fail(decoder->error());
  // Scalar charges the budget on each call, so repeated reads could otherwise exhaust it.
  decoder->Unbounded();
  return BinaryObjects(std::move(decoder));
}

const internal::BinaryCursor& BinaryObjects::cursor() const { return decoder_->cursor(); }

BinaryObjects::Ref BinaryObjects::top() const { return cursor().top(); }

Kind BinaryObjects::KindOf(Ref ref) const {
  const internal::BinaryCursor& c = cursor();
  const Object o = c.At(ref);
  switch (o.type) {
    case ObjectType::kNull:
      return Kind::kAbsent;
    case ObjectType::kBool:
      return Kind::kBool;
    case ObjectType::kInteger: {  // the kind depends on the value
      const int width = 1 << o.low();
      if (width <= 4) return Kind::kUInt64;
      // Big-endian order puts the sign bit in the first byte.
      if (width == 8) return (c.bytes()[o.pos] & 0x80) != 0 ? Kind::kInt64 : Kind::kUInt64;
      // The check in Open let through a nonzero high half only for negative numbers.
      return c.Load(o.pos, 8) == 0 ? Kind::kUInt64 : Kind::kInt64;
    }
    case ObjectType::kReal32:
      return Kind::kReal32;
    case ObjectType::kReal64:
      return Kind::kReal64;
    case ObjectType::kDate:
      return Kind::kDate;
    case ObjectType::kData:
      return Kind::kData;
    case ObjectType::kAscii:
    case ObjectType::kUtf16:
      return Kind::kText;
    case ObjectType::kUid:
      return Kind::kUInt64;
    case ObjectType::kArray:
    case ObjectType::kSet:
      return Kind::kArray;
    case ObjectType::kDict:
      return Kind::kDict;
    case ObjectType::kUnknown:
      break;
  }
  return Scalar(ref).kind();
}

// The result of Read can be dropped because the object passed the same checks in Open. Read
// changes the decoder's state even though this method is const.
Value BinaryObjects::Scalar(Ref ref) const {
  Value v;
  (void)decoder_->Read(ref, 0, &v);
  return v;
}

std::uint64_t BinaryObjects::Size(Ref ref) const {
  const Object o = cursor().At(ref);
  // Data and texts carry a count in n too, hence the test for a container.
  return internal::IsContainer(o.type) ? o.n : 0;
}

void BinaryObjects::Elements(Ref ref, std::vector<Ref>* out) const {
  const internal::BinaryCursor& c = cursor();
  const Object o = c.At(ref);
  out->clear();
  if (!internal::IsContainer(o.type)) return;
  out->reserve(o.n);
  for (std::uint64_t i = 0; i < o.n; ++i) out->push_back(c.RefAt(o.pos, i));
}

// The keys are copied because their views point into the local scratch or the document's bytes.
void BinaryObjects::Entries(Ref ref, std::vector<std::pair<std::string, Ref>>* out) const {
  internal::EntryScratch scratch;
  cursor().EntriesAt(cursor().At(ref), &scratch);
  out->clear();
  out->reserve(scratch.entries.size());
  for (const internal::Entry& e : scratch.entries) out->emplace_back(std::string(e.key), e.value);
}

void BinaryObjects::Find(Ref dict, std::span<const std::string_view> keys, std::span<std::optional<Ref>> found) const {
  const internal::BinaryCursor& c = cursor();
  for (auto& f : found) f.reset();
  const Object o = c.At(dict);
  const std::uint64_t values = o.pos + o.n * c.ref_width();
  std::string scratch;
  // The scan cannot stop at the first match, as a later equal key replaces it: keys b, a, b, a
  // with values 4, 5, 6, 7 set "a" to 5, then to 7.
  for (std::uint64_t i = 0; i < o.n; ++i) {
    const std::string_view key = c.TextAt(c.At(c.RefAt(o.pos, i)), &scratch);
    for (std::size_t j = 0; j < keys.size() && j < found.size(); ++j) {
      if (key == keys[j]) found[j] = c.RefAt(values, i);  // the later of equal keys
    }
  }
}

}  // namespace kv::plist
