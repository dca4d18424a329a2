/*
 * Runs scripted conversations against a live daemon to check when answers are taken, how large
 * they may be, and when a silent connection is closed. Each test starts its own daemon from a list
 * of rounds, which stands in for the PAM stack. StartPAM asks for the conversation and takes the
 * first round, after which the daemon waits for answers; the raw connections send the same request
 * and then nothing, which leaves the time limits to act.
 */
#include "kvd_sim/auth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

class SessionAuthTest : public kv::testing::KvdSimTest {
 protected:
  // A daemon whose conversation is the script given, under short time limits.
  std::unique_ptr<Daemon> ScriptedDaemon(Array rounds, std::chrono::milliseconds limit = 60s) {
    Options o;
    o.auth.methods = {"PAM"};
    // With "all" protected, a store.keys answered with status 0 shows that the connection has
    // authenticated, while build.version and sim.answers stay open to everyone.
    o.auth.protect = {"all"};
    o.auth.script = Value::FromArray(std::move(rounds));
    // One value sets both limits, so a test waits equally long whether the round or the idle limit
    // applies.
    o.auth.round_time_limit = limit;
    o.auth.idle_time_limit = limit;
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
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_EQ(StatusOf(Ask(c, "authenticator.authenticate", Dict{{"token", Value::Text("PAM")}})), Value::UInt64(0));
    // The round is a request of the daemon's own, so it is taken from the client's incoming
    // requests and not from a reply.
    auto round = c.request().Take(queue::Deadline::After(10s));
    ASSERT_TRUE(round && round->has_value()) << "no round";
  }

  // A connection that asks for the PAM conversation and says nothing more.
  static RawConnection SilentAfterStartingPAM(const std::string& path) {
    RawConnection c = RawConnect(path);
    const Value start = api::RequestRecord("authenticator.authenticate", Dict{{"token", Value::Text("PAM")}});
    auto frame = net::Message{1, start, false}.Bytes();
    // Throws because the ASSERT macros need a function that returns void.
    if (!frame || !c.conn->Write(*frame)) throw std::runtime_error("cannot start PAM");
    return c;
  }

  static Value Failed(api::Status s) { return Value::Int64(s.value); }
};

TEST_F(SessionAuthTest, AnswersOnlyWhileARoundWaitsAndWithinBounds) {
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
  // The order matters: refused answers leave the round open, so the last case can still answer it.
  // The sizes sit at the edge: 33 answers or 4097 bytes are refused, 4096 bytes are taken.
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
  // Once the closing round is here, the first round no longer takes answers and its own are
  // recorded, so the checks below do not race with the conversation.
  ASSERT_TRUE(done && done->has_value());
  EXPECT_EQ(StatusOf(Ask(*client, "authenticator.converse", Answers({"late"}))), Failed(api::InvalidParameter));
  // Only the answers taken reached the conversation.
  Value answers = Ask(*client, "sim.answers").at("response");
  ASSERT_EQ(answers.If<Array>()->size(), 1u);
  EXPECT_EQ((*answers.If<Array>())[0], Answers({std::string(kMaxAnswerBytes, 's')}).at("items"));
  EXPECT_EQ(StatusOf(Ask(*client, "store.keys")), Value::UInt64(0)) << "authenticated";
}

TEST_F(SessionAuthTest, SilentClientsAreDroppedAndOthersServed) {
  auto daemon = ScriptedDaemon({Value::FromArray({Prompt("Password:")}), Value::FromArray({})}, 300ms);
  // As many connections as the daemon keeps open, each silent after the
  // first round.
  std::vector<RawConnection> silent;
  for (int i = 0; i < 64; ++i) silent.push_back(SilentAfterStartingPAM(daemon->socket_path()));
  for (RawConnection& c : silent) EXPECT_TRUE(ClosedByDaemon(c));
  auto next = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*next, "build.version").at("response"), Value::Text("5.10"));
}

TEST_F(SessionAuthTest, SilenceAfterAFailedConversationIsDropped) {
  // A script with no rounds ends without authenticating.
  auto daemon = ScriptedDaemon({}, 300ms);
  // With no round to answer, it is the idle limit that closes this connection.
  RawConnection failed = SilentAfterStartingPAM(daemon->socket_path());
  EXPECT_TRUE(ClosedByDaemon(failed));
  // A connection that never began a conversation is left alone.
  auto other = Connect(daemon->socket_path());
  // Over three times the 300 ms limit, so an idle limit applied here would show.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Ask(*other, "build.version").at("response"), Value::Text("5.10"));
}

}  // namespace
}  // namespace kv::kvdsim
