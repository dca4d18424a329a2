// Test support for the authentication tests of e2e/: kvctl against kvd-sim
// with a real PAM service (a throwaway one in a temporary folder), netrc
// files and client certificates. The tests that include it are given the
// programs' paths, KVCTL_BINARY and KVD_SIM_BINARY.
#ifndef KV_TESTING_AUTH_END_TO_END_FIXTURE_H_
#define KV_TESTING_AUTH_END_TO_END_FIXTURE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "plist/value.h"
#include "plist/binary_writer.h"
#include "testing/identity.h"
#include "testing/kvd_sim_process.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kv::testing {

// The pair the throwaway PAM service accepts. The password holds characters
// that a URL must percent-encode.
inline constexpr const char* kUser = "kvtest";
inline constexpr const char* kPassword = "Pa55w@rd:x#1";
inline constexpr const char* kPasswordInURL = "Pa55w%40rd%3Ax%231";

// kvd-sim on the folder's socket and a loopback port, logging verbosely.
class AuthDaemon {
 public:
  AuthDaemon(const std::string& dir, std::vector<std::string> args) : dir_(dir) {
    args.insert(args.end(), {"-socket", dir + "/kvd", "-tcp", "127.0.0.1:0", "-verbose"});
    process_ = std::make_unique<KvdSimProcess>(KVD_SIM_BINARY, dir, args);
  }
  std::string socket() const { return dir_ + "/kvd"; }
  // 127.0.0.1:port
  std::string tcp() const {
    const auto& urls = process_->urls();
    return urls.size() > 1 ? urls[1].substr(5) : "";
  }
  std::string log() const { return process_->log(); }

 private:
  std::string dir_;
  std::unique_ptr<KvdSimProcess> process_;
};

class AuthEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<TempDir>("kvctl-auth-");
    dir_ = temp_->path();
    // The throwaway PAM service: PAM asks for the login, then the password;
    // check.sh compares them with the pair kept beside it, never on a
    // command line.
    using std::filesystem::perms;
    WriteFile(dir_ + "/expected", std::string(kUser) + "\n" + kPassword + "\n", perms::owner_read | perms::owner_write);
    WriteFile(dir_ + "/check.sh",
              "#!/bin/sh\n"
              "IFS= read -r password\n"
              "here=$(dirname \"$0\")\n"
              "[ \"$PAM_USER\" = \"$(sed -n 1p \"$here/expected\")\" ] && "
              "[ \"$password\" = \"$(sed -n 2p \"$here/expected\")\" ]\n",
              perms::owner_all);
    WriteFile(dir_ + "/kvd-sim-test",
              "auth    requisite pam_succeed_if.so user notin root quiet\n"
              "auth    required  pam_exec.so expose_authtok quiet " + dir_ + "/check.sh\n"
              "account required  pam_permit.so\n",
              perms::owner_read | perms::owner_write);
    Identity mine = NewIdentity("kvctl user");
    Identity stranger = NewIdentity("stranger");
    std::ofstream(dir_ + "/cert.pem") << CertificatePEM(mine.certificate.get());
    std::ofstream(dir_ + "/key.pem") << KeyPEM(mine.key.get());
    std::ofstream(dir_ + "/stranger-cert.pem") << CertificatePEM(stranger.certificate.get());
    std::ofstream(dir_ + "/stranger-key.pem") << KeyPEM(stranger.key.get());
  }
  static void TearDownTestSuite() { temp_.reset(); }

  static void WriteFile(const std::string& path, const std::string& text, std::filesystem::perms mode) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, mode);
  }

  // A daemon whose store.* and scheduler.* requests need authentication; a
  // failed password check is told at once unless extra gives
  // -failure-delay.
  static std::unique_ptr<AuthDaemon> PAMDaemon(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-protect", "all", "-pam-service", "kvd-sim-test", "-pam-dir", dir_};
    if (std::find(extra.begin(), extra.end(), "-failure-delay") == extra.end()) {
      args.push_back("-failure-delay");
      args.push_back("0");
    }
    if (std::find(extra.begin(), extra.end(), "-auth-methods") == extra.end()) {
      args.push_back("-auth-methods");
      args.push_back("PAM");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<AuthDaemon>(dir_, args);
  }
  // A daemon whose conversation is the script given. The script is a
  // binary property list, which carries every character of its texts (XML
  // has no form for most controls).
  static std::unique_ptr<AuthDaemon> ScriptedDaemon(const plist::Array& rounds, std::vector<std::string> extra = {}) {
    auto script = plist::EncodeBinary(plist::Value::FromArray(rounds));
    std::ofstream(dir_ + "/script.plist", std::ios::binary) << *script;
    std::vector<std::string> args = {"-protect", "all", "-auth-methods", "PAM", "-auth-script", dir_ + "/script.plist"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<AuthDaemon>(dir_, args);
  }

  static ProcessResult Kvctl(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {KVCTL_BINARY, "-verbose", "-format", "json"});
    return RunProcess(args, input);
  }

  // No form of the password shows anywhere in what kvctl wrote.
  static void ExpectNoPassword(const ProcessResult& r) {
    for (const std::string& secret : {std::string(kPassword), std::string(kPasswordInURL), std::string("Pa55")}) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    }
  }

  static std::string NetrcWith(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }

  static std::string CredentialsURL(const std::string& where, const std::string& password = kPasswordInURL) {
    return "kv://" + std::string(kUser) + ":" + password + "@" + where;
  }

  static inline std::unique_ptr<TempDir> temp_;
  static inline std::string dir_;
};

}  // namespace kv::testing

#endif  // KV_TESTING_AUTH_END_TO_END_FIXTURE_H_
