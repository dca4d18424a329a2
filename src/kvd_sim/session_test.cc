/*
 * Sends crafted frames over TLS to a running daemon and checks how much of them it agrees to
 * decode: a small fixed bound for authentication requests, a bound derived from the frame size
 * before authentication, a larger one after it, and one budget shared between connections. The
 * frames go through Exchange, and the status and reason of the reply tell which bound was hit. One
 * test stands apart: it builds a Session directly on a TLS peer and checks that a writer busy
 * logging its failure does not block another writer.
 */
#include "kvd_sim/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/request.h"
#include "api/status.h"
#include "net/client/frame_io.h"
#include "testing/hostile_frames.h"
#include "testing/kvd_sim_fixture.h"
#include "testing/tls_peer.h"

namespace kv::kvdsim {
namespace {

using plist::Dict;
using plist::Value;

class SessionTest : public kv::testing::KvdSimTest {
 protected:
  // Writes the frame and reads the reply's contents.
  static Dict Exchange(net::TLSStream& conn, const std::string& frame) {
    // Failures throw, so a helper that returns a value can still end the test: gtest reports the
    // exception as a failure. Contents that are no dictionary come back as an empty one, on which
    // a later at() throws as well.
    if (!conn.Write(frame)) throw std::runtime_error("write");
    auto reply = net::ReadMessage(conn);
    if (!reply) throw std::runtime_error(reply.error().message());
    const Dict* d = reply->Contents.If<Dict>();
    return d ? *d : Dict{};
  }

  // Whether the daemon's decoding budget is whole again within 5 s.
  static bool BudgetComesBack(const Daemon& daemon, std::uint64_t whole) {
    // 500 polls of 10 ms make up the 5 s. Polling is needed because the bytes are given back just
    // after the reply is sent, so a client that already holds the reply can still see a reduced
    // budget.
    for (int i = 0; i < 500 && daemon.decode_budget_left() != whole; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return daemon.decode_budget_left() == whole;
  }

  // The process's peak resident size so far, in KiB.
  static long PeakKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      // The label is six characters long, hence substr(6); stol skips the blanks before the number
      // and stops at the unit. The kernel's figure is a high-water mark, so memory taken and freed
      // between two readings still shows.
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return 0;
  }
};

TEST_F(SessionTest, AuthenticationRequestsAreDecodedWithinASmallBudget) {
  Options o;
  o.auth.methods = {"PAM"};
  o.auth.script = Value::FromArray({Value::FromArray({Value::FromDict({{"type", Value::UInt64(1)},
                                                                        {"message", Value::Text("Password:")}})})});
  auto daemon = StartDaemon(o);
  RawConnection raw = RawConnect(daemon->socket_path());
  net::TLSStream* conn = raw.conn.get();
  const long before = PeakKiB();
  struct Case {
    const char* request;
    std::size_t text_bytes;
    int copies;
    Value status;
    std::string reason;
  };
  const Value refused = Value::Int64(api::InvalidParameter.value);
  const std::string too_large = "values beyond 65536 bytes";
  // The bound is 65536 bytes once expanded: 1024 x 65 = 66560 is past it, while 1024 x 4 = 4096 is
  // within it and fails only later, for want of a round. The last case expands to 64 KiB x 16 = 1
  // MiB and succeeds, which shows that the small bound does not apply to every request.
  const Case cases[] = {
      // 1 MiB shared 400 times: 400 MiB once expanded, refused unread.
      {"authenticator.converse", 1 << 20, 400, refused, too_large},
      {"authenticator.methods", 1 << 20, 400, refused, too_large},
      // Small parts shared past the budget.
      {"authenticator.converse", 1024, 65, refused, too_large},
      // Within it, read: answers with no round waiting for them.
      {"authenticator.converse", 1024, 4, refused, "no conversation round is waiting for answers"},
      // Another request may take far more.
      {"sim.id", 64 << 10, 16, Value::UInt64(0), ""},
  };
  std::int64_t id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.request) + " " + std::to_string(k.text_bytes) + "x" + std::to_string(k.copies));
    Dict reply = Exchange(*conn, testing::FrameOf(testing::SharedTextRequest(++id, k.request, k.text_bytes, k.copies)));
    EXPECT_EQ(StatusOf(reply), k.status);
    if (!k.reason.empty()) {
      ASSERT_TRUE(reply.contains("detail"));
      EXPECT_EQ(reply.at("detail").If<Dict>()->at("reason"), Value::Text(k.reason));
    }
  }
  // The connection goes on.
  Dict version = Exchange(*conn, testing::FrameOf(testing::SharedTextRequest(++id, "build.version", 1, 1)));
  EXPECT_EQ(version.at("response"), Value::Text("5.10"));
  const long grown = PeakKiB() - before;
  std::printf("peak resident size grew by %ld KiB\n", grown);
  // 64 << 10 KiB is 64 MiB. Expanding even one of the 400 MiB requests would push the peak past
  // it, so this catches a decoder that expands first and refuses afterwards.
  EXPECT_LT(grown, 64 << 10);
}

TEST(SessionWritesTest, FailuresAreLoggedWithTheWriteLockFree) {
  testing::Peer peer;
  testing::Handshaken h = testing::Shake(peer, {});
  ASSERT_TRUE(h.client) << h.client.error().message();
  ASSERT_EQ(h.server_error, "");
  h.client->reset();  // the client goes away: every write fails

  // The first line logged writes again from another thread, which must not
  // wait for the writer still logging.
  std::mutex mu;
  std::condition_variable done;
  std::vector<std::string> lines;
  bool second_written = false;
  bool second_in_time = false;
  std::thread second;
  Session* session_ptr = nullptr;
  DecodeBudget budget(1 << 20);
  // The callback uses the locals above by reference; they are declared before the session and so
  // outlive it.
  Session session(peer.conn(), budget, SessionLimits{}, [&](const std::string& line) {
    std::unique_lock lock(mu);
    lines.push_back(line);
    // Only the first line starts a thread. The second writer's own failure is logged here too, and
    // assigning a new thread to `second` while it is still joinable would terminate the process.
    if (lines.size() != 1) return;
    second = std::thread([&] {
      (void)session_ptr->Write("x");
      std::lock_guard l(mu);
      second_written = true;
      done.notify_all();
    });
    // Waiting releases `mu`, so the second writer's callback can add its line while this one is
    // still inside the log call. Were the session's write lock held during logging, that Write
    // would block, the 10 s would run out and second_in_time would be false.
    second_in_time = done.wait_for(lock, std::chrono::seconds(10), [&] { return second_written; });
  }, /*verbose=*/true);
  // Must be set before the first write, because the thread started by the callback goes through
  // this pointer.
  session_ptr = &session;

  struct Case {
    const char* name;
    std::function<bool()> write;
  };
  const Case kCases[] = {
      {"bytes", [&] { return session.Write("bytes"); }},
      {"a request", [&] { return session.Send(Value::Text("contents")); }},
      {"a reply", [&] { return session.Reply(1, Value::Text("contents")); }},
      {"a reply after frames", [&] { return session.Reply(2, Value::Text("contents"), "first"); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.write());
  }
  // Joined ahead of the ASSERT below, which can leave the test early: destroying a joinable thread
  // ends the process.
  second.join();
  EXPECT_TRUE(second_in_time) << "a write waited for another writer's log line";
  std::lock_guard lock(mu);
  // Four cases plus the second thread's write: one line for each failed write.
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) EXPECT_TRUE(line.starts_with("write failed: ")) << line;
}

TEST_F(SessionTest, RequestsBeforeAuthenticationAreDecodedWithinAMultipleOfTheirFrame) {
  auto daemon = StartDaemon();
  RawConnection raw = RawConnect(daemon->socket_path());
  const Value refused = Value::Int64(api::InvalidParameter.value);
  struct Case {
    const char* name;
    std::string body;
    Value status;
  };
  // What counts is the ratio to the frame, not the size: 6 MiB sent in full is accepted, while 4
  // MiB grown out of 10 KiB is refused. Sharing as such is fine too: 64 x 32 is only 2 KiB.
  const Case cases[] = {
      // 1 KiB shared 4096 times: 4 MiB once expanded from a frame of 10 KiB.
      {"shared text", testing::SharedTextRequest(1, "sim.id", 1024, 4096), refused},
      // Arrays of references to arrays: the expansion has no end.
      {"graph", testing::CompressedGraph(2, false, "sim.id", 1000, 8), refused},
      // What a frame holds as it is takes what it took to send.
      {"long text", testing::SharedTextRequest(3, "sim.id", 6 << 20, 1), Value::UInt64(0)},
      {"small parts shared", testing::SharedTextRequest(4, "sim.id", 64, 32), Value::UInt64(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Kept in a variable because the size of the whole frame, not of the body, sets the bound
    // quoted in the refusal.
    const std::string frame = testing::FrameOf(k.body);
    Dict reply = Exchange(*raw.conn, frame);
    EXPECT_EQ(StatusOf(reply), k.status);
    if (k.status == refused) {
      ASSERT_TRUE(reply.contains("detail"));
      EXPECT_EQ(reply.at("detail").If<Dict>()->at("reason"),
                Value::Text("values beyond " + std::to_string(UnauthenticatedValueBytes(frame.size())) + " bytes"));
    }
  }
  Dict version = Exchange(*raw.conn, testing::FrameOf(testing::SharedTextRequest(9, "build.version", 1, 1)));
  EXPECT_EQ(version.at("response"), Value::Text("5.10")) << "the connection goes on";
  // Given back once each request is done, just after its reply.
  EXPECT_TRUE(BudgetComesBack(*daemon, Options{}.decode_budget_bytes));
}

TEST_F(SessionTest, AuthenticatedConnectionsDecodeToTheCeiling) {
  testing::Identity id = testing::NewIdentity("kvctl user");
  dir_.Put("trust.pem", testing::CertificatePEM(id.certificate.get()));
  Options o{.client_certificate = net::ClientCertificateMode::kRequest};
  o.auth.methods = {"certificate"};
  o.auth.trust_file = dir_.Path("trust.pem");
  auto daemon = StartDaemon(o);
  // Connected by hand rather than with RawConnect, so that the handshake can present the
  // certificate written to the trust file above.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", daemon->socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto conn = net::Handshake(fd, Presenting(id));
  ASSERT_TRUE(conn) << conn.error().message();
  // 4 MiB once expanded from a frame of 10 KiB: beyond the bound before
  // authenticating, well within it after.
  const std::string shared = testing::FrameOf(testing::SharedTextRequest(1, "sim.id", 1024, 4096));
  EXPECT_EQ(StatusOf(Exchange(**conn, shared)), Value::Int64(api::InvalidParameter.value));
  auto authenticate = net::Message{2, api::RequestRecord("authenticator.authenticate",
                                                         Dict{{"token", Value::Text("certificate")}}),
                                   false}
                          .Bytes();
  ASSERT_TRUE(authenticate);
  ASSERT_EQ(StatusOf(Exchange(**conn, *authenticate)), Value::UInt64(0));
  EXPECT_EQ(StatusOf(Exchange(**conn, shared)), Value::UInt64(0));
}

TEST_F(SessionTest, AllConnectionsShareOneDecodingBudget) {
  Options o;
  o.decode_budget_bytes = 4 << 20;
  auto daemon = StartDaemon(o);
  // One connection holds 3 MiB of decoded values while its request waits.
  RawConnection holder = RawConnect(daemon->socket_path());
  // sim.delay does not look at `pad`; it is there to occupy 3 MiB of the 4 MiB budget while the
  // request waits out its second.
  auto delayed = net::Message{1,
                              api::RequestRecord("sim.delay", Dict{{"milliseconds", Value::UInt64(1000)},
                                                                   {"pad", Value::Text(std::string(3 << 20, 'p'))}}),
                              false}
                     .Bytes();
  ASSERT_TRUE(delayed && holder.conn->Write(*delayed));
  // Write can return before the daemon has decoded the frame. Without this wait the other
  // connection might be served first and find the budget whole.
  for (int i = 0; i < 500 && daemon->decode_budget_left() > (1 << 20); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_LT(daemon->decode_budget_left(), std::uint64_t{1} << 20);
  // Another's request of 2 MiB, within its own bound, finds too little left;
  // its small ones are served.
  RawConnection other = RawConnect(daemon->socket_path());
  // 2 MiB does not fit into the less than 1 MiB left but does fit into the whole 4 MiB, so the
  // same frame is refused now and served at the end.
  const std::string two_mib = testing::FrameOf(testing::SharedTextRequest(1, "sim.id", 2 << 20, 1));
  Dict refused = Exchange(*other.conn, two_mib);
  EXPECT_EQ(StatusOf(refused), Value::Int64(api::InvalidParameter.value));
  ASSERT_TRUE(refused.contains("detail"));
  EXPECT_EQ(refused.at("detail").If<Dict>()->at("reason"), Value::Text("values beyond what the daemon can decode now"));
  Dict version = Exchange(*other.conn, testing::FrameOf(testing::SharedTextRequest(2, "build.version", 1, 1)));
  EXPECT_EQ(version.at("response"), Value::Text("5.10"));
  // Once the first is answered, the budget is back.
  auto answered = net::ReadMessage(*holder.conn);
  ASSERT_TRUE(answered) << answered.error().message();
  ASSERT_TRUE(BudgetComesBack(*daemon, o.decode_budget_bytes));
  EXPECT_EQ(StatusOf(Exchange(*other.conn, two_mib)), Value::UInt64(0));
}

}  // namespace
}  // namespace kv::kvdsim
