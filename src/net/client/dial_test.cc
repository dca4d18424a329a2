/*
 * Runs the dial functions against real listeners on a temporary Unix-domain path and on loopback
 * TCP. The tests cover a full request and reply over both transports, the error text for addresses
 * that cannot be dialled, and the two time limits. Since Dial returns only after the handshake or
 * a failure, a test that needs the other end to accept does so on a second thread and joins it
 * before looking at the results.
 */
#include "net/client/dial.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/address/unix_socket.h"
#include "testing/temp_dir.h"
#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using namespace std::chrono_literals;
using plist::Dict;
using plist::Value;
using testing::Peer;
using testing::SendRequest;

// Dialling by address.
class DialTest : public ::testing::Test {
 protected:
  // Each test gets its own directory, so the socket paths of different tests do not collide.
  const kv::testing::TempDir dir_{"kv-dial-"};
};

// Accepts one connection on a listening socket and serves TLS on it.
int Listen(int family, const std::string& path, int* port) {
  // Returns a listening descriptor, or -1 when it cannot be set up; accepting is left to the
  // tests. The Unix branch does not touch port, so null is fine there.
  if (family == AF_UNIX) return ListenUnix(path, 4).value_or(-1);
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, which lets the kernel choose a free one; getsockname then reads back
  // which it was, for the caller to dial.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  ::listen(fd, 4);
  return fd;
}

TEST_F(DialTest, UnixSocketAndTCPBothSpeakTLS) {
  std::string path = dir_.Path("kvd");
  int port = 0;
  int unix_listener = Listen(AF_UNIX, path, nullptr);
  int tcp_listener = Listen(AF_INET, "", &port);
  ASSERT_GE(unix_listener, 0);
  ASSERT_GE(tcp_listener, 0);
  for (auto [listener, address] : {std::pair{unix_listener, path},
                                   std::pair{tcp_listener, "127.0.0.1:" + std::to_string(port)}}) {
    SCOPED_TRACE(address);
    Peer peer;
    // The peer's half of the handshake has to run while Dial waits for it; on one thread the two
    // would block each other.
    std::thread accept([&, listener = listener] { peer.Accept(::accept(listener, nullptr, nullptr)); });
    auto client = Dial(address, {});
    // Joined before the first assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable ends the process.
    accept.join();
    ASSERT_TRUE(client) << client.error().message();
    ASSERT_EQ(peer.Connected(), "");
    EXPECT_EQ((*client)->tls_version(), "TLSv1.3");
    ReplyQueue replies = NewReplyQueue();
    ASSERT_TRUE(SendRequest(**client, "build.version", Dict{}, replies));
    auto m = peer.Read();
    ASSERT_TRUE(m);
    // The reply carries the ID of the request just read, which is how the client finds the queue
    // it belongs to.
    peer.Reply(m->ID, Value::Text("5.10"));
    auto got = replies->Take(queue::Deadline::After(5s));
    ASSERT_TRUE(got && got->has_value());
    // Ends the client while the reply queue and the peer are still in scope; left to the end of
    // the block, the queue handle would go first.
    client->reset();
  }
  ::close(unix_listener);
  ::close(tcp_listener);
}

TEST_F(DialTest, AddressChoiceAndDialErrors) {
  struct Case {
    std::string address;
    std::string error_start;
  };
  // The second and third rows fail on the Unix side: no such file, and a path of 201 characters,
  // more than a Unix socket address can hold. The last three fail while host and port are split,
  // before any lookup: two have no port, and a:b:c has a second colon without brackets.
  const Case cases[] = {
      {"", "dial unix /var/tmp/kelvane/kvd: "},
      {dir_.Path("missing"), "dial unix " + dir_.Path("missing") + ": connect: No such file or directory"},
      {"/" + std::string(200, 'x'), "dial unix /" + std::string(200, 'x') + ": path too long"},
      {"127.0.0.1", "dial tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"[::1]", "dial tcp [::1]: address [::1]: missing port in address"},
      {"a:b:c", "dial tcp a:b:c: address a:b:c: too many colons in address"},
  };
  for (const Case& k : cases) {
    // With a daemon running on this machine the default socket may well accept the dial, so the
    // row is left out.
    if (k.address.empty() && std::filesystem::exists(kDefaultSocket)) continue;
    auto c = Dial(k.address, {});
    ASSERT_FALSE(c) << k.address;
    EXPECT_TRUE(c.error().message().starts_with(k.error_start)) << c.error().message();
  }
}

// Sets short dial limits for one test, and the default ones again after it.
class ShortDialTest : public DialTest {
 protected:
  void SetUp() override { SetDialTimeouts({.connect = 200ms, .handshake = 200ms}); }
  // The limits are global to the process, so they would otherwise carry over into later tests. An
  // empty DialTimeouts holds the defaults, and TearDown runs even after a failed assertion.
  void TearDown() override { SetDialTimeouts({}); }
};

TEST_F(ShortDialTest, AListenerThatNeverSpeaksTLSEndsTheHandshake) {
  std::string path = dir_.Path("kvd");
  int port = 0;
  int unix_listener = Listen(AF_UNIX, path, nullptr);
  int tcp_listener = Listen(AF_INET, "", &port);
  ASSERT_GE(unix_listener, 0);
  ASSERT_GE(tcp_listener, 0);
  for (auto [listener, address] : {std::pair{unix_listener, path},
                                   std::pair{tcp_listener, "127.0.0.1:" + std::to_string(port)}}) {
    SCOPED_TRACE(address);
    // Accepted, then never answered: the handshake is the only thing waiting.
    int accepted = -1;
    std::thread accept([&, listener = listener] { accepted = ::accept(listener, nullptr, nullptr); });
    const auto start = std::chrono::steady_clock::now();
    // Connecting succeeds on both transports, so only the handshake limit can end this call. Its
    // error has no dial prefix because NewClient returns it unchanged.
    auto client = Dial(address, {});
    const auto took = std::chrono::steady_clock::now() - start;
    accept.join();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().message(), "tls: no handshake within 200ms");
    // Generous for a slow machine, yet below the default of 5000 ms, so a dial that ignored the
    // shortened limit would fail here.
    EXPECT_LT(took, 3s);
    if (accepted >= 0) ::close(accepted);
  }
  ::close(unix_listener);
  ::close(tcp_listener);
}

TEST_F(ShortDialTest, ATCPConnectionNeverMadeEndsTheDial) {
  // A listener whose queue is full and that never accepts: the kernel
  // leaves further connection attempts unanswered.
  int port = 0;
  int listener = Listen(AF_INET, "", &port);
  ASSERT_GE(listener, 0);
  // Listening again on the same socket lowers its queue length from 4 to 0.
  ASSERT_EQ(::listen(listener, 0), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  std::vector<int> queued;
  for (int i = 0; i < 8; ++i) {
    // Non-blocking, so that the attempts the full queue leaves unanswered do not hold up the loop.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(fd);
  }
  // Gives the kernel time to fill the queue before the dial that has to find it full.
  std::this_thread::sleep_for(50ms);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const auto start = std::chrono::steady_clock::now();
  auto client = Dial(address, {});
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().message(), "dial tcp " + address + ": connect: no connection within 200ms");
  EXPECT_LT(took, 3s);
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace kv::net
