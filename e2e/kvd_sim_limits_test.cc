// kvd-sim run as a user runs it, against clients that try to take it from
// the others: its peak memory under amplified requests, its ready file, and
// its refusal of a PAM service the system does not have.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/client/frame_io.h"
#include "net/tls/tls_client.h"
#include "plist/value.h"
#include "testing/hostile_frames.h"
#include "testing/identity.h"
#include "testing/kvd_sim_process.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace {

namespace net = kv::net;
using kv::plist::Dict;
using kv::plist::Value;
using kv::testing::KvdSimProcess;

// How far kvd-sim's peak resident size may grow while it refuses amplified
// requests: each is held to a small multiple of its frame, so a few MiB
// would do; the sanitizers' quarantine and shadow add their own.
#ifdef KV_SANITIZED
constexpr long kGrowthBoundKiB = 256 * 1024;
#else
constexpr long kGrowthBoundKiB = 32 * 1024;
#endif

class KvdSimLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kv::testing::Identity id = kv::testing::NewIdentity("kvd-sim");
    std::ofstream(dir_.Path("cert.pem")) << kv::testing::CertificatePEM(id.certificate.get());
    std::ofstream(dir_.Path("key.pem")) << kv::testing::KeyPEM(id.key.get());
  }

  std::vector<std::string> Args(std::vector<std::string> more) const {
    std::vector<std::string> args = {"-socket", dir_.Path("kvd"), "-certificate", dir_.Path("cert.pem"), "-key",
                                     dir_.Path("key.pem")};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // The process's peak resident size, in KiB (VmHWM); 0 when unknown.
  static long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
  }

  std::unique_ptr<net::TLSStream> Open() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", dir_.Path("kvd").c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    auto conn = net::Handshake(fd, {});
    if (!conn) throw std::runtime_error(conn.error().message());
    return std::move(*conn);
  }

  // The status of the reply to the frame, or the failure as text.
  static Value Status(net::TLSStream& conn) {
    auto reply = net::ReadMessage(conn);
    if (!reply) return Value::Text(reply.error().message());
    const Dict* d = reply->Contents.If<Dict>();
    return d && d->contains("status") ? d->at("status") : Value();
  }

  kv::testing::TempDir dir_{"kvd-sim-limits-"};
};

TEST_F(KvdSimLimitsTest, AmplifiedRequestsBeforeAuthenticationLeaveItsMemoryAlone) {
  const Value refused = Value::Int64(-405);
  // A few kilobytes that stand for 10^9 values once expanded.
  const std::string graph = kv::testing::FrameOf(kv::testing::CompressedGraph(1, false, "store.set", 1000, 2));
  // 500 bytes shared a thousand times.
  const std::string shared = kv::testing::FrameOf(kv::testing::SharedTextRequest(2, "store.set", 500, 1000));
  ASSERT_LT(graph.size(), 16u << 10);
  for (const bool protect : {true, false}) {
    SCOPED_TRACE(protect ? "protected" : "unprotected");
    KvdSimProcess sim(KVD_SIM_BINARY, dir_.path(),
                      Args(protect ? std::vector<std::string>{"-protect", "all", "-auth-methods", "certificate"}
                                   : std::vector<std::string>{}));
    ASSERT_FALSE(sim.urls().empty()) << sim.log();
    auto first = Open();
    ASSERT_TRUE(first->Write(kv::testing::FrameOf(kv::testing::SharedTextRequest(3, "build.version", 1, 1))));
    ASSERT_EQ(Status(*first), Value::UInt64(0));
    const long before = PeakKiB(sim.pid());
    ASSERT_GT(before, 0);

    // One at a time.
    for (const std::string* frame : {&graph, &shared}) {
      ASSERT_TRUE(first->Write(*frame));
      EXPECT_EQ(Status(*first), refused);
    }
    // Four at once, each on a connection of its own.
    std::vector<std::unique_ptr<net::TLSStream>> four;
    for (int i = 0; i < 4; ++i) four.push_back(Open());
    std::vector<std::thread> senders;
    std::vector<Value> statuses(4);
    for (int i = 0; i < 4; ++i) {
      senders.emplace_back([&, i] {
        if (four[i]->Write(graph)) statuses[i] = Status(*four[i]);
      });
    }
    for (std::thread& t : senders) t.join();
    for (const Value& s : statuses) EXPECT_EQ(s, refused);

    // Everyone is served still.
    ASSERT_TRUE(first->Write(kv::testing::FrameOf(kv::testing::SharedTextRequest(4, "build.version", 1, 1))));
    EXPECT_EQ(Status(*first), Value::UInt64(0));
    const long grown = PeakKiB(sim.pid()) - before;
    std::printf("kvd-sim's peak resident size: %ld KiB, grown by %ld KiB\n", before + grown, grown);
    EXPECT_LT(grown, kGrowthBoundKiB);
  }
}

TEST_F(KvdSimLimitsTest, TheReadyFileGoesWithTheDaemonAndAFailureToWriteItIsAnError) {
  {
    KvdSimProcess sim(KVD_SIM_BINARY, dir_.path(), Args({}));
    ASSERT_FALSE(sim.urls().empty()) << sim.log();
    EXPECT_TRUE(std::filesystem::exists(dir_.Path("ready")));
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("ready"))) << "removed at stop";

  std::vector<std::string> argv = Args({"-ready", dir_.Path("missing/ready")});
  argv.insert(argv.begin(), KVD_SIM_BINARY);
  auto r = kv::testing::RunProcess(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ready file " + dir_.Path("missing/ready") + ": "), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("kvd"))) << "its socket is removed as it exits";
}

TEST_F(KvdSimLimitsTest, APamServiceTheSystemDoesNotHaveIsRefusedAtStart) {
  std::vector<std::string> argv =
      Args({"-protect", "all", "-auth-methods", "PAM", "-pam-service", "kvd-sim-test-no-such-service"});
  argv.insert(argv.begin(), KVD_SIM_BINARY);
  auto r = kv::testing::RunProcess(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"other\""), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-pam-dir"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "it never listened";
}

}  // namespace
