#include "net/kv/frame_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/kv/errors.h"
#include "net/kv/test_support.h"

namespace kv::net {
namespace {

using plist::Value;
using testing::Peer;

// A client end reading what the test's peer writes.
struct Stream {
  Peer peer;
  std::unique_ptr<TLSConn> client;

  Stream() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    peer.Accept(fds[1]);
    auto c = TLSConn::Handshake(fds[0], {});
    if (!c) throw std::runtime_error(c.error().message());
    client = std::move(*c);
    if (std::string e = peer.Connected(); !e.empty()) throw std::runtime_error(e);
  }

  // Writes the bytes from another thread, in pieces of the given sizes (the
  // last piece repeats), each piece a write, and so a TLS record, of its own.
  std::thread WriteInPieces(std::string bytes, std::vector<std::size_t> pieces) {
    return std::thread([this, bytes = std::move(bytes), pieces = std::move(pieces)] {
      std::size_t at = 0;
      for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t n = std::min(pieces[std::min(i, pieces.size() - 1)], bytes.size() - at);
        peer.WriteRaw(bytes.substr(at, n));
        at += n;
      }
    });
  }
};

Message Request(std::int64_t id, std::string text) {
  return Message{id, Value::FromDict({{"request", Value::Text(std::move(text))}}), false};
}

std::string Frames(const std::vector<Message>& messages) {
  std::string bytes;
  for (const Message& m : messages) bytes += m.Bytes().value();
  return bytes;
}

// Frames arrive whole, several to a record, or cut at every kind of place;
// each is read once, in order, with its contents, including a frame larger
// than a record between small ones.
TEST(FrameReaderTest, ReadsFramesHoweverTheyAreCut) {
  const std::vector<Message> messages = {Request(1, "build.version"), Request(2, std::string(200000, 'x')),
                                         Request(3, "scheduler.enabled"), Request(4, "")};
  const std::string bytes = Frames(messages);
  const std::size_t first = messages[0].Bytes()->size();
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
  };
  const Case cases[] = {
      {"all at once", {bytes.size()}},
      {"a byte at a time, then the rest", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, bytes.size()}},
      {"cut inside the first header", {5, bytes.size()}},
      {"cut after the first header", {headerLength, bytes.size()}},
      {"cut inside the first body", {first - 3, bytes.size()}},
      {"the first frame and part of the next", {first + 20, bytes.size()}},
      {"odd pieces", {7, 1000, 13, 5000, 16384, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    std::thread writer = s.WriteInPieces(bytes, c.pieces);
    FrameReader frames(*s.client);
    for (const Message& want : messages) {
      auto got = frames.Next();
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->ID, want.ID);
      EXPECT_EQ(plist::Literal(got->Contents), plist::Literal(want.Contents));
    }
    writer.join();
  }
}

// A frame announced longer than the limit fails on its header, before its
// body is read; a broken header fails with the header's error; a stream that
// ends inside a frame is the stream's end.
TEST(FrameReaderTest, Failures) {
  const std::string frame = Request(1, std::string(500, 'y')).Bytes().value();
  struct Case {
    const char* name;
    std::string bytes;
    std::int64_t limit;
    std::string error;
  };
  std::string bad_header = frame;
  bad_header[8] = 3;  // header size 3
  const Case cases[] = {
      {"over the limit", frame, 100, "frame length " + std::to_string(frame.size()) + " exceeds the limit of 100 bytes"},
      {"header size below the header", bad_header, kMaxFrameSize, ErrBadHeaderSize.message()},
      {"end inside the header", frame.substr(0, 9), kMaxFrameSize, "EOF"},
      {"end inside the body", frame.substr(0, frame.size() - 1), kMaxFrameSize, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream s;
    s.peer.WriteRaw(c.bytes);
    ASSERT_TRUE(s.peer.conn().Close());
    FrameReader frames(*s.client, c.limit);
    auto got = frames.Next();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.error);
  }
}

}  // namespace
}  // namespace kv::net
