#include "testing/binary_plist_builder.h"

#include "base/bytes.h"
#include "testing/hex.h"

namespace kv::testing {
namespace {

constexpr std::size_t kTrailerSize = 32;

void AppendTrailer(std::string* out, int offset_width, int ref_width, std::uint64_t objects, std::uint64_t top,
                   std::uint64_t table) {
  *out += std::string(6, '\0') + static_cast<char>(offset_width) + static_cast<char>(ref_width);
  AppendBigEndian(out, objects, 8);
  AppendBigEndian(out, top, 8);
  AppendBigEndian(out, table, 8);
}

}  // namespace

std::string BigEndian(std::uint64_t v, int width) {
  std::string out;
  AppendBigEndian(&out, v, width);
  return out;
}

std::string BinaryPlist(const std::vector<std::string>& objects, std::uint64_t top, int ref_width, int offset_width,
                        std::string_view header) {
  std::string out(header);
  std::vector<std::uint64_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(out.size());
    out += FromHex(o);
  }
  const std::uint64_t table = out.size();
  for (std::uint64_t off : offsets) AppendBigEndian(&out, off, offset_width);
  AppendTrailer(&out, offset_width, ref_width, objects.size(), top, table);
  return out;
}

std::string WithTrailer(std::string doc, int offset_width, int ref_width, std::uint64_t objects, std::uint64_t top,
                        std::uint64_t table) {
  doc.resize(doc.size() - kTrailerSize);
  AppendTrailer(&doc, offset_width, ref_width, objects, top, table);
  return doc;
}

}  // namespace kv::testing
