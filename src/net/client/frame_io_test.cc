/*
 * Feeds chosen bytes through a real TLS connection and checks what the frame readers make of them:
 * a frame that arrives in two parts, headers that must be refused, and a message too big for the
 * decoder's limits. Each connection comes from a Connected, whose handshake a test must assert
 * before it uses conn().
 */
#include "net/client/frame_io.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "net/wire/errors.h"
#include "net/wire/frame_header.h"
#include "queue/deadline.h"
#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using namespace std::chrono_literals;

// Builds a bare header. message_size counts the body alone, so the frame's total is that plus the
// header's length.
std::string Header(std::uint64_t message_size, std::uint32_t header_size = headerLength) {
  std::string header;
  AppendHeader(header, {.HeaderSize = header_size, .MessageSize = message_size});
  return header;
}

// The order of the members matters: shaken is initialised by a handshake with peer, which must
// exist by then.
struct Connected {
  testing::Peer peer;
  testing::Handshaken shaken = testing::Shake(peer, {});
  TLSStream& conn() { return **shaken.client; }
};

TEST(FrameIO, AFrameReadInPartsGoesOnWhereItStopped) {
  Connected c;
  ASSERT_TRUE(c.shaken.client) << c.shaken.client.error().message();
  Message m{7, plist::Value::Text("hello"), true};
  auto whole = m.Bytes();
  ASSERT_TRUE(whole);
  // The header and a part of the body, then nothing: the read gives up at
  // its deadline and keeps what it has.
  c.peer.WriteRaw(whole->substr(0, headerLength + 3));
  std::string frame;
  // The 50 ms only have to outlast the delivery of bytes already written; no more come, so the
  // read is bound to run into its deadline.
  auto first = ContinueFrame(c.conn(), frame, std::chrono::steady_clock::now() + 50ms, -1);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().Is(queue::DeadlineExceeded())) << first.error().message();
  EXPECT_EQ(frame, whole->substr(0, headerLength + 3));
  c.peer.WriteRaw(whole->substr(headerLength + 3));
  // The same buffer goes back in, and only the missing bytes are read. Had the first call lost or
  // padded any, the comparison with the whole frame would fail.
  ASSERT_TRUE(ContinueFrame(c.conn(), frame, std::chrono::steady_clock::now() + 5s, -1));
  EXPECT_EQ(frame, *whole);
  auto read = NewMessageBytes(frame);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->ID, 7);
}

// A header alone decides: a frame that is too long or whose length cannot
// hold its header fails before any of its body is read.
TEST(FrameIO, HeaderFailures) {
  // In the first row the body alone is exactly kMaxFrameBytes, so the header's own length is what
  // takes the frame over. The second announces 2^40 bytes of body, and its error must still show
  // the full number.
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"over the limit", Header(static_cast<std::uint64_t>(kMaxFrameBytes)),
       "frame length " + std::to_string(kMaxFrameBytes + headerLength) + " exceeds the limit of " +
           std::to_string(kMaxFrameBytes) + " bytes"},
      {"beyond a signed 32-bit count", Header(std::uint64_t{1} << 40),
       "frame length " + std::to_string((std::uint64_t{1} << 40) + headerLength) + " exceeds the limit of " +
           std::to_string(kMaxFrameBytes) + " bytes"},
      {"header size below the header", Header(1, headerLength - 1) + "x", "invalid frame header size"},
  };
  for (const auto& k : cases) {
    // A fresh connection for each row, since a refused frame leaves the stream at no known frame
    // boundary.
    Connected c;
    ASSERT_TRUE(c.shaken.client) << c.shaken.client.error().message();
    c.peer.WriteRaw(k.bytes);
    auto frame = ReadFrame(c.conn());
    ASSERT_FALSE(frame) << k.name;
    EXPECT_EQ(frame.error().message(), k.message) << k.name;
  }
}

TEST(FrameIO, ReadMessageDecodesWithinItsLimits) {
  Connected c;
  ASSERT_TRUE(c.shaken.client) << c.shaken.client.error().message();
  c.peer.Write(Message{3, plist::Value::Text(std::string(100, 'x')), false});
  c.peer.Write(Message{4, plist::Value::Text(std::string(100, 'x')), false});
  auto fits = ReadMessage(c.conn());
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->ID, 3);
  // Both messages carry the same 100 characters, so only the limit of 50 can make this read fail
  // where the first, under the default limits, succeeded.
  auto over = ReadMessage(c.conn(), FrameLimits{.max_value_bytes = 50});
  EXPECT_FALSE(over);
}

}  // namespace
}  // namespace kv::net
