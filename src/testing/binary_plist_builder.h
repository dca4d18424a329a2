// Test support: binary property lists made byte by byte, malformed ones
// included, for the readers' tests.
#ifndef KV_TESTING_BINARY_PLIST_BUILDER_H_
#define KV_TESTING_BINARY_PLIST_BUILDER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv::testing {

// A binary property list of the given objects (hex digits, as FromHex reads
// them), in order, with an offset table and a trailer naming `top` and the
// widths: BinaryPlist({"a1 01", "10 07"}) is the array [7].
std::string BinaryPlist(const std::vector<std::string>& objects, std::uint64_t top = 0, int ref_width = 1,
                        int offset_width = 2, std::string_view header = "bplist00");

// The same document with its trailer's fields replaced.
std::string WithTrailer(std::string doc, int offset_width, int ref_width, std::uint64_t objects, std::uint64_t top,
                        std::uint64_t table);

// The `width` low bytes of v, most significant first.
std::string BigEndian(std::uint64_t v, int width);

}  // namespace kv::testing

#endif  // KV_TESTING_BINARY_PLIST_BUILDER_H_
