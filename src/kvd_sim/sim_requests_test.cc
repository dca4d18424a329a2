/*
 * Drives the sim.* requests through the real client against a running daemon, so each check covers
 * both the misbehaviour the daemon produces and the way the client copes with it. Ask serves where
 * one answer is expected; a reply queue with a deadline serves where the answer is odd, late or
 * absent. Failures that end a connection are watched on the client's error channel, with a fresh
 * client for each case. The last test compares the published vocabulary with expected entries and
 * then calls the harmless requests it lists.
 */
#include "kvd_sim/sim_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/status.h"
#include "net/client/client.h"
#include "net/wire/errors.h"
#include "queue/select.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using namespace std::chrono_literals;
using plist::Dict;
using plist::Value;

class SimRequestsTest : public kv::testing::KvdSimTest {};

TEST_F(SimRequestsTest, TestRequests) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());

  const std::int32_t status = api::InvalidParameter.value;
  Dict r = Ask(*client, "sim.reply", Dict{{"status", Value::Int32(status)}, {"detail", Value::FromArray({})}});
  // The status goes out as Int32 and is expected back as Int64, so the comparison is about the
  // number and not the width it was built with.
  EXPECT_EQ(r, (Dict{{"status", Value::Int64(status)}, {"detail", Value::FromArray({})}}));
  r = Ask(*client, "sim.reply", Dict{{"omit-status", Value::Bool(true)}, {"response", Value::Text("x")}});
  EXPECT_EQ(r, (Dict{{"response", Value::Text("x")}}));
  r = Ask(*client, "sim.delay", Dict{{"milliseconds", Value::Int32(30)}});
  EXPECT_EQ(r.at("response"), Value::UInt64(30));
  r = Ask(*client, "sim.id");
  EXPECT_EQ(r.at("response"), Value::UInt64(4)) << "the fourth message of the client";
  r = Ask(*client, "sim.peer");
  EXPECT_EQ(r.at("response"),
            Value::FromDict({{"certificate", Value::Bool(false)}, {"tls", Value::Text("TLSv1.3")}}));

  // Contents of any kind.
  auto replies = net::NewReplyQueue();
  ASSERT_TRUE(testing::SendRequest(*client, "sim.contents", Dict{{"contents", Value::Text("garbled")}}, replies));
  auto got = replies->Take(queue::Deadline::After(5s));
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->Contents, Value::Text("garbled"));

  // Withheld: no reply, and the connection goes on.
  ASSERT_TRUE(testing::SendRequest(*client, "sim.withhold", Dict{}, replies));
  // Silence for 100 ms stands for no reply. The same queue has already delivered the sim.contents
  // reply, so an empty result here does not come from a queue that was never connected.
  EXPECT_FALSE(replies->Take(queue::Deadline::After(100ms)));
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));

  // Duplicate and stray replies come before the next answer and are dropped
  // by the client.
  EXPECT_EQ(Ask(*client, "sim.duplicate").at("response"), Value::Text("original"));
  // This reply is what releases the held duplicate, which carries the ID of the request before.
  // Getting "5.10" shows the client did not take the duplicate for this answer.
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
  EXPECT_EQ(Ask(*client, "sim.stray").at("response"), Value::Text("stray sent"));
  // Likewise for the stray, whose ID belongs to no request of this client.
  EXPECT_EQ(Ask(*client, "build.revision").at("response"), Value::UInt64(1042));

  // Requests of the daemon's own.
  EXPECT_EQ(StatusOf(Ask(*client, "sim.observe", Dict{{"variable", Value::Text("scheduler.enabled")}})),
            Value::UInt64(0));
  // Observe sends the notice before its reply, so it is already on its way when Ask returns; the
  // deadline only keeps a failure from hanging the test.
  auto notice = client->observer().Take(queue::Deadline::After(5s));
  ASSERT_TRUE(notice && notice->has_value());
  EXPECT_EQ(**notice, "scheduler.enabled");
  Value converse = Value::FromDict({{"request", Value::Text("authenticator.converse")}});
  Ask(*client, "sim.request", Dict{{"contents", converse}});
  auto request = client->request().Take(queue::Deadline::After(5s));
  ASSERT_TRUE(request && request->has_value());
  EXPECT_EQ((*request)->Contents, converse);
  // The message must arrive as a request of the daemon's own, not flagged as a reply to something
  // the client asked.
  EXPECT_FALSE((*request)->Reply);
}

TEST_F(SimRequestsTest, FailuresThatEndTheConnection) {
  auto daemon = StartDaemon();
  struct Case {
    const char* request;
    std::optional<Dict> parameters;
  };
  const Case cases[] = {
      {"sim.garble", Dict{}},
      {"sim.close", Dict{}},
      {"sim.request", Dict{{"contents", Value::Text("not a dictionary")}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.request);
    auto client = Connect(daemon->socket_path());
    queue::Recv<kv::Error> failure(client->Error());
    auto replies = net::NewReplyQueue();
    queue::Recv<net::Message> reply(*replies);
    std::thread sender([&] {
      // Holds the request back until Select is waiting on the error channel, so that the failure
      // meets a waiting taker. The loop gives up after 5000 sleeps of 1 ms, about 5 s, and sends
      // anyway.
      for (int i = 0; i < 5000 && client->Error().waiting_takers() == 0; ++i) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(testing::SendRequest(*client, k.request, k.parameters, replies));
    });
    // The result is the position among the channels passed: 0 for the failure, 1 for a reply.
    auto which = queue::Select(queue::Deadline::After(5s), failure, reply);
    // Joined before the ASSERT, which returns from the test when it fails; a thread still joinable
    // at that point would terminate the process.
    sender.join();
    ASSERT_TRUE(which);
    EXPECT_EQ(*which, 0u) << "the connection fails instead of answering";
  }
}

TEST_F(SimRequestsTest, DelayIsBounded) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  // A negative delay used to wait for ever; it is none at all now.
  for (Value ms : {Value::Int32(-1), Value::Int64(-7)}) {
    Dict r = Ask(*client, "sim.delay", Dict{{"milliseconds", ms}});
    // The response is the wait after clamping, so 0 shows that the negative number was not used.
    EXPECT_EQ(r.at("response"), Value::UInt64(0));
  }
  // A huge one (which wrapped to a negative wait) is cut to a minute.
  auto replies = net::NewReplyQueue();
  ASSERT_TRUE(testing::SendRequest(*client, "sim.delay", Dict{{"milliseconds", Value::UInt64(UINT64_MAX)}}, replies));
  // 300 ms without an answer rules out a wait that collapsed to zero, without sitting out the
  // minute. The daemon can still stop with this request pending, because Delay polls the stop
  // descriptor as well.
  auto got = replies->Take(queue::Deadline::After(300ms));
  EXPECT_FALSE(got) << "still waiting";
}

TEST_F(SimRequestsTest, VocabularyListsEveryRequestWithItsParameters) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  Dict r = Ask(*client, "sim.vocabulary");
  ASSERT_EQ(StatusOf(r), Value::UInt64(0));
  // Points into `r`, which therefore has to stay alive and unchanged for the rest of the test.
  const Dict* requests = r.at("response").If<Dict>();
  ASSERT_NE(requests, nullptr);
  // Builds a dictionary from parameter name to kind, the shape the daemon reports. An empty list
  // gives an empty dictionary, which is what a request without parameters must show.
  const auto kinds = [](std::initializer_list<std::pair<const char*, const char*>> parameters) {
    Dict d;
    for (const auto& [name, kind] : parameters) d.emplace(name, Value::Text(kind));
    return Value::FromDict(std::move(d));
  };
  // From each of the three tables: the vocabulary, the authenticator, sim.*.
  const std::pair<const char*, Value> expected[] = {
      {"build.version", kinds({})},
      {"scheduler.setenabled", kinds({{"enabled", "boolean"}})},
      {"store.set", kinds({{"key", "string"}, {"value", "any"}})},
      {"store.get", kinds({{"key", "string"}})},
      {"store.keys", kinds({})},
      {"authenticator.methods", kinds({})},
      {"authenticator.authenticate", kinds({{"token", "string"}})},
      {"sim.delay", kinds({{"milliseconds", "integer"}})},
      {"sim.reply", kinds({{"status", "any"}, {"response", "any"}, {"detail", "any"}, {"omit-status", "boolean"}})},
      {"sim.vocabulary", kinds({})},
  };
  for (const auto& [name, parameters] : expected) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(requests->contains(name));
    EXPECT_EQ(requests->at(name), parameters);
  }
  // Every name listed is one kvd-sim knows: the harmless ones answer without
  // -402 or -403 (the others close, withhold, garble or converse).
  const Value unknown_object = Value::Int64(api::UnknownObject.value);
  const Value unknown_element = Value::Int64(api::UnknownElement.value);
  for (const auto& [name, parameters] : *requests) {
    // Only requests that answer at once and leave the connection usable pass this filter, since
    // the same client goes on to the next name.
    if (!name.starts_with("build.") && !name.starts_with("scheduler.") && !name.starts_with("store.") &&
        name != "sim.id" && name != "sim.peer" && name != "sim.answers") {
      continue;
    }
    SCOPED_TRACE(name);
    Dict answer = Ask(*client, name);
    // The requests are sent without their parameters, so some may well be refused. Only the two
    // statuses for an unknown name count as failures here.
    EXPECT_NE(StatusOf(answer), unknown_object);
    EXPECT_NE(StatusOf(answer), unknown_element);
  }
  // An entry added to or removed from one of the three tables changes this total, so the number
  // has to be kept in step with them.
  EXPECT_EQ(requests->size(), 24u) << "7 of the vocabulary, 3 of the authenticator, 14 sim.*";
}

}  // namespace
}  // namespace kv::kvdsim
