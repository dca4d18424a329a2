// ReadyFile: the file that tells a script kvd-sim is listening, holding its
// kvctl -url values. It is written whole under a new name in its folder
// (created with O_EXCL|O_NOFOLLOW, so a file or link planted at that name is
// never written through) and renamed into place, so that a reader sees all
// of it or nothing; it is removed when the object goes, so that a script
// waiting for it on the next start does not find it at once.
#ifndef KV_KVD_SIM_READY_FILE_H_
#define KV_KVD_SIM_READY_FILE_H_

#include <functional>
#include <string>

#include "base/error.h"

namespace kv::kvdsim {

// Not safe for concurrent use; moved, it leaves one that removes nothing.
class ReadyFile {
 public:
  // The name of a new file to try in the folder of `path`, for the n-th try.
  using TempName = std::function<std::string(const std::string& path, int n)>;

  // Writes `text` to `path` as above, trying up to 8 new names (the
  // default: `path` followed by ".", the process ID and random letters).
  // Fails with "ready file PATH: reason" (no new name could be made, or it
  // could not be written, closed or renamed); nothing is left behind then.
  [[nodiscard]] static Result<ReadyFile> Write(const std::string& path, const std::string& text,
                                               const TempName& temp_name = RandomTempName);
  static std::string RandomTempName(const std::string& path, int n);

  ReadyFile(ReadyFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ReadyFile& operator=(ReadyFile&&) = delete;
  ReadyFile(const ReadyFile&) = delete;
  ~ReadyFile();

 private:
  explicit ReadyFile(std::string path) : path_(std::move(path)) {}
  std::string path_;  // removed at destruction; empty for none
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_READY_FILE_H_
