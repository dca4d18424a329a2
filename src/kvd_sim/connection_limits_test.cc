// The limits that keep one client from holding the daemon's connections:
// the whole handshake's deadline, the idle limit, the share of one peer and
// the time limit on writes. Each is shortened through Options, so that the
// tests wait it out in a moment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/request.h"
#include "kvd_sim/daemon.h"
#include "net/wire/message.h"
#include "queue/deadline.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plist::Dict;
using plist::Value;

class ConnectionLimitsTest : public kv::testing::KvdSimTest {
 protected:
  static int ConnectUnix(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect " + path);
    return fd;
  }

  // A TCP socket from the loopback address `from` to the daemon's "host:port".
  static int ConnectTCP(const std::string& from, const std::string& to) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) throw std::runtime_error("bind " + from);
    const auto colon = to.rfind(':');
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(std::stoi(to.substr(colon + 1))));
    ::inet_pton(AF_INET, to.substr(0, colon).c_str(), &remote.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) throw std::runtime_error("connect");
    return fd;
  }

  // Whether the daemon closes the socket within `within`; bytes it sends
  // before are passed over.
  static bool Closes(int fd, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    char buf[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) != 1) return false;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
  }

  static void ExpectServed(const std::string& address) {
    auto client = Connect(address);
    EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
  }

  static std::string RequestFrame(std::int64_t id, const std::string& name, Dict parameters = {}) {
    auto frame = net::Message{id, api::RequestRecord(name, std::move(parameters)), false}.Bytes();
    if (!frame) throw std::runtime_error(frame.error().message());
    return *frame;
  }
};

TEST_F(ConnectionLimitsTest, AHandshakeSentByteByByteEndsAtItsDeadline) {
  Options options;
  options.handshake_time_limit = 300ms;
  auto daemon = StartDaemon(options);
  int slow = ConnectUnix(daemon->socket_path());
  // The header of a handshake record of 512 bytes, then one byte each 20 ms:
  // no read waits long, and the whole would take over 10 s.
  const unsigned char header[] = {0x16, 0x03, 0x01, 0x02, 0x00};
  ASSERT_EQ(::send(slow, header, sizeof header, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof header));
  const auto start = Clock::now();
  bool closed = false;
  for (int i = 0; i < 500 && !closed; ++i) {
    const char zero = 0;
    if (::send(slow, &zero, 1, MSG_NOSIGNAL) != 1) break;
    pollfd p{slow, POLLIN, 0};
    closed = ::poll(&p, 1, 20) == 1;
    if (i == 5) ExpectServed(daemon->socket_path());  // another client meanwhile
  }
  const auto waited = Clock::now() - start;
  EXPECT_TRUE(closed || Closes(slow, 100ms));
  EXPECT_GE(waited, 250ms) << "not before its limit";
  EXPECT_LT(waited, 5s) << "the limit is on the whole handshake, not on each read";
  ::close(slow);
  ExpectServed(daemon->socket_path());
}

TEST_F(ConnectionLimitsTest, ConnectionsThatDoNotAuthenticateAreClosedWhenIdle) {
  struct Case {
    const char* name;
    std::vector<std::string> protect;
    bool chatty;  // sends build.version each 100 ms
    bool closed;  // within 1.5 s
  };
  const Case cases[] = {
      {"silent, unprotected", {}, false, true},
      {"chatty, unprotected", {}, true, false},
      {"silent, protected", {"all"}, false, true},
      // Unprotected requests do not keep a connection of a protecting
      // daemon open: only authenticating does.
      {"chatty, protected", {"all"}, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Options options;
    options.auth.methods = {"certificate"};
    options.auth.protect = k.protect;
    options.session_limits.idle = 400ms;
    auto daemon = StartDaemon(options);
    RawConnection raw = RawConnect(daemon->socket_path());
    const auto start = Clock::now();
    bool closed = false;
    std::int64_t id = 0;
    while (!closed && Clock::now() - start < 1500ms) {
      // A write that fails finds the connection closed, as a failed read does.
      if (k.chatty && !raw.conn->Write(RequestFrame(++id, "build.version"))) {
        closed = true;
        break;
      }
      pollfd p{raw.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) == 1) {
        char buf[4096];
        closed = !raw.conn->Read(buf, sizeof buf);
      }
    }
    EXPECT_EQ(closed, k.closed);
    if (k.closed) {
      EXPECT_GE(Clock::now() - start, 300ms) << "not before the limit";
    }
    ExpectServed(daemon->socket_path());
  }
}

TEST_F(ConnectionLimitsTest, OnePeerHoldsAtMostItsShareOfTheConnections) {
  Options options{.tcp_address = "127.0.0.1:0"};
  options.connections_per_peer = 4;
  auto daemon = StartDaemon(options);
  // Sockets that sit in the handshake hold their slots.
  std::vector<int> held;
  for (int i = 0; i < 4; ++i) held.push_back(ConnectTCP("127.0.0.1", daemon->tcp_address()));
  for (int i = 0; i < 300 && daemon->connections() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(daemon->connections(), 4);
  int beyond = ConnectTCP("127.0.0.1", daemon->tcp_address());
  EXPECT_TRUE(Closes(beyond, 5000ms)) << "the peer's fifth is closed at once";
  ::close(beyond);
  // Another address is a peer of its own.
  int other = ConnectTCP("127.0.0.2", daemon->tcp_address());
  auto conn = net::Handshake(other, {});
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE((*conn)->Write(RequestFrame(1, "build.version")));
  auto reply = net::ReadMessage(**conn);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->Contents.If<Dict>()->at("response"), Value::Text("5.10"));
  // Once the peer's own go, it is served again.
  for (int fd : held) ::close(fd);
  std::this_thread::sleep_for(100ms);
  ExpectServed(daemon->tcp_address());
}

TEST_F(ConnectionLimitsTest, AClientThatStopsReadingIsClosedAtTheWriteLimit) {
  Options options;
  options.session_limits.write = 300ms;
  auto daemon = StartDaemon(options);
  RawConnection raw = RawConnect(daemon->socket_path());
  // Replies of 1 MiB each, far more than the socket holds, never read.
  const Dict big{{"response", Value::Text(std::string(1 << 20, 'r'))}};
  for (int i = 0; i < 8; ++i) {
    if (!raw.conn->Write(RequestFrame(i + 1, "sim.reply", big), Clock::now() + 2s)) break;
  }
  std::this_thread::sleep_for(800ms);
  ExpectServed(daemon->socket_path());
  // What was written before the daemon gave up is read, then the end of
  // the stream, before all the replies.
  char buf[1 << 16];
  std::size_t got = 0;
  Result<std::size_t> n;
  while ((n = raw.conn->Read(buf, sizeof buf, Clock::now() + 2s, -1))) got += *n;
  EXPECT_FALSE(n.error().Is(queue::DeadlineExceeded())) << "the daemon closed the connection";
  EXPECT_LT(got, std::size_t{8} << 20);
}

}  // namespace
}  // namespace kv::kvdsim
