/*
 * Passes a byte between a listening and a connected socket, then checks the failures: a path
 * already bound, one too long and one that does not exist. The sockets are real, with the first
 * test's path inside a temporary directory. Error texts are compared whole, so they depend on the
 * system's wording of errno values.
 */
#include "net/address/unix_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace kv::net {
namespace {

TEST(UnixSocketTest, ListenThenConnect) {
  const kv::testing::TempDir dir("kv-unix-");
  const std::string path = dir.Path("sock");
  auto listener = ListenUnix(path, 1);
  ASSERT_TRUE(listener) << listener.error().message();
  // The connection waits in the listener's backlog, so connecting before accept does not block
  // this single thread.
  auto client = ConnectUnix(path);
  ASSERT_TRUE(client) << client.error().message();
  const int server = ::accept(*listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  ASSERT_EQ(::write(*client, "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read(server, &byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  // Closing the listener does not remove its socket file, so the second bind to the path fails.
  for (int fd : {server, *client, *listener}) ::close(fd);

  // The path is taken now.
  auto again = ListenUnix(path, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "listen: Address already in use");
}

TEST(UnixSocketTest, Failures) {
  // As long as sun_path itself, leaving no byte for the terminating zero; one character fewer is
  // the longest path accepted.
  const std::string too_long(sizeof(sockaddr_un{}.sun_path), 'x');
  const std::string fits(sizeof(sockaddr_un{}.sun_path) - 1, 'x');
  EXPECT_TRUE(UnixSocketAddress(fits));
  EXPECT_TRUE(UnixSocketAddress(too_long).error().Is(ErrUnixPathTooLong));
  EXPECT_TRUE(ConnectUnix(too_long).error().Is(ErrUnixPathTooLong));
  EXPECT_TRUE(ListenUnix(too_long, 1).error().Is(ErrUnixPathTooLong));
  EXPECT_EQ(ErrUnixPathTooLong.message(), "path too long for a Unix-domain socket");
  EXPECT_EQ(ConnectUnix("/nonexistent/kv/sock").error().message(), "connect: No such file or directory");
}

}  // namespace
}  // namespace kv::net
