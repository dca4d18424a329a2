// Test support: every program that links kv_testing runs with folders of
// its own for what kvctl and kvd-sim keep between runs. Before main,
// XDG_CONFIG_HOME (kvctl's known daemons) and XDG_STATE_HOME (kvd-sim's
// identity) are pointed into a fresh folder, removed at exit; the programs
// a test runs inherit them. So no test reads or writes the user's own
// files, and test daemons with new keys at addresses used before are never
// taken for a daemon whose key has changed. CTest runs each test case as a
// process of its own, so each case starts with an empty known-daemons file
// (and RunProcess gives every run it makes a config folder of its own).
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace kv::testing {
namespace {

class TestHome {
 public:
  TestHome() {
    char pattern[] = "/tmp/kv-home-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      std::perror("kv_testing: mkdtemp /tmp/kv-home-XXXXXX");
      std::abort();  // never run against the user's own folders
    }
    path_ = pattern;
    ::setenv("XDG_CONFIG_HOME", (path_ + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (path_ + "/state").c_str(), 1);
  }
  ~TestHome() {
    // A forked child that exits normally must not take the folder along.
    if (path_.empty() || ::getpid() != owner_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

 private:
  std::string path_;
  const pid_t owner_ = ::getpid();
};

const TestHome home;

}  // namespace
}  // namespace kv::testing
