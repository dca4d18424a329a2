#include "net/client/client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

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

struct Leading : Connected {
  ReplyQueue replies = NewReplyQueue();

  Leading() {
    client->set_idle_take_over(1h);
    EXPECT_EQ(Exchange("build.version"), Value::Text("build.version"));
  }

  // Sends the request, lets the peer answer it (after the frames `first`)
  // before waiting, then waits through AwaitReply; the response, none on
  // failure.
  std::optional<Value> Exchange(const std::string& request, const std::vector<Message>& first = {}) {
    if (!SendRequest(*client, request, std::nullopt, replies)) return std::nullopt;
    auto m = peer.Read();
    if (!m) return std::nullopt;
    for (const Message& f : first) peer.Write(f);
    peer.Reply(m->ID, Value::Text(request));
    queue::Recv<Message> reply(*replies);
    auto which = client->AwaitReply(queue::Deadline::After(10s), replies, reply, reply);
    if (!which || !reply.value) return std::nullopt;
    return ContentsOf(*reply.value).at("response");
  }
};

Message Notice(const std::string& variable) {
  return Message{1,
                 Value::FromDict({{"request", Value::Text("observer.observe")},
                                  {"parameters", Value::FromDict({{"variable", Value::Text(variable)}})}}),
                 false};
}

// Waits until a reader has kept the notice that the peer sent.
void AwaitNotice(Client& client) {
  for (int i = 0; i < 5000 && client.observer().size() == 0; ++i) std::this_thread::sleep_for(1ms);
}

// One request in flight at a time: each reply is read by its own sender,
// and daemon requests and notices that come before it are routed on the
// way, kept for their takers as the background reader keeps them.
TEST(ClientTest, AwaitReplyReadsTheRepliesOnTheSendersThread) {
  Leading c;
  const std::size_t before = c.client->replies_read_by_sender();
  const std::size_t deferred = c.client->deferred_hand_overs();
  constexpr int kRounds = 20;
  for (int i = 0; i < kRounds; ++i) {
    const std::string request = "request" + std::to_string(i);
    EXPECT_EQ(c.Exchange(request), Value::Text(request));
  }
  EXPECT_EQ(c.client->replies_read_by_sender() - before, std::size_t{kRounds});
  EXPECT_EQ(c.client->deferred_hand_overs(), deferred);

  Message converse{7, Value::FromDict({{"request", Value::Text("authenticator.converse")}}), false};
  EXPECT_EQ(c.Exchange("build.version", {Notice("scheduler.enabled"), converse}), Value::Text("build.version"));
  EXPECT_EQ(c.client->replies_read_by_sender() - before, std::size_t{kRounds + 1});
  EXPECT_EQ(c.client->observer().TryTake(), "scheduler.enabled");
  auto request = c.client->request().TryTake();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->ID, 7);
}

// A sender reading for its reply whose deadline passes hands the reading
// on to the sender waiting beside it, which then reads its own reply.
TEST(ClientTest, AwaitReplyHandsTheReadingOnAtItsDeadline) {
  Leading c;
  std::thread first([&] {
    ASSERT_TRUE(SendRequest(*c.client, "first", std::nullopt, c.replies));
    queue::Recv<Message> reply(*c.replies);
    auto which = c.client->AwaitReply(queue::Deadline::After(2s), c.replies, reply, reply);
    ASSERT_FALSE(which);
    EXPECT_TRUE(which.error().Is(queue::DeadlineExceeded()));
  });
  EXPECT_TRUE(c.peer.Read());
  // The notice is read by the first sender, which therefore reads.
  c.peer.Write(Notice("scheduler.enabled"));
  AwaitNotice(*c.client);
  EXPECT_EQ(c.client->observer().size(), 1u);

  const std::size_t before = c.client->replies_read_by_sender();
  ReplyQueue replies = NewReplyQueue();
  EXPECT_TRUE(SendRequest(*c.client, "second", std::nullopt, replies));
  std::optional<Message> got;
  std::thread second([&] {
    queue::Recv<Message> reply(*replies);
    auto which = c.client->AwaitReply(queue::Deadline::After(30s), replies, reply, reply);
    if (which && reply.value) got = std::move(reply.value);
  });
  auto m = c.peer.Read();
  EXPECT_TRUE(m);
  first.join();
  if (m) c.peer.Reply(m->ID, Value::Text("5.10"));
  second.join();
  ASSERT_TRUE(got) << "the reply came while nobody read";
  EXPECT_EQ(ContentsOf(*got).at("response"), Value::Text("5.10"));
  EXPECT_EQ(c.client->replies_read_by_sender(), before + 1);
}

// A sender reading routes the reply of a sender not yet waiting to a
// hand-over thread; that sender then gets it from there, and reads its next
// reply itself however soon it waits again.
TEST(ClientTest, AwaitReplyAfterAHandOver) {
  Leading c;
  ReplyQueue replies = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "later", std::nullopt, replies));
  const std::size_t deferred = c.client->deferred_hand_overs();
  auto later = c.peer.Read();
  ASSERT_TRUE(later);
  std::optional<Message> now;
  std::thread reading([&] {
    if (!SendRequest(*c.client, "now", std::nullopt, c.replies)) return;
    queue::Recv<Message> reply(*c.replies);
    auto which = c.client->AwaitReply(queue::Deadline::After(10s), c.replies, reply, reply);
    if (which && reply.value) now = std::move(reply.value);
  });
  auto now_request = c.peer.Read();
  EXPECT_TRUE(now_request);
  c.peer.Reply(later->ID, Value::Text("later"));
  if (now_request) c.peer.Reply(now_request->ID, Value::Text("now"));
  reading.join();
  ASSERT_TRUE(now);
  EXPECT_EQ(ContentsOf(*now).at("response"), Value::Text("now"));
  EXPECT_EQ(c.client->deferred_hand_overs(), deferred + 1);

  for (const char* request : {"later", "again"}) {
    SCOPED_TRACE(request);
    if (std::string(request) == "again") {
      ASSERT_TRUE(SendRequest(*c.client, request, std::nullopt, replies));
      auto m = c.peer.Read();
      ASSERT_TRUE(m);
      c.peer.Reply(m->ID, Value::Text(request));
    }
    queue::Recv<Message> reply(*replies);
    auto which = c.client->AwaitReply(queue::Deadline::After(10s), replies, reply, reply);
    ASSERT_TRUE(which) << which.error().message();
    ASSERT_TRUE(reply.value);
    EXPECT_EQ(ContentsOf(*reply.value).at("response"), Value::Text(request));
  }
}

// A failure of the connection while a sender reads for its reply reaches
// that sender's case on Error, as it reaches a sender waiting there.
TEST(ClientTest, AwaitReplyLearnsOfAFailureWhileItReads) {
  struct Case {
    const char* name;
    std::function<void(Leading&)> fail;
    const char* message;
  };
  const Case cases[] = {
      {"the daemon closes", [](Leading& c) { (void)c.peer.conn().Close(); }, "EOF"},
      {"the client is closed", [](Leading& c) { EXPECT_TRUE(c.client->Close()); },
       "use of closed network connection"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Leading c;
    Result<std::size_t> which = Fail("not run");
    queue::Recv<Message> reply(*c.replies);
    queue::Recv<kv::Error> failure(c.client->Error());
    std::thread sender([&] {
      if (!SendRequest(*c.client, "build.version", std::nullopt, c.replies)) return;
      which = c.client->AwaitReply(queue::Deadline::After(30s), c.replies, reply, reply, failure);
    });
    EXPECT_TRUE(c.peer.Read());
    c.peer.Write(Notice("scheduler.enabled"));
    AwaitNotice(*c.client);
    k.fail(c);
    sender.join();
    ASSERT_TRUE(which) << which.error().message();
    EXPECT_EQ(*which, 1u);
    ASSERT_TRUE(failure.value);
    EXPECT_EQ(failure.value->message(), k.message);
  }
}

// Unregistered and repeated reply IDs are dropped and the client keeps
// running: the next reply still arrives, and only it.

}  // namespace
}  // namespace kv::net
