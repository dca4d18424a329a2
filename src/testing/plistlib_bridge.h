// Test support: python's plistlib as an independent property-list codec
// (plistlib_bridge.py beside this file), and the canonical description of
// values that the script prints, so that tests compare values with it.
#ifndef KV_TESTING_PLISTLIB_BRIDGE_H_
#define KV_TESTING_PLISTLIB_BRIDGE_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "plist/value.h"

namespace kv::testing {

// The one-line description plistlib_bridge.py prints for the same value:
// int:N, real:<hex bits>, text:<hex>, data:<hex>, date:<microseconds>,
// true/false, [..] and {key=value,..}. 32-bit reals are described as the
// 64-bit reals they widen to.
std::string Describe(const plist::Value& v);

// Empty when python3 with plistlib can run here, else the reason.
std::string PlistLibMissing();

// The property-list formats plistlib writes.
enum class PlistLibFormat { kBinary, kXML };

// Writes plistlib's samples (named in plistlib_bridge.py) as property lists
// <dir>/<name>.plist in the format; returns their descriptions in the same
// order.
[[nodiscard]] Result<std::vector<std::string>> PlistLibMake(const std::string& dir,
                                                            const std::vector<std::string>& names,
                                                            PlistLibFormat format = PlistLibFormat::kBinary);
// plistlib's descriptions of the property-list files.
[[nodiscard]] Result<std::vector<std::string>> PlistLibDescribe(const std::vector<std::string>& paths);
// plistlib reads the property-list file in and writes what it read to out in
// the format.
[[nodiscard]] Result<void> PlistLibRewrite(const std::string& in, const std::string& out, PlistLibFormat format);

}  // namespace kv::testing

#endif  // KV_TESTING_PLISTLIB_BRIDGE_H_
