// Test support: a canonical description of values, and python's plistlib as
// an independent property-list codec (src/plist/testdata/plistlib_bridge.py).
#ifndef KV_PLIST_PLISTLIB_BRIDGE_H_
#define KV_PLIST_PLISTLIB_BRIDGE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plist/value.h"

namespace kv::plist::testing {

// The one-line description plistlib_bridge.py prints for the same value:
// int:N, real:<hex bits>, text:<hex>, data:<hex>, date:<microseconds>,
// true/false, [..] and {key=value,..}. 32-bit reals are described as the
// 64-bit reals they widen to.
std::string Describe(const Value& v);

// Empty when python3 with plistlib can run here, else the reason.
std::string PlistLibMissing();

// Writes plistlib's samples as binary property lists <dir>/<name>.plist;
// returns their descriptions in the same order.
Result<std::vector<std::string>> PlistLibMake(const std::string& dir, const std::vector<std::string>& names);
// plistlib's descriptions of the property-list files.
Result<std::vector<std::string>> PlistLibDescribe(const std::vector<std::string>& paths);

// Bytes from hex digits, blanks ignored: FromHex("62 d8 3d").
std::string FromHex(std::string_view hex);
// Lower-case hex digits of bytes, no blanks.
std::string ToHex(std::string_view bytes);

// A temporary directory, removed with its files at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

}  // namespace kv::plist::testing

#endif  // KV_PLIST_PLISTLIB_BRIDGE_H_
