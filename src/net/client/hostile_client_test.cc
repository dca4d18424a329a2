// The client against a daemon that misbehaves: what it keeps stays bounded,
// sending stays within its deadline, and failures are its own.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "api/request.h"
#include "net/client/client.h"
#include "net/wire/errors.h"
#include "queue/select.h"
#include "testing/hostile_frames.h"
#include "testing/tls_peer.h"

namespace kv::net {
namespace {

using namespace std::chrono_literals;
using testing::SendRequest;
using plist::Dict;
using plist::Value;
using testing::Peer;

struct Connected : testing::ConnectedClient {
  explicit Connected(ClientCertificateMode mode = ClientCertificateMode::kNone) : ConnectedClient({}, mode, true) {}
};

Message DaemonRequest(std::int64_t id, const std::string& name, Dict parameters) {
  Dict contents{{"request", Value::Text(name)}, {"parameters", Value::FromDict(std::move(parameters))}};
  return Message{id, Value::FromDict(std::move(contents)), false};
}

// Waits until the client has routed everything the peer wrote: a reply to
// a request sent after it arrives.
void Drain(Connected& c) {
  ReplyQueue q = NewReplyQueue();
  ASSERT_TRUE(SendRequest(*c.client, "sync", std::nullopt, q));
  auto m = c.peer.Read();
  ASSERT_TRUE(m);
  c.peer.Reply(m->ID, Value::Text("synced"));
  auto r = q->Take(queue::Deadline::After(10s));
  ASSERT_TRUE(r && r->has_value());
}

TEST(HostileClientTest, KeepsFewAndSmallDaemonRequestsAndNames) {
  Connected c;
  for (int i = 0; i < 40; ++i) {
    // Large ones are dropped at once, small ones kept up to the limit.
    const bool large = i % 2 == 0;
    Dict parameters;
    if (large) parameters.emplace("blob", Value::FromData(plist::Data(Client::kKeptRequestBytes, 1)));
    parameters.emplace("n", Value::UInt64(static_cast<std::uint64_t>(i)));
    c.peer.Write(DaemonRequest(100 + i, "authenticator.converse", std::move(parameters)));
    const std::string name = large ? std::string(Client::kKeptNameBytes + 1, 'v') : "v" + std::to_string(i);
    c.peer.Write(DaemonRequest(200 + i, "observer.observe", {{"variable", Value::Text(name)}}));
  }
  Drain(c);
  EXPECT_EQ(c.client->request().size(), Client::kPendingLimit);
  EXPECT_EQ(c.client->observer().size(), Client::kPendingLimit);
  while (auto m = c.client->request().TryTake()) EXPECT_EQ(m->ID % 2, 1) << "only the small ones are kept";
  while (auto name = c.client->observer().TryTake()) EXPECT_LE(name->size(), Client::kKeptNameBytes);
}

TEST(HostileClientTest, StrayReplyIsDroppedWithoutDecodingItsContents) {
  Connected c;
  // Contents that would take far more than the ceiling, in a reply to an ID
  // that was never sent: dropped from its label, the connection unharmed.
  for (int i = 0; i < 3; ++i) c.peer.WriteRaw(testing::FrameOf(testing::CompressedGraph(500 + i, true, "", 100, 5)));
  // The connection still works: a later request's reply arrives.
  Drain(c);
}

TEST(HostileClientTest, FrameBeyondTheCeilingFailsTheConnection) {
  struct Case {
    const char* name;
    std::string frame;
    std::string error;
    bool oversized;  // over the length limit: also kept on Oversized
  };
  const std::uint64_t over = kMaxFrameBytes - headerLength + 1;  // a body one byte too long
  const Case cases[] = {
      {"compressed object graph", testing::FrameOf(testing::CompressedGraph(9, false, "x.y", 100, 5)),
       "plist: decoded values exceed the limit of 33554432 bytes", false},
      {"frame one byte over the length limit", testing::RawFrame(over, ""),
       "frame length 16777217 exceeds the limit of 16777216 bytes", true},
      {"frame beyond a signed 32-bit length", testing::RawFrame(std::uint64_t{1} << 40, ""),
       "frame length 1099511627793 exceeds the limit of 16777216 bytes", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connected c;
    std::optional<kv::Error> failure;
    std::thread waiter([&] {
      auto e = c.client->Error().Take(queue::Deadline::After(30s));
      if (e && e->has_value()) failure = **e;
    });
    for (int i = 0; i < 5000 && c.client->Error().waiting_takers() == 0; ++i) std::this_thread::sleep_for(1ms);
    c.peer.WriteRaw(k.frame);
    waiter.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), k.error);
    EXPECT_EQ(failure->Is(ErrFrameOverLimit), k.oversized);
    // Kept for a sender waiting for its reply, which cannot come any more.
    auto kept = c.client->Oversized().TryTake();
    EXPECT_EQ(kept.has_value(), k.oversized);
    if (kept) {
      EXPECT_EQ(*kept, *failure);
    }
  }
}

// The parameters of a request named "big" whose frame (with the ID given) is
// exactly `size` bytes long.
Dict ParametersOfFrameSize(std::int64_t id, std::size_t size) {
  auto frame_size = [id](std::size_t n) {
    Dict p{{"blob", Value::FromData(plist::Data(n, 1))}};
    return Message{id, api::RequestRecord("big", &p), false}.Bytes()->size();
  };
  const std::size_t n = size - 256;
  return Dict{{"blob", Value::FromData(plist::Data(n + (size - frame_size(n)), 1))}};
}

TEST(HostileClientTest, FrameOverTheLengthLimitIsNotSent) {
  Connected c;
  // One byte over the limit: refused before its ID is taken, nothing
  // written. At the limit: sent, and read by the other end.
  const std::size_t limit = static_cast<std::size_t>(kMaxFrameBytes);
  auto refused = SendRequest(*c.client, "big", ParametersOfFrameSize(1, limit + 1), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrFrameOverLimit));
  EXPECT_EQ(refused.error().message(), "frame length 16777217 exceeds the limit of 16777216 bytes");
  const Dict at_limit = ParametersOfFrameSize(1, limit);
  const Message sized{1, api::RequestRecord("big", &at_limit), false};
  ASSERT_EQ(sized.Bytes()->size(), limit);
  std::optional<Result<Message>> read;
  std::thread daemon([&] { read = c.peer.Read(); });
  auto sent = SendRequest(*c.client, "big", at_limit, nullptr, queue::Deadline::After(30s));
  daemon.join();
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_TRUE(read && *read) << (read ? read->error().message() : "nothing read");
  EXPECT_EQ((*read)->ID, 1) << "the refused message took no ID";
}

TEST(HostileClientTest, SendingEndsAtItsDeadlineWhenTheDaemonStopsReading) {
  Connected c;  // the peer never reads
  const Dict big{{"blob", Value::FromData(plist::Data(8 << 20, 2))}};
  const auto start = std::chrono::steady_clock::now();
  // The writer takes the first frame and cannot write all of it.
  ASSERT_TRUE(SendRequest(*c.client, "big", big, nullptr, queue::Deadline::After(1s)));
  // The next one is not taken before its deadline, or finds the writer
  // failed on the first one's.
  auto second = SendRequest(*c.client, "small", Dict{}, nullptr, queue::Deadline::After(1s));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "context deadline exceeded");
  // Once the first frame's deadline has passed the connection has failed:
  // later sends fail at once, with the same cause.
  std::this_thread::sleep_for(1500ms);
  auto third = SendRequest(*c.client, "small", Dict{}, nullptr, queue::Deadline::After(10s));
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().message(), "context deadline exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HostileClientTest, EncodingFailureIsTheSendsOwnAndUsesNoID) {
  Connected c;
  // An absent value inside the parameters has no property-list form.
  auto sent = SendRequest(*c.client, "bad", Dict{{"null", Value()}}, nullptr, queue::Deadline::After(5s));
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message(), "context deadline exceeded");
  EXPECT_FALSE(sent.error().message().empty());
  ASSERT_TRUE(SendRequest(*c.client, "good", Dict{}, nullptr));
  auto m = c.peer.Read();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->ID, 1) << "the failed message took no ID and nothing reached the daemon";
}

TEST(HostileClientTest, RefusedCertificateIsKept) {
  // TLS 1.3: the daemon refuses the missing certificate after the client's
  // handshake has returned.
  Connected c(ClientCertificateMode::kRequire);
  ReplyQueue q = NewReplyQueue();
  (void)SendRequest(*c.client, "build.version", std::nullopt, q);
  auto refusal = c.client->Refused().Take(queue::Deadline::After(10s));
  ASSERT_TRUE(refusal);
  ASSERT_TRUE(refusal->has_value());
  EXPECT_NE((*refusal)->message().find("alert certificate required"), std::string::npos) << (*refusal)->message();
}

}  // namespace
}  // namespace kv::net
