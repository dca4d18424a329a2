#include "kvd_sim/daemon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "net/kv/client.h"
#include "net/kv/errors.h"
#include "net/kv/test_support.h"
#include "queue/select.h"
#include "testing/temp_dir.h"

namespace kv::kvdsim {
namespace {

using namespace std::chrono_literals;
using plist::Dict;
using plist::Value;

class DaemonTest : public ::testing::Test {
 protected:
  // Starts a daemon on the test's socket. Unless the options name a
  // certificate, it presents a quick P-256 one (SelfSignedCertificate's
  // RSA key takes its time; one test covers it).
  std::unique_ptr<Daemon> StartDaemon(Options o = {}) {
    if (o.socket_path.empty() && o.tcp_address.empty()) o.socket_path = dir_.Path("kvd");
    if (o.certificate_file.empty()) {
      net::testing::Identity id = net::testing::NewIdentity("kvd-sim test");
      o.certificate_file = dir_.Path("daemon-cert.pem");
      o.key_file = dir_.Path("daemon-key.pem");
      std::ofstream(o.certificate_file) << net::testing::CertificatePEM(id.certificate.get());
      std::ofstream(o.key_file) << net::testing::KeyPEM(id.key.get());
    }
    auto d = Daemon::Start(o);
    if (!d) throw std::runtime_error(d.error().message());
    return std::move(*d);
  }

  static std::unique_ptr<net::Client> Connect(const std::string& address, net::CertificateProvider p = {}) {
    auto c = net::Dial(address, p);
    if (!c) throw std::runtime_error(c.error().message());
    return std::move(*c);
  }

  // Sends a request and waits for the reply's contents.
  static Dict Ask(net::Client& c, const std::string& name, std::optional<Dict> parameters = Dict{}) {
    auto replies = net::NewReplyQueue();
    auto sent = c.Send(name, parameters, replies);
    if (!sent) throw std::runtime_error(sent.error().message());
    auto got = replies->Take(queue::Deadline::After(5s));
    if (!got || !got->has_value()) throw std::runtime_error("no reply to " + name);
    const Dict* d = (*got)->Contents.If<Dict>();
    return d ? *d : Dict{};
  }

  static Value StatusOf(const Dict& reply) { return reply.contains("status") ? reply.at("status") : Value(); }

  const kv::testing::TempDir dir_{"kvd-sim-test-"};
};

TEST_F(DaemonTest, Vocabulary) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  struct Case {
    const char* name;
    std::optional<Dict> parameters;
    Value status;
    std::optional<Value> response;
  };
  const Value ok = Value::UInt64(0);
  Dict nested{{"list", Value::FromArray({Value::UInt64(1), Value::Text("two"), Value::Bool(false)})},
              {"when", Value::FromDate(plist::Date{})}};
  const Case cases[] = {
      {"build.version", Dict{}, ok, Value::Text("5.10")},
      {"build.revision", std::nullopt, ok, Value::UInt64(1042)},
      {"scheduler.enabled", Dict{}, ok, Value::Bool(false)},
      {"scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}, ok, std::nullopt},
      {"scheduler.enabled", Dict{}, ok, Value::Bool(true)},
      {"scheduler.setenabled", Dict{}, Value::Int64(-404), std::nullopt},
      {"scheduler.setenabled", Dict{{"enabled", Value::Text("yes")}}, Value::Int64(-405), std::nullopt},
      {"store.set", Dict{{"key", Value::Text("k")}, {"value", Value::FromDict(nested)}}, ok, std::nullopt},
      {"store.get", Dict{{"key", Value::Text("k")}}, ok, Value::FromDict(nested)},
      {"store.keys", Dict{}, ok, Value::FromArray({Value::Text("k")})},
      {"store.get", Dict{{"key", Value::Text("other")}}, Value::Int64(-405), std::nullopt},
      {"store.get", Dict{{"key", Value::UInt64(1)}}, Value::Int64(-405), std::nullopt},
      {"store.set", Dict{{"key", Value::Text("k")}}, Value::Int64(-404), std::nullopt},
      {"build.nothing", Dict{}, Value::Int64(-403), std::nullopt},
      {"nothing.at.all", Dict{}, Value::Int64(-402), std::nullopt},
      {"sim.nothing", Dict{}, Value::Int64(-403), std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Dict reply = Ask(*client, k.name, k.parameters);
    EXPECT_EQ(StatusOf(reply), k.status);
    if (k.response) {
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
  EXPECT_EQ(Ask(*second, "scheduler.enabled").at("response"), Value::Bool(true));
  EXPECT_EQ(daemon->connections(), 2);
}

TEST_F(DaemonTest, MalformedRequests) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  for (Value contents : {Value::Text("x"), Value::FromDict({{"request", Value::UInt64(1)}}),
                         Value::FromDict({{"request", Value::Text("build.version")}, {"parameters", Value::Text("p")}})}) {
    auto replies = net::NewReplyQueue();
    ASSERT_TRUE(client->SendMessage(net::Message{0, contents, false}, replies));
    auto got = replies->Take(queue::Deadline::After(5s));
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ((*got)->Contents.If<Dict>()->at("status"), Value::Int64(-401));
  }
}

TEST_F(DaemonTest, TestRequests) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());

  Dict r = Ask(*client, "sim.reply", Dict{{"status", Value::Int32(-405)}, {"detail", Value::FromArray({})}});
  EXPECT_EQ(r, (Dict{{"status", Value::Int64(-405)}, {"detail", Value::FromArray({})}}));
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
  ASSERT_TRUE(client->Send("sim.contents", Dict{{"contents", Value::Text("garbled")}}, replies));
  auto got = replies->Take(queue::Deadline::After(5s));
  ASSERT_TRUE(got && got->has_value());
  EXPECT_EQ((*got)->Contents, Value::Text("garbled"));

  // Withheld: no reply, and the connection goes on.
  ASSERT_TRUE(client->Send("sim.withhold", Dict{}, replies));
  EXPECT_FALSE(replies->Take(queue::Deadline::After(100ms)));
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));

  // Duplicate and stray replies come before the next answer and are dropped
  // by the client.
  EXPECT_EQ(Ask(*client, "sim.duplicate").at("response"), Value::Text("original"));
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
  EXPECT_EQ(Ask(*client, "sim.stray").at("response"), Value::Text("stray sent"));
  EXPECT_EQ(Ask(*client, "build.revision").at("response"), Value::UInt64(1042));

  // Requests of the daemon's own.
  EXPECT_EQ(StatusOf(Ask(*client, "sim.observe", Dict{{"variable", Value::Text("scheduler.enabled")}})),
            Value::UInt64(0));
  auto notice = client->observer().Take(queue::Deadline::After(5s));
  ASSERT_TRUE(notice && notice->has_value());
  EXPECT_EQ(**notice, "scheduler.enabled");
  Value converse = Value::FromDict({{"request", Value::Text("authenticator.converse")}});
  Ask(*client, "sim.request", Dict{{"contents", converse}});
  auto request = client->request().Take(queue::Deadline::After(5s));
  ASSERT_TRUE(request && request->has_value());
  EXPECT_EQ((*request)->Contents, converse);
  EXPECT_FALSE((*request)->Reply);
}

TEST_F(DaemonTest, FailuresThatEndTheConnection) {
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
      for (int i = 0; i < 5000 && client->Error().waiting_takers() == 0; ++i) std::this_thread::sleep_for(1ms);
      EXPECT_TRUE(client->Send(k.request, k.parameters, replies));
    });
    auto which = queue::Select(queue::Deadline::After(5s), failure, reply);
    sender.join();
    ASSERT_TRUE(which);
    EXPECT_EQ(*which, 0u) << "the connection fails instead of answering";
  }
}

TEST_F(DaemonTest, TCPOnLoopbackOnly) {
  auto daemon = StartDaemon(Options{.tcp_address = "127.0.0.1:0"});
  ASSERT_TRUE(daemon->tcp_address().starts_with("127.0.0.1:"));
  EXPECT_NE(daemon->tcp_address(), "127.0.0.1:0");
  auto client = Connect(daemon->tcp_address());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));

  for (const char* address : {"0.0.0.0:0", "192.0.2.1:0", "[::]:0", "example.com:0", "127.0.0.1"}) {
    auto d = Daemon::Start(Options{.tcp_address = address});
    EXPECT_FALSE(d) << address;
  }
  EXPECT_TRUE(IsLoopbackHost("127.1.2.3"));
  EXPECT_TRUE(IsLoopbackHost("::1"));
  EXPECT_TRUE(IsLoopbackHost("localhost"));
  EXPECT_FALSE(IsLoopbackHost("128.0.0.1"));
  EXPECT_FALSE(IsLoopbackHost("::"));
}

TEST_F(DaemonTest, SocketFile) {
  const std::string path = dir_.Path("kvd");
  {
    auto daemon = StartDaemon();
    EXPECT_TRUE(std::filesystem::is_socket(path));
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_FALSE(Daemon::Start(Options{.socket_path = path})) << "a live socket is not taken over";
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "removed at stop";

  // A socket file left behind by a daemon that is gone is replaced.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  EXPECT_TRUE(StartDaemon(Options{.socket_path = path}));

  // Anything else at the path is left alone.
  const std::string file = dir_.Path("file");
  std::ofstream(file) << "keep";
  EXPECT_FALSE(Daemon::Start(Options{.socket_path = file}));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(DaemonTest, ClientCertificateRequested) {
  auto daemon = StartDaemon(Options{.client_certificate = net::ClientCertificateMode::kRequest});
  net::testing::Identity id = net::testing::NewIdentity("kvctl test");
  int calls = 0;
  auto client = Connect(daemon->socket_path(), [&](const net::CertificateRequest&) -> Result<net::ClientCertificate> {
    calls++;
    net::ClientCertificate c;
    X509_up_ref(id.certificate.get());
    c.chain.emplace_back(id.certificate.get());
    EVP_PKEY_up_ref(id.key.get());
    c.key.reset(id.key.get());
    return c;
  });
  Value response = Ask(*client, "sim.peer").at("response");
  ASSERT_TRUE(response.Is<Dict>());
  const Dict& peer = *response.If<Dict>();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(peer.at("certificate"), Value::Bool(true));
  EXPECT_EQ(peer.at("subject"), Value::Text("/CN=kvctl test"));

  auto anonymous = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*anonymous, "sim.peer").at("response").If<Dict>()->at("certificate"), Value::Bool(false));
}

TEST_F(DaemonTest, SelfSignedCertificateMadeAtStart) {
  auto daemon = Daemon::Start(Options{.socket_path = dir_.Path("kvd")});
  ASSERT_TRUE(daemon) << daemon.error().message();
  auto client = Connect((*daemon)->socket_path());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
}

TEST_F(DaemonTest, GivenCertificate) {
  net::testing::Identity id = net::testing::NewIdentity("kvd given");
  dir_.Put("cert.pem", net::testing::CertificatePEM(id.certificate.get()));
  dir_.Put("key.pem", net::testing::KeyPEM(id.key.get()));
  auto daemon = StartDaemon(Options{.socket_path = dir_.Path("kvd"), .certificate_file = dir_.Path("cert.pem"),
                                    .key_file = dir_.Path("key.pem")});
  auto client = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
  EXPECT_FALSE(
      Daemon::Start(Options{.socket_path = dir_.Path("other"), .certificate_file = dir_.Path("cert.pem")}));
}

TEST_F(DaemonTest, StopsWithConnectionsOpenAndRequestsPending) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  auto replies = net::NewReplyQueue();
  ASSERT_TRUE(client->Send("sim.delay", Dict{{"milliseconds", Value::Int32(60000)}}, replies));
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  daemon.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(DaemonTest, DelayIsBounded) {
  auto daemon = StartDaemon();
  auto client = Connect(daemon->socket_path());
  // A negative delay used to wait for ever; it is none at all now.
  for (Value ms : {Value::Int32(-1), Value::Int64(-7)}) {
    Dict r = Ask(*client, "sim.delay", Dict{{"milliseconds", ms}});
    EXPECT_EQ(r.at("response"), Value::UInt64(0));
  }
  // A huge one (which wrapped to a negative wait) is cut to a minute.
  auto replies = net::NewReplyQueue();
  ASSERT_TRUE(client->Send("sim.delay", Dict{{"milliseconds", Value::UInt64(UINT64_MAX)}}, replies));
  auto got = replies->Take(queue::Deadline::After(300ms));
  EXPECT_FALSE(got) << "still waiting";
}

TEST_F(DaemonTest, StalledHandshakesAndConnectionsBeyondTheLimitAreClosed) {
  auto daemon = StartDaemon();
  // Sockets that never start a handshake: the first ones are served (and
  // given up on after the handshake's time limit), those beyond the limit
  // closed at once.
  std::vector<int> idle;
  for (int i = 0; i < 70; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", daemon->socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    idle.push_back(fd);
  }
  for (int i = 0; i < 300 && daemon->connections() < 70; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(daemon->connections(), 70);
  char byte;
  EXPECT_EQ(::recv(idle.back(), &byte, 1, 0), 0) << "the last one was closed";
  // The stalled handshakes end within their time limit; then new clients
  // are served again.
  pollfd first{idle.front(), POLLIN, 0};
  EXPECT_EQ(::poll(&first, 1, 15000), 1);
  for (int fd : idle) ::close(fd);
  std::this_thread::sleep_for(100ms);
  auto client = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*client, "build.version").at("response"), Value::Text("5.10"));
}

}  // namespace
}  // namespace kv::kvdsim
