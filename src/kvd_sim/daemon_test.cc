/*
 * Runs real daemons inside the test process, on a socket in a temporary folder or on loopback TCP,
 * and checks how they start, whom they accept and how they stop. Most tests connect with the real
 * client and use one simple request as proof that the daemon serves; others use bare sockets to
 * leave a stale file or to stall a handshake. Destroying the daemon's pointer stops it, so scopes
 * and reset() decide when that happens.
 */
#include "kvd_sim/daemon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/client/client.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using namespace std::chrono_literals;
using plist::Dict;
using plist::Value;

class DaemonTest : public kv::testing::KvdSimTest {};

TEST_F(DaemonTest, TCPOnLoopbackOnly) {
  auto daemon = StartDaemon(Options{.tcp_address = "127.0.0.1:0"});
  ASSERT_TRUE(daemon->tcp_address().starts_with("127.0.0.1:"));
  // Port 0 asks for a free port, and the address reported must name the one actually bound.
  EXPECT_NE(daemon->tcp_address(), "127.0.0.1:0");
  auto client = Connect(daemon->tcp_address());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));

  // A wildcard in IPv4 and IPv6, an outside address, a host name other than localhost, and a
  // loopback address without a port.
  for (const char* address : {"0.0.0.0:0", "192.0.2.1:0", "[::]:0", "example.com:0", "127.0.0.1"}) {
    auto d = Daemon::Start(Options{.tcp_address = address});
    EXPECT_FALSE(d) << address;
  }
}

TEST_F(DaemonTest, SocketFile) {
  const std::string path = dir_.Path("kvd");
  {
    auto daemon = StartDaemon();
    EXPECT_TRUE(std::filesystem::is_socket(path));
    // Exactly mode 0600: other users can neither read nor write the socket.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The first daemon still listens here; the inner scope then ends it, which must remove the
    // file.
    EXPECT_FALSE(Daemon::Start(Options{.socket_path = path})) << "a live socket is not taken over";
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "removed at stop";

  // A socket file left behind by a daemon that is gone is replaced.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  // Binding creates the file and closing the descriptor does not remove it, which leaves just what
  // a killed daemon would.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  // The daemon is a temporary and stops again at the end of this statement.
  EXPECT_TRUE(StartDaemon(Options{.socket_path = path}));

  // Anything else at the path is left alone.
  const std::string file = dir_.Path("file");
  // This stream is a temporary too, so the text is written and the file closed before the daemon
  // looks at it.
  std::ofstream(file) << "keep";
  EXPECT_FALSE(Daemon::Start(Options{.socket_path = file}));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(DaemonTest, ClientCertificateRequested) {
  auto daemon = StartDaemon(Options{.client_certificate = net::ClientCertificateMode::kRequest});
  testing::Identity id = testing::NewIdentity("kvctl test");
  int calls = 0;
  auto client = Connect(daemon->socket_path(), [&](const net::CertificateRequest& request) {
    calls++;
    return Presenting(id)(request);
  });
  Value response = Ask(*client, "sim.peer").at("response");
  ASSERT_TRUE(response.Is<Dict>());
  const Dict& peer = *response.If<Dict>();
  // The callback ran once, for the one handshake of this connection.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(peer.at("certificate"), Value::Bool(true));
  EXPECT_EQ(peer.at("subject"), Value::Text("/CN=kvctl test"));

  // Without a callback no certificate is presented; kRequest asks for one but still lets the
  // client in.
  auto anonymous = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*anonymous, "sim.peer").at("response").If<Dict>()->at("certificate"), Value::Bool(false));
}

TEST_F(DaemonTest, SelfSignedCertificateMadeAtStart) {
  // Calls Daemon::Start directly with no certificate, key or identity file, so that the branch
  // making a fresh identity is the one taken.
  auto daemon = Daemon::Start(Options{.socket_path = dir_.Path("kvd")});
  ASSERT_TRUE(daemon) << daemon.error().message();
  auto client = Connect((*daemon)->socket_path());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
}

TEST_F(DaemonTest, GivenCertificate) {
  testing::Identity id = testing::NewIdentity("kvd given");
  dir_.Put("cert.pem", testing::CertificatePEM(id.certificate.get()));
  dir_.Put("key.pem", testing::KeyPEM(id.key.get()));
  auto daemon = StartDaemon(Options{.socket_path = dir_.Path("kvd"), .certificate_file = dir_.Path("cert.pem"),
                                    .key_file = dir_.Path("key.pem")});
  auto client = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
  // A certificate without its key is refused before the daemon listens.
  EXPECT_FALSE(
      Daemon::Start(Options{.socket_path = dir_.Path("other"), .certificate_file = dir_.Path("cert.pem")}));
}

TEST_F(DaemonTest, StopsWithConnectionsOpenAndRequestsPending) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  auto replies = net::NewReplyQueue();
  // The reply is due after 60 s, so it is still pending when the daemon is stopped.
  ASSERT_TRUE(testing::SendRequest(*client, "sim.delay", Dict{{"milliseconds", Value::Int32(60000)}}, replies));
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  daemon.reset();
  // Far less than the 60 s delay: stopping must cut the pending request short, not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(DaemonTest, StalledHandshakesAndConnectionsBeyondTheLimitAreClosed) {
  // The handshake's limit shortened from 10 seconds, so that the test waits
  // it out in a moment.
  Options options{.socket_path = dir_.Path("kvd")};
  options.handshake_time_limit = 300ms;
  auto daemon = StartDaemon(options);
  // Sockets that never start a handshake: the first ones are served (and
  // given up on after the handshake's time limit), those beyond the limit
  // closed at once.
  std::vector<int> idle;
  const auto first_connected = std::chrono::steady_clock::now();
  // 70 connections from one user are more than a peer may hold open by default (16).
  for (int i = 0; i < 70; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", daemon->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  // Waits up to 3 s (300 times 10 ms). The count covers accepted connections, including those
  // closed at once, so it reaches 70.
  for (int i = 0; i < 300 && daemon->connections() < 70; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(daemon->connections(), 70);
  char byte;
  // A result of 0 is the end of the stream: the daemon closed the socket without sending a byte.
  EXPECT_EQ(::recv(idle.back(), &byte, 1, 0), 0) << "the last one was closed";
  // The stalled handshakes end within their time limit; then new clients
  // are served again.
  pollfd first{idle.front(), POLLIN, 0};
  // The daemon's close also makes the socket readable, so this returns 1 once the first handshake
  // is given up.
  EXPECT_EQ(::poll(&first, 1, 15000), 1);
  // Allows 50 ms of slack below the 300 ms limit.
  EXPECT_GE(std::chrono::steady_clock::now() - first_connected, 250ms) << "not before its limit";
  for (int fd : idle) ::close(fd);
  // Gives the daemon a moment to notice the closed sockets and free their places before the new
  // client connects.
  std::this_thread::sleep_for(100ms);
  auto client = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
}

}  // namespace
}  // namespace kv::kvdsim
