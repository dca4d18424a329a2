/*
 * Ties a directory's life to an object: the constructor creates it or throws, and the destructor
 * deletes the tree.
 */
#include "testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace kv::testing {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code, remove_all reports a failed removal without throwing from the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Path(const std::string& name) const { return path_ + "/" + name; }

bool TempDir::Put(const std::string& name, const std::string& content) const {
  std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
  f << content;
  // Closing first flushes the buffer, so a late write error shows in fail().
  f.close();
  return !f.fail();
}

}  // namespace kv::testing
