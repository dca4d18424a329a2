// Test support: a fresh directory for a test's files.
#ifndef KV_TESTING_TEMP_DIR_H_
#define KV_TESTING_TEMP_DIR_H_

#include <string>

namespace kv::testing {

// Makes a new directory /tmp/<prefix>XXXXXX (a short path, so that Unix-domain
// sockets fit in it) and removes it with everything in it when the object
// goes. Throws std::system_error when the directory cannot be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // The path of a file in the directory: path() + "/" + name.
  std::string Path(const std::string& name) const;
  // Writes a file in the directory, replacing one that is there; false when
  // it cannot be written.
  bool Put(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace kv::testing

#endif  // KV_TESTING_TEMP_DIR_H_
