// Test support shared by the file-configuration tests, in-process and through
// the kvctl binary: fixtures with a fresh directory for the test's files (the
// example documents are in xml_plist.h).
#ifndef KV_TESTING_FILE_CONFIGURATION_FIXTURE_H_
#define KV_TESTING_FILE_CONFIGURATION_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "base/file.h"
#include "testing/temp_dir.h"
#include "testing/xml_plist.h"

namespace kv::testing {

class FileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.Path(name); }
  void Put(const std::string& name, const std::string& content) const { dir_.Put(name, content); }
  // The file's content; empty when it cannot be read.
  static std::string Slurp(const std::string& path) { return kv::ReadFile(path).value_or(""); }
  // The file's permission bits.
  static mode_t Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }

  TempDir dir_{"kv-kvctl-test-"};
};

// A FileTest run with the process's umask at 022, put back after.
class UmaskFileTest : public FileTest {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  mode_t old_umask_ = 0;
};

}  // namespace kv::testing

#endif  // KV_TESTING_FILE_CONFIGURATION_FIXTURE_H_
