// kvctl's known daemons against kvd-sim: a daemon is remembered by its key
// on first contact, and another daemon answering under the same name with
// another key gets nothing, neither a request nor a password.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "kvctl/known_daemons.h"
#include "net/tls/tls_stream.h"
#include "ssl/pem.h"
#include "testing/identity.h"
#include "testing/kvd_sim_process.h"
#include "testing/log_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kv::kvctl {
namespace {

using testing::KvdSimProcess;
using testing::LastLogLine;
using testing::ProcessResult;

class KnownDaemonsEndToEnd : public ::testing::Test {
 protected:
  // kvd-sim in a folder of its own (its log and ready file), logging what
  // it receives.
  std::unique_ptr<KvdSimProcess> StartSim(const std::string& name, std::vector<std::string> args) {
    const std::string folder = dir_.Path(name);
    std::filesystem::create_directory(folder);
    args.push_back("-verbose");
    auto sim = std::make_unique<KvdSimProcess>(KVD_SIM_BINARY, folder, args);
    EXPECT_FALSE(sim->urls().empty()) << sim->log();
    return sim;
  }

  // kvctl with the known-daemons file of this test.
  ProcessResult Kvctl(std::vector<std::string> args) {
    args.insert(args.begin(), {KVCTL_BINARY, "-verbose"});
    return testing::RunProcess(args, "", {"XDG_CONFIG_HOME=" + dir_.Path("config")});
  }

  std::string KnownDaemons() { return ReadFile(known_).value_or(""); }

  // The digest of the key of the identity kvd-sim keeps in a file.
  static std::string KeptDigest(const std::string& pem_path) {
    auto pem = ReadFile(pem_path);
    if (!pem) return "unreadable " + pem_path;
    auto certificates = ssl::ReadCertificates(*pem);
    if (certificates.empty()) return "no certificate in " + pem_path;
    auto digest = net::PublicKeyDigest(certificates.front().get());
    return digest ? DigestText(*digest) : digest.error().message();
  }

  // Waits until kvd-sim has seen the connection end, so that its log holds
  // everything it received on it.
  static std::string LogOnceEnded(const KvdSimProcess& sim) {
    for (int i = 0; i < 500 && sim.log().find("connection ended") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return sim.log();
  }

  testing::TempDir dir_{"kvctl-known-e2e-"};
  const std::string known_ = dir_.Path("config/kvctl/known_daemons");
};

// The same socket path, and the same TCP address, reached first with one
// daemon and then with another whose key differs.
TEST_F(KnownDaemonsEndToEnd, AnotherKeyAtAKnownNameGetsNoRequestAndNoPassword) {
  struct Case {
    const char* what;
    bool tcp;
  };
  for (const Case c : {Case{"socket", false}, Case{"tcp", true}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(known_);
    const std::string socket = dir_.Path(std::string(c.what) + ".sock");
    const std::string first_identity = dir_.Path(std::string(c.what) + "-first.pem");
    const std::string second_identity = dir_.Path(std::string(c.what) + "-second.pem");

    auto first = StartSim(std::string(c.what) + "-first", {c.tcp ? "-tcp" : "-socket", c.tcp ? "127.0.0.1:0" : socket,
                                                           "-identity", first_identity});
    ASSERT_FALSE(first->urls().empty());
    const std::string url = first->urls().front();     // kv://PATH or kv://127.0.0.1:PORT
    const std::string name = url.substr(5);            // the socket path, or host:port
    const std::string address = c.tcp ? name : socket;

    // First contact: remembered, and said so.
    auto remembered = Kvctl({"-format", "json", "-url", url, "build.version"});
    EXPECT_EQ(remembered.status, 0) << remembered.err;
    EXPECT_EQ(remembered.out, "\"5.10\"\n");
    const std::string first_key = KeptDigest(first_identity);
    EXPECT_NE(remembered.err.find("remembering the key of " + name + " (" + first_key + ") in " + known_ + "\n"),
              std::string::npos)
        << remembered.err;
    EXPECT_EQ(KnownDaemons().substr(KnownDaemons().find("\nSHA256:") + 1), first_key + " " + name + "\n");

    // The same daemon again: nothing said.
    auto again = Kvctl({"-url", url, "build.version"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err.find("key of"), std::string::npos) << again.err;

    // Another daemon at the same address, asking for a password at once.
    first.reset();
    auto second = StartSim(std::string(c.what) + "-second",
                           {c.tcp ? "-tcp" : "-socket", address, "-identity", second_identity, "-protect", "all",
                            "-auth-methods", "PAM", "-pam-dir", dir_.path()});
    const std::string before = KnownDaemons();
    const std::string with_password = c.tcp ? "kv://alice:s3cret@" + name : "kv://alice:s3cret@" + socket;
    auto refused = Kvctl({"-authenticate-on-connect", "-url", with_password, "store.keys"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(LastLogLine(refused.err), "invalid connection: the key of " + name + " has changed (" +
                                            KeptDigest(second_identity) + ", remembered " + first_key + " at " +
                                            known_ + " line 4); remove that line if the change is expected");
    EXPECT_EQ(refused.err.find("s3cret"), std::string::npos);
    const std::string log = LogOnceEnded(*second);
    EXPECT_NE(log.find("connected"), std::string::npos) << log;
    EXPECT_EQ(log.find("request"), std::string::npos) << "the daemon received: " << log;
    EXPECT_EQ(KnownDaemons(), before) << "a changed key is not recorded";

    // Forgetting the daemon (its line removed) lets the new key in.
    ASSERT_TRUE(WriteFileInPieces(known_, 0600, [&](const FileSink& sink) {
      return sink(before.substr(0, before.find("\nSHA256:") + 1));
    }));
    auto forgotten = Kvctl({"-url", url, "build.version"});
    EXPECT_EQ(forgotten.status, 0) << forgotten.err;
    EXPECT_NE(forgotten.err.find("remembering the key of " + name + " (" + KeptDigest(second_identity) + ")"),
              std::string::npos)
        << forgotten.err;
  }
}

// kvd-sim started again keeps its identity: the same daemon to kvctl.
TEST_F(KnownDaemonsEndToEnd, ADaemonStartedAgainWithItsKeptIdentityIsKnown) {
  const std::string socket = dir_.Path("kvd");
  auto sim = StartSim("first", {"-socket", socket, "-identity", dir_.Path("identity.pem")});
  EXPECT_EQ(Kvctl({"-url", socket, "build.version"}).status, 0);
  sim.reset();
  sim = StartSim("again", {"-socket", socket, "-identity", dir_.Path("identity.pem")});
  auto r = Kvctl({"-url", socket, "build.version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("key of"), std::string::npos) << r.err;
}

// A renewed certificate for the same key is the same daemon.
TEST_F(KnownDaemonsEndToEnd, ARenewedCertificateWithTheSameKeyIsKnown) {
  testing::Identity id = testing::NewIdentity("kvd 2026");
  ASSERT_TRUE(dir_.Put("key.pem", testing::KeyPEM(id.key.get())));
  ASSERT_TRUE(dir_.Put("old.pem", testing::CertificatePEM(id.certificate.get())));
  ASSERT_TRUE(dir_.Put("new.pem", testing::CertificatePEM(testing::RenewedCertificate(id, "kvd 2027").get())));
  const std::string socket = dir_.Path("kvd");
  for (const std::string certificate : {"old.pem", "new.pem"}) {
    SCOPED_TRACE(certificate);
    auto sim = StartSim("sim-" + certificate, {"-socket", socket, "-certificate", dir_.Path(certificate), "-key",
                                               dir_.Path("key.pem")});
    auto r = Kvctl({"-url", socket, "build.version"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Remembered with the old certificate, known with the new one.
    EXPECT_EQ(r.err.find("remembering the key of " + socket) != std::string::npos, certificate == "old.pem")
        << r.err;
    EXPECT_EQ(r.err.find("has changed"), std::string::npos) << r.err;
  }
}

// A known-daemons file that cannot be used: a malformed one stops the run
// before anything is sent; one that cannot be created lets the run go on.
TEST_F(KnownDaemonsEndToEnd, AMalformedFileStopsTheRunAnUncreatableOneDoesNot) {
  const std::string socket = dir_.Path("kvd");
  auto sim = StartSim("sim", {"-socket", socket, "-identity", dir_.Path("identity.pem")});
  ASSERT_TRUE(MakeDirectories(dir_.Path("config/kvctl"), 0700));
  ASSERT_TRUE(WriteFileInPieces(known_, 0600, [](const FileSink& sink) { return sink("not a line\n"); }));
  auto malformed = Kvctl({"-url", socket, "build.version"});
  EXPECT_EQ(malformed.status, 1);
  EXPECT_EQ(LastLogLine(malformed.err), "invalid connection: known daemons file \"" + known_ +
                                            "\": line 1: not \"SHA256:<Base64 digest> <name>\"");

  auto uncreatable = testing::RunProcess({KVCTL_BINARY, "-verbose", "-url", socket, "build.version"}, "",
                                         {"XDG_CONFIG_HOME=" + dir_.Path("missing/config")});
  EXPECT_EQ(uncreatable.status, 0) << uncreatable.err;
  EXPECT_NE(uncreatable.err.find("not remembering the key of " + socket + " (SHA256:"), std::string::npos)
      << uncreatable.err;
}

// A known-daemons file or folder that someone else may change stops the run
// before any request; a symbolic link in the file's place is not followed.
TEST_F(KnownDaemonsEndToEnd, AFileOrFolderOthersMayChangeStopsTheRunBeforeAnyRequest) {
  const std::string socket = dir_.Path("kvd");
  const std::string folder = dir_.Path("config/kvctl");
  ASSERT_TRUE(MakeDirectories(folder, 0700));
  ASSERT_TRUE(dir_.Put("elsewhere", "# someone's file\n"));
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message;
  };
  std::vector<Case> cases = {
      {"a link", [&] { ASSERT_EQ(::symlink(dir_.Path("elsewhere").c_str(), known_.c_str()), 0); },
       "invalid connection: known daemons file \"" + known_ +
           "\": a symbolic link, which is not followed; replace it with the file itself"},
      {"a writable folder", [&] { ASSERT_EQ(::chmod(folder.c_str(), 0777), 0); },
       "invalid connection: known daemons file \"" + known_ + "\": folder \"" + folder +
           "\" writable by others (mode 0777); run chmod go-w " + folder},
  };
  if (::geteuid() == 0) {
    // Another user's folder, holding that user's file for this daemon.
    cases.push_back({"another user's folder", [&] {
                       ASSERT_TRUE(dir_.Put("config/kvctl/known_daemons", ""));
                       ASSERT_EQ(::chmod(known_.c_str(), 0644), 0);
                       ASSERT_EQ(::chown(known_.c_str(), 12345, static_cast<gid_t>(-1)), 0);
                       ASSERT_EQ(::chown(folder.c_str(), 12345, static_cast<gid_t>(-1)), 0);
                     },
                     "invalid connection: known daemons file \"" + known_ + "\": folder \"" + folder +
                         "\" not owned by you or root (owner 12345); remove it or make it yours"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto sim = StartSim(std::string("sim-") + c.what, {"-socket", socket, "-identity", dir_.Path("identity.pem")});
    std::filesystem::remove(known_);
    c.arrange();
    auto r = Kvctl({"-url", socket, "build.version"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LastLogLine(r.err), c.message);
    const std::string log = LogOnceEnded(*sim);
    EXPECT_EQ(log.find("request"), std::string::npos) << "the daemon received: " << log;
    EXPECT_EQ(ReadFile(dir_.Path("elsewhere")).value_or(""), "# someone's file\n");
    ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }
}

// Every spelling of a known daemon's address reaches the same daemon: after
// its key changed, each is refused before any request, and none records
// the new key.
TEST_F(KnownDaemonsEndToEnd, EverySpellingOfAnAddressIsRefusedAfterAKeyChange) {
  ASSERT_EQ(::mkdir(dir_.Path("D").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(dir_.Path("D/x").c_str(), 0700), 0);
  const std::string socket = dir_.Path("D/kvd");
  ASSERT_EQ(::symlink(socket.c_str(), dir_.Path("link").c_str()), 0);
  struct Family {
    const char* what;
    const char* flag;
    std::string listen;  // port 0: any
    std::vector<std::string> (*spellings)(const std::string& top, const std::string& port);
  };
  const Family families[] = {
      {"socket", "-socket", socket,
       [](const std::string& top, const std::string&) {
         return std::vector<std::string>{"kv://" + top + "//D//kvd", top + "/D/./kvd", top + "/D/x/../kvd",
                                         "kv://" + top + "/link"};
       }},
      {"ipv4", "-tcp", "127.0.0.1:0",
       [](const std::string&, const std::string& port) {
         std::vector<std::string> hosts = {"127.1", "0x7f000001", "2130706433", "127.000.000.001", "0177.0.0.1",
                                           "[::ffff:127.0.0.1]", "LOCALHOST"};
         std::vector<std::string> urls;
         for (const std::string& h : hosts) urls.push_back("kv://" + h + ":" + port);
         urls.push_back("kv://127.0.0.1:0" + port);
         return urls;
       }},
      {"ipv6", "-tcp", "[::1]:0",
       [](const std::string&, const std::string& port) {
         return std::vector<std::string>{"kv://[0:0:0:0:0:0:0:1]:" + port, "kv://[::0001]:" + port,
                                         "kv://[::1]:0" + port};
       }},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.what);
    std::filesystem::remove(known_);
    auto first = StartSim(std::string(f.what) + "-first",
                          {f.flag, f.listen, "-identity", dir_.Path(std::string(f.what) + "-first.pem")});
    ASSERT_FALSE(first->urls().empty());
    const std::string url = first->urls().front();  // kv://PATH, kv://127.0.0.1:PORT or kv://[::1]:PORT
    const std::string reached = url.substr(5);
    const std::string port = reached.substr(reached.rfind(':') + 1);
    auto remembered = Kvctl({"-url", url, "build.version"});
    ASSERT_EQ(remembered.status, 0) << remembered.err;
    const std::string first_key = KeptDigest(dir_.Path(std::string(f.what) + "-first.pem"));

    first.reset();
    auto second = StartSim(std::string(f.what) + "-second",
                           {f.flag, reached.starts_with('/') ? socket : reached, "-identity",
                            dir_.Path(std::string(f.what) + "-second.pem")});
    const std::string before = KnownDaemons();
    for (const std::string& spelling : f.spellings(dir_.path(), port)) {
      SCOPED_TRACE(spelling);
      auto refused = Kvctl({"-url", spelling, "build.version"});
      EXPECT_EQ(refused.status, 1) << refused.err;
      EXPECT_EQ(refused.out, "");
      const std::string last = LastLogLine(refused.err);
      EXPECT_TRUE(last.starts_with("invalid connection: the key of ")) << last;
      EXPECT_NE(last.find("remembered " + first_key), std::string::npos) << last;
      EXPECT_EQ(KnownDaemons(), before) << "the new key is not recorded";
    }
    const std::string log = LogOnceEnded(*second);
    EXPECT_EQ(log.find("request"), std::string::npos) << "the daemon received: " << log;
  }
}

}  // namespace
}  // namespace kv::kvctl
