/*
 * Runs the vocabulary's requests against a started daemon, through a client connected to its
 * socket, and checks the status and contents of each reply. One daemon and one client serve the
 * whole table, so the rows share state and run in the order written. A second connection at the
 * end shows that this state belongs to the daemon and not to a connection.
 */
#include "kvd_sim/vocabulary.h"

#include <gtest/gtest.h>

#include <chrono>

#include "api/status.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using namespace std::chrono_literals;
using plist::Dict;
using plist::Value;

class VocabularyTest : public kv::testing::KvdSimTest {};

TEST_F(VocabularyTest, Vocabulary) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  struct Case {
    const char* name;
    std::optional<Dict> parameters;
    Value status;
    // When unset, the reply must have no "response" key at all, which is how a request that only
    // changes state, or fails, is told from one that answers.
    std::optional<Value> response;
  };
  // Success is an unsigned zero, while the failure codes are negative and so are built as Int64.
  const Value ok = Value::UInt64(0);
  // A failure's status as a reader of the reply finds it.
  const auto failed = [](api::Status status) { return Value::Int64(status.value); };
  Dict nested{{"list", Value::FromArray({Value::UInt64(1), Value::Text("two"), Value::Bool(false)})},
              {"when", Value::FromDate(plist::Date{})}};
  // Order matters: "scheduler.enabled" answers false, then true only because of the row between,
  // and "store.get" and "store.keys" need the "store.set" above them.
  const Case cases[] = {
      {"build.version", Dict{}, ok, Value::Text("5.10")},
      {"build.revision", std::nullopt, ok, Value::UInt64(1042)},
      {"scheduler.enabled", Dict{}, ok, Value::Bool(false)},
      {"scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}, ok, std::nullopt},
      {"scheduler.enabled", Dict{}, ok, Value::Bool(true)},
      {"scheduler.setenabled", Dict{}, failed(api::MissingParameter), std::nullopt},
      {"scheduler.setenabled", Dict{{"enabled", Value::Text("yes")}}, failed(api::InvalidParameter), std::nullopt},
      {"store.set", Dict{{"key", Value::Text("k")}, {"value", Value::FromDict(nested)}}, ok, std::nullopt},
      {"store.get", Dict{{"key", Value::Text("k")}}, ok, Value::FromDict(nested)},
      {"store.keys", Dict{}, ok, Value::FromArray({Value::Text("k")})},
      {"store.get", Dict{{"key", Value::Text("other")}}, failed(api::InvalidParameter), std::nullopt},
      {"store.get", Dict{{"key", Value::UInt64(1)}}, failed(api::InvalidParameter), std::nullopt},
      {"store.set", Dict{{"key", Value::Text("k")}}, failed(api::MissingParameter), std::nullopt},
      {"build.nothing", Dict{}, failed(api::UnknownElement), std::nullopt},
      {"nothing.at.all", Dict{}, failed(api::UnknownObject), std::nullopt},
      {"sim.nothing", Dict{}, failed(api::UnknownElement), std::nullopt},
  };
  for (const Case& k : cases) {
    // Names repeat ("store.get" has three rows), so the trace narrows a failure to the request,
    // not to a single row.
    SCOPED_TRACE(k.name);
    Dict reply = Ask(*client, k.name, k.parameters);
    EXPECT_EQ(StatusOf(reply), k.status);
    if (k.response) {
      // ASSERT leaves the test here, so at() below is not reached without the key.
      ASSERT_TRUE(reply.contains("response"));
      EXPECT_EQ(reply.at("response"), *k.response);
    } else {
      EXPECT_FALSE(reply.contains("response"));
    }
    if (k.status != ok) {
      EXPECT_TRUE(reply.contains("detail"));
    }
  }

  // The state lasts for the run, across connections.
  auto second = Connect(daemon->socket_path());
  // A fresh state would answer false; true was set over the first connection.
  EXPECT_EQ(Ask(*second, "scheduler.enabled").at("response"), Value::Bool(true));
  EXPECT_EQ(daemon->connections(), 2);
}

}  // namespace
}  // namespace kv::kvdsim
