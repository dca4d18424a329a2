/*
 * Tests the service check on temporary folders, first by direct calls and then through the start
 * of a daemon, so that the machine's own PAM folders play no part.
 */
#include "kvd_sim/pam_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kvd_sim/daemon.h"
#include "testing/temp_dir.h"

namespace kv::kvdsim {
namespace {

TEST(CheckPamServiceTest, TheSystemsServicesOnlyWhenTheirFileIsThere) {
  const testing::TempDir system("pam-system-");
  const testing::TempDir missing("pam-missing-");
  ASSERT_TRUE(system.Put("kvd-sim", "auth required pam_permit.so\n"));
  // Gives the "folder" case a name that stat finds but that is not a regular file.
  ASSERT_EQ(::mkdir(system.Path("folder").c_str(), 0700), 0);
  // The first folder does not exist, so "kvd-sim" passes only if the search goes on to the second.
  const std::vector<std::string> dirs = {missing.Path("none"), system.path()};
  struct Case {
    const char* service;
    const char* pam_dir;
    bool ok;
  };
  const Case cases[] = {
      {"kvd-sim", "", true},
      {"kvd-sim-other", "", false},  // PAM would run "other" instead
      {"folder", "", false},
      {"kvd-sim-other", "/some/folder", true},  // a folder of its own
      {"", "", false},
      {"../etc/shadow", "/some/folder", false},
      {"..", "", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.service) + " in '" + k.pam_dir + "'");
    EXPECT_EQ(CheckPamService(k.service, k.pam_dir, dirs).has_value(), k.ok);
  }
  auto refused = CheckPamService("kvd-sim-other", "", dirs);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("-pam-dir"), std::string::npos) << "says how to give one";
  EXPECT_NE(refused.error().message().find(system.path()), std::string::npos) << "says where it looked";
}

// Starts a daemon twice with the same options, and only the service file put there in between
// turns the refusal into a start. The options name no service, so the file name has to be the
// default one, kvd-sim.
TEST(CheckPamServiceTest, ADaemonOfAServiceWithNoFileDoesNotStart) {
  const testing::TempDir dir("pam-daemon-");
  Options o{.socket_path = dir.Path("kvd"), .identity_file = dir.Path("identity.pem")};
  o.auth.methods = {"PAM"};
  o.auth.protect = {"all"};
  o.system_pam_dirs = {dir.Path("pam.d")};
  auto refused = Daemon::Start(o);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("\"other\""), std::string::npos) << refused.error().message();
  ASSERT_EQ(::mkdir(dir.Path("pam.d").c_str(), 0700), 0);
  ASSERT_TRUE(dir.Put("pam.d/kvd-sim", "auth required pam_deny.so\n"));
  EXPECT_TRUE(Daemon::Start(o)) << "with its file there";
}

}  // namespace
}  // namespace kv::kvdsim
