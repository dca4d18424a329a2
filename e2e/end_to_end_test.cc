// kvctl and kvd-sim as a user runs them: the daemon on a private socket (or
// a loopback port) in a temporary folder, kvctl run against it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/identity.h"
#include "testing/kvd_sim_process.h"
#include "testing/log_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/xml_plist.h"

namespace {

using namespace std::chrono_literals;
using kv::testing::kHeader;
using kv::testing::KvdSimProcess;
using kv::testing::LastLogLine;
using kv::testing::ProcessResult;
using kv::testing::RunProcess;

// Checks kvctl from the outside: each test starts it as a separate process and compares its exit
// status, standard output and log with fixed expectations. The runs share one daemon, started
// before the first test and ended after the last, so what a run stores or switches there is still
// set for later runs. The static members hold that daemon and its folder, and the URL helpers read
// the addresses from it, so they work only once the suite's set-up has run.
class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = std::make_unique<kv::testing::TempDir>("kvctl-e2e-");
    dir_ = temp_->path();
    // A quick P-256 certificate for the daemon, and a client identity.
    kv::testing::Identity daemon = kv::testing::NewIdentity("kvd-sim");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete on disk before the daemon is started with their paths.
    std::ofstream(dir_ + "/daemon-cert.pem") << kv::testing::CertificatePEM(daemon.certificate.get());
    std::ofstream(dir_ + "/daemon-key.pem") << kv::testing::KeyPEM(daemon.key.get());
    kv::testing::Identity mine = kv::testing::NewIdentity("kvctl user");
    // Only this identity's key is written out; paired with the first identity's certificate, it
    // makes the mismatched case of ClientCertificate.
    kv::testing::Identity other = kv::testing::NewIdentity("someone else");
    std::ofstream(dir_ + "/cert.pem") << kv::testing::CertificatePEM(mine.certificate.get());
    std::ofstream(dir_ + "/key.pem") << kv::testing::KeyPEM(mine.key.get());
    std::ofstream(dir_ + "/other-key.pem") << kv::testing::KeyPEM(other.key.get());
    // Port 0 lets the system pick a free port, so the TCP address is known only from urls(). With
    // "request", a client that has no certificate is still served, as the first case of
    // ClientCertificate expects.
    daemon_ = std::make_unique<KvdSimProcess>(
        KVD_SIM_BINARY, dir_,
        std::vector<std::string>{"-socket", dir_ + "/kvd", "-tcp", "127.0.0.1:0", "-client-certificate", "request",
                                 "-certificate", dir_ + "/daemon-cert.pem", "-key", dir_ + "/daemon-key.pem"});
  }
  static void TearDownTestSuite() {
    // The daemon goes first: its socket, certificate and key are in the folder that the next line
    // gives up.
    daemon_.reset();
    temp_.reset();
  }

  // SocketURL() and TCPURL() index urls() without a check. A fatal failure here keeps the test
  // body from running, so they are not reached with fewer than two entries.
  void SetUp() override { ASSERT_EQ(daemon_->urls().size(), 2u) << daemon_->log(); }

  static ProcessResult Kvctl(std::vector<std::string> args) {
    args.insert(args.begin(), KVCTL_BINARY);
    return RunProcess(args);
  }
  static std::string SocketURL() { return daemon_->urls()[0]; }
  static std::string TCPURL() { return daemon_->urls()[1]; }

  static inline std::unique_ptr<kv::testing::TempDir> temp_;
  static inline std::string dir_;
  static inline std::unique_ptr<KvdSimProcess> daemon_;
};

TEST_F(EndToEndTest, Results) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out;
  };
  // The table is built inside the test because the URLs exist only while the daemon runs. The
  // expected shapes follow the results, not the requests: scheduler.setenabled with
  // scheduler.enabled prints a bare true, two results print a dictionary with its keys sorted, and
  // no requests print an empty one.
  const Case cases[] = {
      {"one value alone", {"-url", SocketURL(), "build.version"},
       std::string(kHeader) + "\t<string>5.10</string>\n</plist>\n"},
      {"two values as a dictionary", {"-url", SocketURL(), "build.version", "build.revision"},
       std::string(kHeader) +
           "\t<dict>\n\t\t<key>build.revision</key>\n\t\t<integer>1042</integer>\n\t\t<key>build.version</key>\n"
           "\t\t<string>5.10</string>\n\t</dict>\n</plist>\n"},
      {"JSON", {"-format", "json", "-url", SocketURL(), "build.version", "build.revision"},
       "{\n\t\"build.revision\": 1042,\n\t\"build.version\": \"5.10\"\n}\n"},
      {"no requests", {"-format", "json", "-url", SocketURL()}, "{}\n"},
      {"TCP on loopback", {"-format", "json", "-url", TCPURL(), "build.version"}, "\"5.10\"\n"},
      {"plain socket path", {"-format", "json", "-url", dir_ + "/kvd", "build.version"}, "\"5.10\"\n"},
      {"a parameter, then its effect",
       {"-format", "json", "-url", SocketURL(), "scheduler.setenabled", "enabled:boolean=true", "scheduler.enabled"},
       "true\n"},
      {"duplicate reply dropped", {"-format", "json", "-url", SocketURL(), "sim.duplicate", "build.version"},
       "{\n\t\"build.version\": \"5.10\",\n\t\"sim.duplicate\": \"original\"\n}\n"},
      {"reply to an unregistered ID dropped", {"-format", "json", "-url", TCPURL(), "sim.stray", "build.version"},
       "{\n\t\"build.version\": \"5.10\",\n\t\"sim.stray\": \"stray sent\"\n}\n"},
      {"observer notice taken by nobody",
       {"-format", "json", "-url", SocketURL(), "sim.observe", "variable=scheduler.enabled", "build.version"},
       "\"5.10\"\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ProcessResult r = Kvctl(k.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, k.out);
    EXPECT_EQ(r.err, "") << "the logger is silent without -verbose";
  }
}

TEST_F(EndToEndTest, FailureStopsTheRun) {
  // The value has no :boolean type here, unlike in Results, and the daemon answers Invalid
  // Parameter.
  ProcessResult quiet = Kvctl({"-url", SocketURL(), "scheduler.setenabled", "enabled=yes"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "") << "without -verbose nothing is printed";

  ProcessResult verbose = Kvctl({"-verbose", "-url", SocketURL(), "scheduler.setenabled", "enabled=yes"});
  EXPECT_EQ(verbose.status, 1);
  EXPECT_EQ(verbose.out, "");
  EXPECT_EQ(LastLogLine(verbose.err), "response error: Invalid Parameter (scheduler.setenabled, request 1 of 1)")
      << verbose.err;
  // The text is searched for anywhere in the log, since the last line is the error. The closing
  // newline makes the match cover the whole socket path.
  EXPECT_NE(verbose.err.find(" connecting to: " + dir_ + "/kvd\n"), std::string::npos) << verbose.err;

  ProcessResult missing = Kvctl({"-verbose", "-url", "kv://" + dir_ + "/none", "build.version"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(LastLogLine(missing.err),
            "invalid connection: dial unix " + dir_ + "/none: connect: No such file or directory; is kvd running? " +
                "kvd-sim -socket " + dir_ + "/none starts a stand-in");
}

TEST_F(EndToEndTest, FormatInCapitalsStopsOnlyAfterSending) {
  ProcessResult r = Kvctl({"-verbose", "-format", "JSON", "-url", SocketURL(), "store.set", "key=format-check",
                           "value=sent", "build.version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(LastLogLine(r.err), "invalid format: JSON");
  // A second process asks for the value, so it can only have come from the daemon: the first run's
  // output is empty and says nothing about what was sent.
  ProcessResult check = Kvctl({"-format", "json", "-url", SocketURL(), "store.get", "key=format-check"});
  EXPECT_EQ(check.out, "\"sent\"\n") << "the requests were sent and took effect";
}

TEST_F(EndToEndTest, ClientCertificate) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    std::string out;
    std::string last_log;
  };
  const std::string none = "{\n\t\"certificate\": false,\n\t\"tls\": \"TLSv1.3\"\n}\n";
  // A key without a certificate is no error: it gives the same result as neither option. A pair
  // that does not match stops the run.
  const Case cases[] = {
      {"neither option: an empty certificate", {}, 0, none, ""},
      {"only -client-key", {"-client-key", dir_ + "/key.pem"}, 0, none, ""},
      {"both", {"-client-certificate", dir_ + "/cert.pem", "-client-key", dir_ + "/key.pem"}, 0,
       "{\n\t\"certificate\": true,\n\t\"subject\": \"/CN=kvctl user\",\n\t\"tls\": \"TLSv1.3\"\n}\n", ""},
      {"mismatched key", {"-client-certificate", dir_ + "/cert.pem", "-client-key", dir_ + "/other-key.pem"}, 1, "",
       "invalid client certificate: tls: private key does not match public key"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<std::string> args = {"-verbose", "-format", "json", "-url", SocketURL()};
    args.insert(args.end(), k.options.begin(), k.options.end());
    args.push_back("sim.peer");
    ProcessResult r = Kvctl(args);
    EXPECT_EQ(r.status, k.status) << r.err;
    EXPECT_EQ(r.out, k.out);
    // An empty last_log means the log is not compared, not that it must be empty, as these runs
    // use -verbose.
    if (!k.last_log.empty()) {
      EXPECT_EQ(LastLogLine(r.err), k.last_log);
    }
  }
}

// The one slow test, at kvctl's real 5-second deadline (label real_wait):
// requests that never get their reply, run side by side.
TEST_F(EndToEndTest, RealWaitUnansweredRequestsStopAfterFiveSeconds) {
  const std::vector<std::string> requests = {"sim.withhold", "sim.close", "sim.garble"};
  // Sized before the threads start: each writes only its own element and the vector never
  // reallocates, so no lock is needed.
  std::vector<ProcessResult> results(requests.size());
  std::vector<std::thread> runs;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // The index is captured by value because the loop goes on changing it. The vectors are
    // captured by reference and outlive the threads, which are joined below.
    runs.emplace_back([&, i] { results[i] = Kvctl({"-verbose", "-url", SocketURL(), "build.version", requests[i]}); });
  }
  for (auto& t : runs) t.join();
  auto elapsed = std::chrono::steady_clock::now() - start;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    EXPECT_EQ(results[i].status, 1);
    // build.version comes first in each run, yet nothing is printed for it once the second request
    // fails.
    EXPECT_EQ(results[i].out, "");
    EXPECT_EQ(LastLogLine(results[i].err), "invalid send: context deadline exceeded");
  }
  // The time covers all three runs together, so the lower bound shows that the longest lasted 5
  // seconds, not that each did. One after another, three full waits would take at least 3 x 5 = 15
  // seconds, which the upper bound rules out.
  EXPECT_GE(elapsed, 5s);
  EXPECT_LT(elapsed, 15s);
}

}  // namespace
