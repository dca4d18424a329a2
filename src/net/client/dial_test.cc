#include "net/client/dial.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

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
  const kv::testing::TempDir dir_{"kv-dial-"};
};

// Accepts one connection on a listening socket and serves TLS on it.
int Listen(int family, const std::string& path, int* port) {
  if (family == AF_UNIX) return ListenUnix(path, 4).value_or(-1);
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    std::thread accept([&, listener = listener] { peer.Accept(::accept(listener, nullptr, nullptr)); });
    auto client = Dial(address, {});
    accept.join();
    ASSERT_TRUE(client) << client.error().message();
    ASSERT_EQ(peer.Connected(), "");
    EXPECT_EQ((*client)->tls_version(), "TLSv1.3");
    ReplyQueue replies = NewReplyQueue();
    ASSERT_TRUE(SendRequest(**client, "build.version", Dict{}, replies));
    auto m = peer.Read();
    ASSERT_TRUE(m);
    peer.Reply(m->ID, Value::Text("5.10"));
    auto got = replies->Take(queue::Deadline::After(5s));
    ASSERT_TRUE(got && got->has_value());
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
  const Case cases[] = {
      {"", "dial unix /var/tmp/kelvane/kvd: "},
      {dir_.Path("missing"), "dial unix " + dir_.Path("missing") + ": connect: No such file or directory"},
      {"/" + std::string(200, 'x'), "dial unix /" + std::string(200, 'x') + ": path too long"},
      {"127.0.0.1", "dial tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"[::1]", "dial tcp [::1]: address [::1]: missing port in address"},
      {"a:b:c", "dial tcp a:b:c: address a:b:c: too many colons in address"},
  };
  for (const Case& k : cases) {
    if (k.address.empty() && std::filesystem::exists(kDefaultSocket)) continue;
    auto c = Dial(k.address, {});
    ASSERT_FALSE(c) << k.address;
    EXPECT_TRUE(c.error().message().starts_with(k.error_start)) << c.error().message();
  }
}

}  // namespace
}  // namespace kv::net
