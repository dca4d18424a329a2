/*
 * Sends a live daemon requests of the wrong shape over one connection and expects a status in
 * reply to each, so a bad request must not end the connection.
 */
#include "kvd_sim/request_handler.h"

#include <gtest/gtest.h>

#include <chrono>

#include "api/status.h"
#include "net/client/client.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using namespace std::chrono_literals;
using plist::Dict;
using plist::Value;

class RequestHandlerTest : public kv::testing::KvdSimTest {};

TEST_F(RequestHandlerTest, MalformedRequests) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  // Wrong in turn: contents that are not a dictionary, a request name that is not text, and a text
  // name whose parameters are text instead of a dictionary.
  for (Value contents : {Value::Text("x"), Value::FromDict({{"request", Value::UInt64(1)}}),
                         Value::FromDict({{"request", Value::Text("build.version")}, {"parameters", Value::Text("p")}})}) {
    auto replies = net::NewReplyQueue();
    ASSERT_TRUE(client->SendMessage(net::Message{0, contents, false}, replies));
    auto got = replies->Take(queue::Deadline::After(5s));
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->Contents.If<Dict>()->at("status"), Value::Int64(api::BadlyFormedRequest.value));
  }
}

}  // namespace
}  // namespace kv::kvdsim
