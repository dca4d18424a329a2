#include "net/client/client.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "net/wire/errors.h"
#include "queue/select.h"
#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using namespace std::chrono_literals;
using plist::Dict;
using plist::Value;
using testing::AwaitTaker;
using testing::ContentsOf;
using testing::SendRequest;
using Connected = testing::ConnectedClient;

TEST(ClientTest, FirstMessagesGetIDsOneTwoThreeInOrder) {
  Connected c;
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&] { EXPECT_TRUE(SendRequest(*c.client, "build.version", Dict{}, nullptr)); });
  }
  std::vector<std::int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    auto m = c.peer.Read();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_FALSE(m->Reply);
    ids.push_back(m->ID);
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3})) << "IDs from 1, reaching the wire in ID order";

  // A message marked as a reply gets a new ID all the same.
  auto id = c.client->SendMessage(Message{77, Value::FromDict({}), true}, nullptr);
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, 4);
  auto m = c.peer.Read();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->ID, 4);
  EXPECT_TRUE(m->Reply);
}

TEST(ClientTest, RequestContentsWithAndWithoutParameters) {
  Connected c;
  struct Case {
    std::optional<Dict> parameters;
    bool has_key;
  };
  Dict some{{"enabled", Value::Bool(true)}};
  for (const Case& k : {Case{std::nullopt, false}, Case{Dict{}, true}, Case{some, true}}) {
    ASSERT_TRUE(SendRequest(*c.client, "scheduler.setenabled", k.parameters, nullptr));
    auto m = c.peer.Read();
    ASSERT_TRUE(m);
    const Dict& contents = ContentsOf(*m);
    EXPECT_EQ(contents.at("request"), Value::Text("scheduler.setenabled"));
    ASSERT_EQ(contents.contains("parameters"), k.has_key);
    if (k.has_key) {
      EXPECT_EQ(contents.at("parameters"), Value::FromDict(*k.parameters));
    }
    EXPECT_EQ(contents.size(), k.has_key ? 2u : 1u);
  }
}

TEST(ClientTest, ReplyToWaitingTakerIsHandedOverDirectly) {
  Connected c;
  ReplyQueue replies = NewReplyQueue();
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(SendRequest(*c.client, "build.revision", Dict{}, replies));
    auto m = c.peer.Read();
    ASSERT_TRUE(m);
    std::thread answer([&, id = m->ID] {
      AwaitTaker(*replies);
      c.peer.Reply(id, Value::UInt64(1042));
    });
    auto got = replies->Take(queue::Deadline::After(5s));
    answer.join();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->has_value());
    EXPECT_TRUE((*got)->Reply);
    EXPECT_EQ((*got)->ID, m->ID);
    EXPECT_EQ(ContentsOf(**got).at("response"), Value::UInt64(1042));
  }
  EXPECT_EQ(c.client->deferred_hand_overs(), 0u) << "no hand-over task while the taker waits";
}

TEST(ClientTest, ReplyWithNoTakerYetWaitsForIt) {
  Connected c;
  ReplyQueue replies = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "build.version", std::nullopt, replies));
  auto m = c.peer.Read();
  ASSERT_TRUE(m);
  c.peer.Reply(m->ID, Value::Text("5.10"));
  for (int i = 0; i < 5000 && c.client->deferred_hand_overs() == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(c.client->deferred_hand_overs(), 1u);
  auto got = replies->Take(queue::Deadline::After(5s));
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(ContentsOf(**got).at("response"), Value::Text("5.10"));
}

// Senders waiting through AwaitReply on several threads at once: whichever
// of them reads routes the others' replies, which the daemon sends in
// reverse order of the requests, and hands the reading on.
TEST(ClientTest, AwaitReplyOnSeveralThreadsGetsEachItsOwnReply) {
  Connected c;
  constexpr int kSenders = 4, kRounds = 25;
  std::thread daemon([&] {
    for (int round = 0; round < kRounds; ++round) {
      std::vector<Message> batch;
      for (int i = 0; i < kSenders; ++i) {
        auto m = c.peer.Read();
        if (!m) return;
        batch.push_back(*m);
      }
      for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
        c.peer.Reply(it->ID, ContentsOf(*it).at("request"));
      }
    }
  });
  std::vector<std::thread> senders;
  std::atomic<int> right{0};
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&, t] {
      ReplyQueue replies = NewReplyQueue();
      for (int round = 0; round < kRounds; ++round) {
        const std::string name = "sender" + std::to_string(t) + "." + std::to_string(round);
        if (!SendRequest(*c.client, name, std::nullopt, replies)) return;
        queue::Recv<Message> reply(*replies);
        auto which = c.client->AwaitReply(queue::Deadline::After(10s), replies, reply, reply);
        if (!which || *which != 0 || !reply.value) return;
        if (ContentsOf(*reply.value).at("response") == Value::Text(name)) right++;
      }
    });
  }
  for (auto& t : senders) t.join();
  daemon.join();
  EXPECT_EQ(right.load(), kSenders * kRounds);
}

// A sender reading its reply gives up at its deadline even with a frame
// half read; the next reader goes on from the bytes read so far.
TEST(ClientTest, AwaitReplyKeepsItsDeadlineInsideAFrame) {
  Connected c;
  ReplyQueue replies = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "build.version", std::nullopt, replies));
  auto m = c.peer.Read();
  ASSERT_TRUE(m);
  auto frame = Message{m->ID, Value::FromDict({{"response", Value::Text("5.10")}}), true}.Bytes();
  ASSERT_TRUE(frame);
  const std::size_t half = frame->size() / 2;
  c.peer.WriteRaw(frame->substr(0, half));

  queue::Recv<Message> early(*replies);
  auto which = c.client->AwaitReply(queue::Deadline::After(200ms), replies, early, early);
  ASSERT_FALSE(which);
  EXPECT_TRUE(which.error().Is(queue::DeadlineExceeded()));

  c.peer.WriteRaw(frame->substr(half));
  queue::Recv<Message> reply(*replies);
  which = c.client->AwaitReply(queue::Deadline::After(5s), replies, reply, reply);
  ASSERT_TRUE(which);
  ASSERT_TRUE(reply.value);
  EXPECT_EQ(reply.value->ID, m->ID);
  EXPECT_EQ(ContentsOf(*reply.value).at("response"), Value::Text("5.10"));
}

// A connection that fails ends the reading: a sender waiting through
// AwaitReply then sees the failure's own case, here an oversized frame.
TEST(ClientTest, AwaitReplyAfterReadingHasEnded) {
  Connected c;
  ReplyQueue replies = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "build.version", std::nullopt, replies));
  auto m = c.peer.Read();
  ASSERT_TRUE(m);
  // A header announcing a 1 GiB body, and no body.
  c.peer.WriteRaw(std::string{0, 0, 7, '\xd5', 1, 0, 0, 0, 17, 0, 0, 0, 0, 0x40, 0, 0, 0});
  queue::Recv<Message> reply(*replies);
  queue::Recv<kv::Error> oversized(c.client->Oversized());
  auto which = c.client->AwaitReply(queue::Deadline::After(5s), replies, reply, reply, oversized);
  ASSERT_TRUE(which);
  EXPECT_EQ(*which, 1u);
  ASSERT_TRUE(oversized.value);
  EXPECT_TRUE(oversized.value->Is(ErrFrameOverLimit));
}

// A sender that comes to wait after reading has ended, the failure offered
// to nobody, still gets the failure on its case on Error, not its deadline.
TEST(ClientTest, AwaitReplyAfterAFailureNobodyTook) {
  Connected c;
  ReplyQueue replies = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "build.version", std::nullopt, replies));
  ASSERT_TRUE(c.peer.Read());
  (void)c.peer.conn().Close();
  std::this_thread::sleep_for(200ms);  // the background reader meets the end
  queue::Recv<Message> reply(*replies);
  queue::Recv<kv::Error> failure(c.client->Error());
  auto which = c.client->AwaitReply(queue::Deadline::After(5s), replies, reply, reply, failure);
  ASSERT_TRUE(which) << which.error().message();
  EXPECT_EQ(*which, 1u);
  ASSERT_TRUE(failure.value);
  EXPECT_EQ(failure.value->message(), "EOF");
}

// A client whose background reader never takes the reading role back,
// once one exchange through AwaitReply has taken it from the reader (which
// may hold it from the start): from then on only senders waiting through
// AwaitReply read.
TEST(ClientTest, UnregisteredAndDuplicateRepliesAreDropped) {
  Connected c;
  ReplyQueue replies = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "a", Dict{}, replies));
  auto first = c.peer.Read();
  ASSERT_TRUE(first);
  c.peer.Reply(first->ID, Value::Text("first"));
  auto got = replies->Take(queue::Deadline::After(5s));
  ASSERT_TRUE(got && got->has_value());

  const std::size_t deferred = c.client->deferred_hand_overs();
  ASSERT_TRUE(SendRequest(*c.client, "b", Dict{}, replies));
  auto second = c.peer.Read();
  ASSERT_TRUE(second);
  // The strays arrive ahead of the answer, while its registration stands
  // and its taker waits.
  std::thread daemon([&] {
    AwaitTaker(*replies);
    c.peer.Reply(first->ID, Value::Text("duplicate"));
    c.peer.Reply(12345, Value::Text("stray"));
    c.peer.Reply(second->ID, Value::Text("second"));
  });
  got = replies->Take(queue::Deadline::After(5s));
  daemon.join();
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ(ContentsOf(**got).at("response"), Value::Text("second"));
  auto more = replies->Take(queue::Deadline::After(100ms));
  EXPECT_FALSE(more) << "nothing else is delivered";

  // A second reply to the same ID is dropped too.
  c.peer.Reply(second->ID, Value::Text("again"));
  more = replies->Take(queue::Deadline::After(100ms));
  EXPECT_FALSE(more);
  EXPECT_EQ(c.client->deferred_hand_overs(), deferred) << "dropped replies start no hand-over";
}

TEST(ClientTest, ObserverNoticesAndDaemonRequests) {
  Connected c;
  auto notice = [](Value parameters) {
    return Message{1, Value::FromDict({{"request", Value::Text("observer.observe")}, {"parameters", parameters}}),
                   false};
  };
  c.peer.Write(notice(Value::FromDict({{"variable", Value::Text("scheduler.enabled")}})));
  auto v = c.client->observer().Take(queue::Deadline::After(5s));
  ASSERT_TRUE(v && v->has_value());
  EXPECT_EQ(**v, "scheduler.enabled");

  Message converse{2, Value::FromDict({{"request", Value::Text("authenticator.converse")},
                                       {"parameters", Value::FromDict({{"items", Value::FromArray({})}})}}),
                   false};
  c.peer.Write(converse);
  auto r = c.client->request().Take(queue::Deadline::After(5s));
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ((*r)->ID, 2);
  EXPECT_EQ((*r)->Contents, converse.Contents);

  // Notices nobody takes are kept up to the limit, the oldest dropped, and
  // replies still flow meanwhile.
  for (std::size_t i = 0; i < Client::kPendingLimit + 5; ++i) {
    c.peer.Write(notice(Value::FromDict({{"variable", Value::Text("v" + std::to_string(i))}})));
  }
  ReplyQueue replies = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "build.version", Dict{}, replies));
  auto m = c.peer.Read();
  ASSERT_TRUE(m);
  c.peer.Reply(m->ID, Value::Text("5.10"));
  auto got = replies->Take(queue::Deadline::After(5s));
  ASSERT_TRUE(got && got->has_value()) << "routing of replies never waits for observers";
  EXPECT_EQ(c.client->observer().size(), Client::kPendingLimit);
  EXPECT_EQ(c.client->observer().TryTake(), "v5") << "the oldest were dropped";
}

TEST(ClientTest, MalformedDaemonRequestFailsTheConnection) {
  struct Case {
    const char* name;
    Value contents;
  };
  const Case cases[] = {
      {"contents not a dictionary", Value::Text("hello")},
      {"request not text", Value::FromDict({{"request", Value::UInt64(1)}})},
      {"observer without parameters", Value::FromDict({{"request", Value::Text("observer.observe")}})},
      {"observer variable not text",
       Value::FromDict({{"request", Value::Text("observer.observe")},
                        {"parameters", Value::FromDict({{"variable", Value::UInt64(3)}})}})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c;
    queue::Recv<kv::Error> failure(c.client->Error());
    std::thread daemon([&] {
      AwaitTaker(c.client->Error());
      c.peer.Write(Message{9, k.contents, false});
    });
    auto which = queue::Select(queue::Deadline::After(5s), failure);
    daemon.join();
    ASSERT_TRUE(which);
    ASSERT_TRUE(failure.value.has_value());
    EXPECT_EQ(*failure.value, ErrMalformedAuthReply);
    // The connection is closed: the peer reads the end of the stream.
    auto m = c.peer.Read();
    EXPECT_FALSE(m);
  }
}

TEST(ClientTest, DaemonClosingTheConnection) {
  Connected c;
  queue::Recv<kv::Error> failure(c.client->Error());
  std::thread closer([&] {
    AwaitTaker(c.client->Error());
    (void)c.peer.conn().Close();
  });
  auto which = queue::Select(queue::Deadline::After(5s), failure);
  closer.join();
  ASSERT_TRUE(which);
  ASSERT_TRUE(failure.value.has_value());
  EXPECT_EQ(failure.value->message(), "EOF");

  // The writer still takes the next message; no reply ever comes, and once
  // the writer has failed, sends fail at once.
  ReplyQueue replies = NewReplyQueue();
  bool failed = false;
  for (int i = 0; i < 200 && !failed; ++i) {
    auto r = SendRequest(*c.client, "build.version", Dict{}, replies);
    if (i == 0) {
      EXPECT_TRUE(r) << "the writer is still there to take the first message";
    }
    if (!r) {
      EXPECT_EQ(r.error().message(), "use of closed network connection");
      failed = true;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(replies->Take(queue::Deadline::After(50ms)));
}

// The bytes at an address of the process, read through /proc/self/mem, so
// that memory already freed can be looked at; none when it cannot be read.
std::optional<std::string> MemoryAt(const char* at, std::size_t n) {
  const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (mem < 0) return std::nullopt;
  std::string bytes(n, '\0');
  const ssize_t got = ::pread(mem, bytes.data(), n, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at)));
  ::close(mem);
  if (got != static_cast<ssize_t>(n)) return std::nullopt;
  return bytes;
}

TEST(ClientTest, SecretMessageIsWipedWhenTheConnectionHasAlreadyFailed) {
  Connected c;
  ASSERT_TRUE(c.client->Close());
  // The first send finds the stream closed; every later one fails at once.
  (void)SendRequest(*c.client, "build.version", Dict{}, nullptr);

  // The password sits past the first bytes of its buffer, which the
  // allocator may reuse once the buffer is freed.
  const std::string password = "an answer that must not stay in memory";
  std::string text;
  text.reserve(255);
  text.append(64, '-');
  text.append(password);
  const char* at = text.data();
  Dict answer;
  answer.emplace("message", Value::Text(std::move(text)));
  Message m{0, Value::FromDict(std::move(answer)), false};
  m.Secret = true;
  ASSERT_EQ(ContentsOf(m).at("message").If<std::string>()->data(), at) << "the text was moved, not copied";

  auto sent = c.client->SendMessage(std::move(m), nullptr);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "use of closed network connection");
  auto left = MemoryAt(at + 64, password.size());
  ASSERT_TRUE(left.has_value());
  EXPECT_NE(*left, password) << "the answer is wiped before its buffer is freed";
}

TEST(ClientTest, CloseEndsTheConnection) {
  Connected c;
  ASSERT_TRUE(c.client->Close());
  auto again = c.client->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "use of closed network connection");
  EXPECT_FALSE(c.peer.Read()) << "the peer sees the end of the stream";
}

TEST(ClientTest, OversizedFrameFailsBeforeItsBody) {
  Connected c;
  queue::Recv<kv::Error> failure(c.client->Error());
  std::thread daemon([&] {
    AwaitTaker(c.client->Error());
    // A header announcing a 1 GiB body, and no body.
    std::string header = {0, 0, 7, '\xd5', 1, 0, 0, 0, 17, 0, 0, 0, 0, 0x40, 0, 0, 0};
    c.peer.WriteRaw(header);
  });
  auto which = queue::Select(queue::Deadline::After(5s), failure);
  daemon.join();
  ASSERT_TRUE(which);
  ASSERT_TRUE(failure.value.has_value());
  EXPECT_EQ(failure.value->message(), "frame length 1073741841 exceeds the limit of 16777216 bytes");
}

TEST(ClientTest, UndecodableBodyFailsTheConnection) {
  Connected c;
  queue::Recv<kv::Error> failure(c.client->Error());
  std::thread daemon([&] {
    AwaitTaker(c.client->Error());
    std::string body = "bplist00\xff\xff";
    std::string header = {0, 0, 7, '\xd5', 1, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(body.size())};
    c.peer.WriteRaw(header + body);
  });
  auto which = queue::Select(queue::Deadline::After(5s), failure);
  daemon.join();
  ASSERT_TRUE(which);
  ASSERT_TRUE(failure.value.has_value());
  EXPECT_FALSE(failure.value->message().empty());
}

// Many senders on one client against an echoing peer: every reply reaches
// its own sender.
TEST(ClientTest, ConcurrentSendersGetTheirOwnReplies) {
  Connected c;
  constexpr int kSenders = 4;
  constexpr int kEach = 300;
  std::thread daemon([&] {
    for (int i = 0; i < kSenders * kEach; ++i) {
      auto m = c.peer.Read();
      if (!m) return;
      const Dict& contents = ContentsOf(*m);
      c.peer.Reply(m->ID, contents.at("parameters"));
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      ReplyQueue replies = NewReplyQueue();
      for (int i = 0; i < kEach; ++i) {
        Dict p{{"sender", Value::UInt64(static_cast<std::uint64_t>(s))},
               {"i", Value::UInt64(static_cast<std::uint64_t>(i))}};
        ASSERT_TRUE(SendRequest(*c.client, "echo", p, replies));
        auto got = replies->Take(queue::Deadline::After(10s));
        ASSERT_TRUE(got && got->has_value());
        EXPECT_EQ(ContentsOf(**got).at("response"), Value::FromDict(p));
      }
    });
  }
  for (auto& t : senders) t.join();
  daemon.join();
}

}  // namespace
}  // namespace kv::net
