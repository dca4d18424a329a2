/*
 * Drives the conversation at two levels. The first tests build a Conversation directly, feed it a
 * script of rounds and let a Recorder stand for the connection: its callbacks run on the
 * conversation's thread and note what was sent, logged and closed, while the test's thread answers
 * and waits. The later ones run a whole daemon with such a script and speak to it over its socket.
 * In both, a test waits for a round to be sent before it answers, since answers outside an open
 * round are refused.
 */
#include "kvd_sim/conversation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/conversation.h"
#include "api/reply.h"
#include "api/request.h"
#include "api/status.h"
#include "net/client/client.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using namespace std::chrono_literals;
using plist::Array;
using plist::Dict;
using plist::Value;

// What a conversation did through its callbacks, recorded from its thread.
class Recorder {
 public:
  // The callbacks hold a pointer to the Recorder, so it must outlive the Conversation; the tests
  // declare it first for that reason.
  Conversation::SendRequest Send() {
    return [this](Value contents) {
      std::lock_guard lock(mu_);
      // Recorded before the result is returned, so a send that fails still counts in sent().
      sent_.push_back(std::move(contents));
      changed_.notify_all();
      return send_ok_;
    };
  }
  // Wakes nobody: a test reads the lines only after waiting for a later event, such as a send or
  // the end, or after the conversation's destructor has joined its thread.
  Conversation::LogLine Log() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    };
  }
  Conversation::EndConnection End() {
    return [this] {
      std::lock_guard lock(mu_);
      ++ends_;
      changed_.notify_all();
    };
  }
  // Call it before Start, or the first round may already have gone out with success.
  void FailSends() {
    std::lock_guard lock(mu_);
    send_ok_ = false;
  }

  // Waits (10 s at most) until `n` requests were sent; false past that.
  bool AwaitSent(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is checked before sleeping too, so requests sent before this call are not
    // missed, and more than `n` also satisfy it.
    return changed_.wait_for(lock, 10s, [&] { return sent_.size() >= n; });
  }
  bool AwaitEnd() {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return ends_ > 0; });
  }
  std::vector<Value> sent() {
    std::lock_guard lock(mu_);
    // A copy made under the lock, so the test can compare it while the conversation's thread goes
    // on recording.
    return sent_;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  int ends() {
    std::lock_guard lock(mu_);
    return ends_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Value> sent_;
  std::vector<std::string> lines_;
  int ends_ = 0;
  bool send_ok_ = true;
};

Value Item(const std::string& message) {
  return Value::FromDict({{"type", Value::UInt64(api::kConversePrompt)}, {"message", Value::Text(message)}});
}

// For {"alice"} this gives {"items": [{"message": "alice"}]}; ScriptedAnswers keeps just the list
// under "items".
Dict AnswerItems(const std::vector<std::string>& texts) {
  Array items;
  for (const std::string& t : texts) items.push_back(Value::FromDict({{"message", Value::Text(t)}}));
  return Dict{{"items", Value::FromArray(std::move(items))}};
}

// One limit serves both the unanswered round and the silence after a failure. The default of 60 s
// lies well past the Recorder's 10 s waits, so it plays no part unless a test shortens it. The
// Conversation borrows the options, so callers keep the result in a variable that outlives it.
AuthOptions Scripted(Array rounds, std::chrono::milliseconds limit = 60s) {
  AuthOptions o;
  o.script = Value::FromArray(std::move(rounds));
  o.round_time_limit = limit;
  o.idle_time_limit = limit;
  return o;
}

TEST(ConversationScriptTest, SendsEachRoundAndTakesItsAnswersUntilSuccess) {
  // A round given as a dictionary with "contents" goes out as those contents, with no converse
  // request around them, and asks for no answers; a round given as a list is wrapped by
  // api::ConverseRequest.
  const Value aside = Value::FromDict({{"request", Value::Text("sim.aside")}});
  const AuthOptions o = Scripted({Value::FromDict({{"contents", aside}}), Value::FromArray({Item("User:")}),
                                  Value::FromArray({Item("Password:"), Item("Token:")}), Value::FromArray({})});
  Recorder r;
  Conversation c(o, r.Send(), r.Log(), r.End(), /*verbose=*/true);
  EXPECT_FALSE(c.started());
  c.Start();
  EXPECT_TRUE(c.started());
  // Two sends, because the aside is not waited on and the "User:" round follows it at once. The
  // round is opened before its request is sent, so once the send is seen an answer will be taken.
  ASSERT_TRUE(r.AwaitSent(2));
  EXPECT_EQ(c.Answer(AnswerItems({"alice"})), api::DoneReply());
  ASSERT_TRUE(r.AwaitSent(3));
  EXPECT_EQ(c.Answer(AnswerItems({"secret", "123456"})), api::DoneReply());
  // The fourth send is the empty list that tells of success. The conversation is marked
  // authenticated before sending it, so the checks below do not race with its thread.
  ASSERT_TRUE(r.AwaitSent(4));

  const std::vector<Value> want = {aside, api::ConverseRequest({Item("User:")}),
                                   api::ConverseRequest({Item("Password:"), Item("Token:")}),
                                   api::ConverseRequest({})};
  EXPECT_EQ(r.sent(), want);
  EXPECT_TRUE(c.authenticated());
  const Array answers = c.ScriptedAnswers();
  // Four rounds but two entries: neither the aside nor the empty round collects answers.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], AnswerItems({"alice"}).at("items"));
  EXPECT_EQ(answers[1], AnswerItems({"secret", "123456"}).at("items"));
  EXPECT_EQ(r.lines(), std::vector<std::string>{"authenticated by the scripted conversation"});
  EXPECT_EQ(r.ends(), 0);
}

TEST(ConversationScriptTest, TakesAnswersOnlyWhileARoundWaits) {
  const AuthOptions o = Scripted({Value::FromArray({Item("Password:")}), Value::FromArray({})});
  Recorder r;
  Conversation c(o, r.Send(), r.Log(), r.End(), false);
  const Value no_round = api::StatusReply(api::InvalidParameter, "no conversation round is waiting for answers");
  EXPECT_EQ(c.Answer(AnswerItems({"early"})), no_round);
  c.Start();
  ASSERT_TRUE(r.AwaitSent(1));
  // A refused answer must leave the round open: after three refusals (not a list, 33 answers, 4097
  // bytes) the good answer below is still taken.
  EXPECT_EQ(c.Answer(Dict{{"items", Value::Text("secret")}}),
            api::StatusReply(api::InvalidParameter, "items must be a list"));
  EXPECT_EQ(c.Answer(AnswerItems(std::vector<std::string>(kMaxAnswers + 1, "x"))),
            api::StatusReply(api::InvalidParameter, "more than 32 answers"));
  EXPECT_EQ(c.Answer(AnswerItems({std::string(kMaxAnswerBytes + 1, 'p')})),
            api::StatusReply(api::InvalidParameter, "an answer longer than 4096 bytes"));
  EXPECT_EQ(c.Answer(AnswerItems({"secret"})), api::DoneReply());
  ASSERT_TRUE(r.AwaitSent(2));
  EXPECT_EQ(c.Answer(AnswerItems({"late"})), no_round);
  // Neither the early, the late nor the refused answers were kept.
  EXPECT_EQ(c.ScriptedAnswers(), Array{AnswerItems({"secret"}).at("items")});
  EXPECT_TRUE(c.authenticated());
}

TEST(ConversationScriptTest, ClosesTheConnectionPastALimit) {
  struct Case {
    const char* name;
    Array rounds;
    std::string line;
  };
  // The first case runs into the round's limit. The second has no rounds at all, so the
  // conversation ends at once without success and the idle limit closes the connection. The limit
  // of 200 ms appears in the lines as 0.2 s.
  const Case cases[] = {
      {"a round unanswered", {Value::FromArray({Item("Password:")})}, "no answers within 0.2 s, closing the connection"},
      {"silence after a failure", {},
       "silent for 0.2 s after a conversation that failed, closing the connection"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const AuthOptions o = Scripted(k.rounds, 200ms);
    Recorder r;
    Conversation c(o, r.Send(), r.Log(), r.End(), true);
    c.Start();
    ASSERT_TRUE(r.AwaitEnd());
    EXPECT_FALSE(c.authenticated());
    // Read after the end was seen, which relies on the line being logged before the connection is
    // closed.
    const std::vector<std::string> lines = r.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), k.line);
  }
}

TEST(ConversationScriptTest, EndingWhileARoundWaitsClosesNothing) {
  const AuthOptions o = Scripted({Value::FromArray({Item("Password:")})});
  Recorder r;
  {
    // The inner scope runs the destructor while the round still waits. It joins the thread, so the
    // counts read afterwards are final, and with a limit of 60 s only the destructor can have
    // ended the wait.
    Conversation c(o, r.Send(), r.Log(), r.End(), true);
    c.Start();
    ASSERT_TRUE(r.AwaitSent(1));
  }
  EXPECT_EQ(r.ends(), 0);
  EXPECT_TRUE(r.lines().empty());
}

TEST(ConversationScriptTest, StopsWhenTheConnectionFails) {
  // The second round is empty and would mean success if the conversation went on past the failed
  // send; one send and no authentication show that it stopped. The short limit lets the idle watch
  // end within AwaitEnd's 10 s.
  const AuthOptions o = Scripted({Value::FromArray({Item("Password:")}), Value::FromArray({})}, 200ms);
  Recorder r;
  r.FailSends();
  Conversation c(o, r.Send(), r.Log(), r.End(), false);
  c.Start();
  // The failed round is the last one sent; the conversation then watches
  // for silence as after any failure.
  ASSERT_TRUE(r.AwaitEnd());
  EXPECT_EQ(r.sent().size(), 1u);
  EXPECT_FALSE(c.authenticated());
  EXPECT_TRUE(c.ScriptedAnswers().empty());
}

class ConversationTest : public kv::testing::KvdSimTest {
 protected:
  // A daemon whose conversation is the script given, under short time limits.
  std::unique_ptr<Daemon> ScriptedDaemon(Array rounds, std::chrono::milliseconds limit = 60s) {
    Options o;
    o.auth.methods = {"PAM"};
    o.auth.protect = {"all"};
    // With a script set, Daemon::Start skips its check of the PAM service, so these tests need no
    // PAM setup on the machine.
    o.auth.script = Value::FromArray(std::move(rounds));
    o.auth.round_time_limit = limit;
    o.auth.idle_time_limit = limit;
    o.connections_per_peer = Server::kMaxConnections;  // the test's connections are all of one user
    return StartDaemon(o);
  }

  static Value Prompt(const std::string& message) {
    return Value::FromDict(
        {{"type", Value::UInt64(1)}, {"message", Value::Text(message)}, {"echo", Value::Bool(false)}});
  }

  static Dict Answers(std::vector<std::string> texts) {
    Array items;
    for (std::string& t : texts) items.push_back(Value::FromDict({{"message", Value::Text(std::move(t))}}));
    return Dict{{"items", Value::FromArray(std::move(items))}};
  }

  // Starts the conversation and waits for its first round.
  static void StartPAM(net::Client& c) {
    // Status 0 here means that the conversation has begun, not that the client is authenticated. A
    // fatal assertion leaves only this helper; the calling test carries on.
    ASSERT_EQ(StatusOf(Ask(c, "authenticator.authenticate", Dict{{"token", Value::Text("PAM")}})), Value::UInt64(0));
    // Requests of the daemon's own come through the client's request queue, apart from the replies
    // that Ask waits for.
    auto round = c.request().Take(queue::Deadline::After(10s));
    ASSERT_TRUE(round && round->has_value()) << "no round";
  }

  // A connection that asks for the PAM conversation and says nothing more.
  static RawConnection SilentAfterStartingPAM(const std::string& path) {
    // Writes the frame itself instead of using net::Client, so that nothing on the client's side
    // answers the round.
    RawConnection c = RawConnect(path);
    const Value start = api::RequestRecord("authenticator.authenticate", Dict{{"token", Value::Text("PAM")}});
    auto frame = net::Message{1, start, false}.Bytes();
    // Throws because gtest's fatal assertions work only in functions that return void.
    if (!frame || !c.conn->Write(*frame)) throw std::runtime_error("cannot start PAM");
    return c;
  }

  static Value Failed(api::Status s) { return Value::Int64(s.value); }
};

TEST_F(ConversationTest, AnswersOnlyWhileARoundWaitsAndWithinBounds) {
  auto daemon = ScriptedDaemon({Value::FromArray({Prompt("Password:")}), Value::FromArray({})});
  auto client = Connect(daemon->socket_path());
  // Before any round.
  EXPECT_EQ(StatusOf(Ask(*client, "authenticator.converse", Answers({"early"}))), Failed(api::InvalidParameter));
  StartPAM(*client);
  struct Case {
    const char* name;
    Dict answers;
    Value status;
  };
  std::vector<std::string> many(kMaxAnswers + 1, "x");
  // The order matters: the good answer uses up the round, so it comes last, after refusals that
  // must leave the round open. Its 4096 bytes are exactly the limit, where 4097 are refused.
  const Case cases[] = {
      {"too many answers", Answers(many), Failed(api::InvalidParameter)},
      {"an answer too long", Answers({std::string(kMaxAnswerBytes + 1, 'p')}), Failed(api::InvalidParameter)},
      {"not a list", Dict{{"items", Value::Text("secret")}}, Failed(api::InvalidParameter)},
      {"the round's answers", Answers({std::string(kMaxAnswerBytes, 's')}), Value::UInt64(0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(StatusOf(Ask(*client, "authenticator.converse", k.answers)), k.status);
  }
  // The round that closes the conversation, then no more answers.
  auto done = client->request().Take(queue::Deadline::After(10s));
  // Waiting for the closing round first makes sure that the conversation has moved on before the
  // late answer is sent.
  ASSERT_TRUE(done && done->has_value());
  EXPECT_EQ(StatusOf(Ask(*client, "authenticator.converse", Answers({"late"}))), Failed(api::InvalidParameter));
  // Only the answers taken reached the conversation.
  Value answers = Ask(*client, "sim.answers").at("response");
  ASSERT_EQ(answers.If<Array>()->size(), 1u);
  EXPECT_EQ((*answers.If<Array>())[0], Answers({std::string(kMaxAnswerBytes, 's')}).at("items"));
  // The methods and protected requests set in ScriptedDaemon apply here, so status 0 instead of
  // -500 shows that the connection itself was authenticated.
  EXPECT_EQ(StatusOf(Ask(*client, "store.keys")), Value::UInt64(0)) << "authenticated";
}

TEST_F(ConversationTest, SilentClientsAreDroppedAndOthersServed) {
  auto daemon = ScriptedDaemon({Value::FromArray({Prompt("Password:")}), Value::FromArray({})}, 300ms);
  // As many connections as the daemon keeps open, each silent after the
  // first round.
  std::vector<RawConnection> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(SilentAfterStartingPAM(daemon->socket_path()));
  // Each connection has 300 ms to answer its round. Once all are closed, a new client must find
  // room again.
  for (RawConnection& c : silent) EXPECT_TRUE(ClosedByDaemon(c));
  auto next = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*next, "build.version").at("response"), Value::Text("5.10"));
}

TEST_F(ConversationTest, SilenceAfterAFailedConversationIsDropped) {
  // A script with no rounds ends without authenticating.
  auto daemon = ScriptedDaemon({}, 300ms);
  RawConnection failed = SilentAfterStartingPAM(daemon->socket_path());
  EXPECT_TRUE(ClosedByDaemon(failed));
  // A connection that never began a conversation is left alone.
  auto other = Connect(daemon->socket_path());
  // More than three times the 300 ms limit, which must not touch a connection without a
  // conversation.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Ask(*other, "build.version").at("response"), Value::Text("5.10"));
}

}  // namespace
}  // namespace kv::kvdsim
