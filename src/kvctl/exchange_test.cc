// The request exchange of kvctl, run in-process against kvd-sim.
#include "kvctl/exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "api/status.h"
#include "base/logger.h"
#include "kvd_sim/daemon.h"
#include "net/client/client.h"
#include "net/client/dial.h"
#include "net/wire/message.h"
#include "testing/identity.h"
#include "testing/temp_dir.h"
#include "testing/temp_stream.h"
#include "testing/xml_plist.h"

namespace kv::kvctl {
namespace {

using plist::Dict;
using plist::Value;
using testing::kHeader;

// The parameters are set even when none are given: an empty Dict, not an absent one. So
// RequestRecord gets a dictionary for every request built here, and StoreSetOfFrameSize may
// dereference them unchecked.
api::Request R(std::string name, Dict parameters = {}) { return api::Request{std::move(name), std::move(parameters)}; }

// Runs RunExchange against a daemon living in the test process. Within one test, the options, the
// log and the daemon's store carry over from one Run to the next, while each Run dials its own
// connection. A test calls StartDaemon itself, so it can choose the certificate mode or have no
// daemon at all.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { log::SetOutput(log_.get()); }
  // The logger is global and would otherwise keep writing to log_, which dies with the fixture.
  void TearDown() override {
    log::Discard();
    daemon_.reset();
  }

  // Starts the daemon (with a quick P-256 certificate) on the test's socket
  // and a loopback TCP port.
  void StartDaemon(net::ClientCertificateMode mode = net::ClientCertificateMode::kNone) {
    // A new key pair on each call: a second StartDaemon in one test brings up a daemon with
    // another key under the same socket path, which ADaemonWhoseKeyChangedGetsNoCertificate relies
    // on.
    testing::Identity id = testing::NewIdentity("kvd-sim");
    dir_.Put("daemon-cert.pem", testing::CertificatePEM(id.certificate.get()));
    dir_.Put("daemon-key.pem", testing::KeyPEM(id.key.get()));
    // Port 0 lets the system pick a free port, so tests can run side by side; the port in use is
    // read back with tcp_address().
    auto d = kvdsim::Daemon::Start(kvdsim::Options{.socket_path = dir_.Path("kvd"),
                                                   .tcp_address = "127.0.0.1:0",
                                                   .client_certificate = mode,
                                                   .certificate_file = dir_.Path("daemon-cert.pem"),
                                                   .key_file = dir_.Path("daemon-key.pem")});
    ASSERT_TRUE(d) << d.error().message();
    daemon_ = std::move(*d);
    // The default for every Run; a test that wants TCP or a failing address sets the URL after
    // this call, or it would be overwritten.
    options_.url = "kv://" + dir_.Path("kvd");
  }

  struct Outcome {
    std::string out;   // standard output
    std::string error; // the message the run stops with, empty on success
    // Everything logged since SetUp, not just by this run. To judge one run alone, note the log's
    // size before it and look past that point.
    std::string log;
  };
  // RunExchange gets options_ itself, not a copy, and wipes its url when the URL is refused or
  // holds a password. After such a run the URL has to be set again. The output stream is new each
  // time, so out holds this run's results alone.
  Outcome Run(const std::vector<api::Request>& requests) {
    kv::testing::TempStream out;
    auto r = RunExchange(options_, requests, out.get());
    return Outcome{out.Content(), r ? "" : r.error().message(), log_.Content()};
  }

  // Declared before daemon_ and so destroyed after it: the daemon's socket, certificate and key
  // lie in this directory.
  const kv::testing::TempDir dir_{"kv-exchange-"};
  kv::testing::TempStream log_;
  std::unique_ptr<kvdsim::Daemon> daemon_;
  Options options_;
};

TEST_F(ExchangeTest, Output) {
  StartDaemon();
  struct Case {
    const char* name;
    std::vector<api::Request> requests;
    std::string format;
    std::string out;
  };
  // The number of values returned, not of requests sent, decides the shape. Two requests of which
  // one returns a value print that value bare, and no values at all print an empty dictionary. In
  // a dictionary the keys are sorted: build.revision comes first although it was asked for second.
  const Case cases[] = {
      {"one value alone", {R("build.version")}, "plist", std::string(kHeader) + "\t<string>5.10</string>\n</plist>\n"},
      {"two values as a dictionary",
       {R("build.version"), R("build.revision")},
       "plist",
       std::string(kHeader) +
           "\t<dict>\n\t\t<key>build.revision</key>\n\t\t<integer>1042</integer>\n\t\t<key>build.version</key>\n"
           "\t\t<string>5.10</string>\n\t</dict>\n</plist>\n"},
      {"JSON", {R("build.version"), R("build.revision")}, "json",
       "{\n\t\"build.revision\": 1042,\n\t\"build.version\": \"5.10\"\n}\n"},
      {"empty list, JSON", {}, "json", "{}\n"},
      {"empty list, plist", {}, "plist", std::string(kHeader) + "\t<dict>\n\t</dict>\n</plist>\n"},
      {"only one of two returns a value",
       {R("scheduler.setenabled", {{"enabled", Value::Bool(false)}}), R("build.version")},
       "json",
       "\"5.10\"\n"},
      {"status 0 without a value adds nothing", {R("scheduler.setenabled", {{"enabled", Value::Bool(false)}})},
       "json", "{}\n"},
      {"structured value",
       {R("store.set", {{"key", Value::Text("k")},
                        {"value", Value::FromDict({{"a", Value::FromArray({Value::Int32(1), Value::Bool(true)})}})}}),
        R("store.get", {{"key", Value::Text("k")}})},
       "json",
       "{\n\t\"a\": [\n\t\t1,\n\t\ttrue\n\t]\n}\n"},
  };
  // One daemon serves all the cases, so what a case stores or switches is still there for the
  // next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    options_.format = k.format;
    Outcome o = Run(k.requests);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.out, k.out);
  }
}

TEST_F(ExchangeTest, DuplicateNamesKeepTheLaterValue) {
  StartDaemon();
  options_.format = "json";
  // Both replies are filed under the one name, and the second replaces the first. That leaves a
  // single result, which is printed without a dictionary around it.
  Outcome o = Run({R("sim.id"), R("sim.id")});
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.out, "2\n") << "both were sent (IDs 1 and 2); the later value alone is printed";
  // The space before and the line feed after pin the whole message, whatever the logger puts in
  // front of it.
  EXPECT_NE(o.log.find(" duplicate request: sim.id\n"), std::string::npos) << o.log;
  EXPECT_NE(o.log.find(" connecting to: " + dir_.Path("kvd") + "\n"), std::string::npos) << o.log;
}

TEST_F(ExchangeTest, Failures) {
  StartDaemon();
  struct Case {
    const char* name;
    std::vector<api::Request> requests;
    std::string format;
    std::string error;
  };
  // A run stops at its first failure, and the position in the message counts from 1: with the
  // second of three refused, it says "request 2 of 3" and the third is never sent. The two format
  // cases fail later, once all replies are in. In the last case the connection is not yet
  // authenticated, so the status leads to an authentication attempt, and the error is that
  // attempt's.
  const Case cases[] = {
      {"status -405", {R("build.version"), R("scheduler.setenabled", {{"enabled", Value::Text("yes")}})}, "plist",
       "response error: Invalid Parameter (scheduler.setenabled, request 2 of 2)"},
      {"unknown request", {R("nothing.here")}, "plist", "response error: Unknown Object (nothing.here, request 1 of 1)"},
      {"the second of three",
       {R("build.version"), R("no.such"), R("scheduler.enabled")}, "plist",
       "response error: Unknown Object (no.such, request 2 of 3)"},
      {"status of no name", {R("sim.reply", {{"status", Value::Int32(7)}})}, "plist",
       "response error: Unknown (sim.reply, request 1 of 1)"},
      {"contents not a dictionary", {R("sim.contents", {{"contents", Value::Text("garbled")}})}, "plist",
       "invalid reply: unexpected type at root: \"garbled\""},
      {"detail not a dictionary", {R("sim.reply", {{"detail", Value::FromArray({})}})}, "plist",
       "invalid reply: unexpected type for detail: array"},
      {"format in capitals", {R("build.version")}, "JSON", "invalid format: JSON"},
      {"value JSON cannot hold", {R("sim.reply", {{"response", Value::Real64(std::nan(""))}})}, "json",
       "illegal format: json: unsupported value: NaN"},
      {"authentication required, no method offered",
       {R("sim.reply", {{"status", Value::Int32(api::AuthenticationRequired.value)}})}, "plist",
       "authentication failed: malformed auth reply; the daemon offers no method kvctl speaks (it offers none; kvctl "
       "speaks PAM and certificate)"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    options_.format = k.format;
    Outcome o = Run(k.requests);
    // The whole text is compared, since an error from RunExchange is the complete message the run
    // stops with.
    EXPECT_EQ(o.error, k.error);
    EXPECT_EQ(o.out, "") << "nothing is printed for a failed run";
  }
  Outcome missing = Run({R("sim.reply", {{"omit-status", Value::Bool(true)}, {"response", Value::Text("x")}})});
  EXPECT_TRUE(missing.error.starts_with("invalid reply: missing required status: ")) << missing.error;
  // This line was logged by the last case of the table, not by the run just made: a reply without
  // a status fails before the status is looked at. It is found here because the log spans the
  // whole test.
  EXPECT_NE(missing.log.find(" authentication required for sim.reply\n"), std::string::npos);
}

// A store.set request whose value is a text that makes its frame (the
// run's first, ID 1) exactly `size` bytes long.
api::Request StoreSetOfFrameSize(std::size_t size) {
  auto request = [](std::size_t n) {
    return R("store.set", {{"key", Value::Text("big")}, {"value", Value::Text(std::string(n, 'v'))}});
  };
  // Encodes the message as the client would and measures it, so the overhead around the text need
  // not be known.
  auto frame_size = [&](std::size_t n) {
    const api::Request r = request(n);
    return net::Message{1, api::RequestRecord(r.request, &*r.parameters), false}.Bytes()->size();
  };
  // A first guess near the goal, corrected by the measured difference. If the text of n bytes
  // gives a frame of n + 200, the result is n + 56, whose frame is n + 256, the size asked for.
  // This needs a frame that grows by one byte per byte of text between the two lengths, and a size
  // of at least 256.
  const std::size_t n = size - 256;
  return request(n + (size - frame_size(n)));
}

TEST_F(ExchangeTest, StoredValuesUpToTheFrameLimit) {
  StartDaemon();
  options_.format = "json";
  const std::size_t limit = static_cast<std::size_t>(net::kMaxFrameBytes);
  // A value of 2 MB, and one whose request is a frame of exactly the limit:
  // stored, and read back whole (the reply's frame is a little shorter).
  const api::Request two_mb =
      R("store.set", {{"key", Value::Text("big")}, {"value", Value::Text(std::string(2'000'000, 'v'))}});
  for (const api::Request& set : {two_mb, StoreSetOfFrameSize(limit)}) {
    const std::string& value = *set.parameters->at("value").If<std::string>();
    SCOPED_TRACE(value.size());
    // store.set returns no value, so the text from store.get is the single result and is printed
    // as a bare JSON string.
    Outcome o = Run({set, R("store.get", {{"key", Value::Text("big")}})});
    EXPECT_EQ(o.error, "");
    // EXPECT_TRUE with the length, not EXPECT_EQ, which would print up to 16 MB of text on a
    // mismatch.
    EXPECT_TRUE(o.out == "\"" + value + "\"\n") << o.out.size() << " bytes of output";
  }
  // One byte more: refused before anything is sent, naming the frame's
  // length and the limit; the daemon still holds the earlier value.
  Outcome over = Run({StoreSetOfFrameSize(limit + 1)});
  // The prefix "invalid send" tells that the client refused it; a refusal by the daemon reads
  // "response error", as for the array below.
  EXPECT_EQ(over.error, "invalid send: frame length 16777217 exceeds the limit of 16777216 bytes");
  EXPECT_EQ(Run({R("store.keys")}).out, "[\n\t\"big\"\n]\n");
  // A value that fits a request's frame but whose reply a client would not
  // decode (millions of small values) is refused by the daemon.
  plist::Array many(700'000, Value::UInt64(1));
  // 700,000 elements make a frame below the limit, so the request does reach the daemon, and the
  // error is the status in its reply.
  Outcome refused = Run({R("store.set", {{"key", Value::Text("many")}, {"value", Value::FromArray(std::move(many))}})});
  EXPECT_EQ(refused.error, "response error: Invalid Parameter (store.set, request 1 of 1)");
}

TEST_F(ExchangeTest, FormatIsCheckedOnlyAfterEverythingWasSent) {
  StartDaemon();
  options_.format = "JSON";
  // The format is looked at when the results are encoded, after the last reply. A bad one
  // therefore does not undo or prevent the requests, which the second run checks over a new
  // connection.
  Outcome o = Run({R("scheduler.setenabled", {{"enabled", Value::Bool(true)}}), R("build.version")});
  EXPECT_EQ(o.error, "invalid format: JSON");
  options_.format = "json";
  EXPECT_EQ(Run({R("scheduler.enabled")}).out, "true\n") << "the request took effect";
}

TEST_F(ExchangeTest, ResultsThatCannotBeWrittenAreAFailure) {
  StartDaemon();
  // Every write to this device fails for lack of space. The short result fits in the stream's
  // buffer, so the failure appears only on a flush, and that must happen inside RunExchange: the
  // result of fclose is not looked at. Run cannot be used, as it brings its own stream.
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  auto r = RunExchange(options_, {R("build.version")}, full);
  std::fclose(full);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "write standard output: No space left on device");
}

TEST_F(ExchangeTest, URLForms) {
  StartDaemon();
  options_.format = "json";
  const std::string tcp = daemon_->tcp_address();
  // The socket as a URL and as a bare path, then the TCP address under both schemes; the last
  // shows that the scheme's case does not matter and that a path after host and port is ignored.
  for (const std::string& url : {"kv://" + dir_.Path("kvd"), dir_.Path("kvd"), "kv://" + tcp, "tcp://" + tcp,
                                 "KV://" + tcp + "/ignored"}) {
    SCOPED_TRACE(url);
    options_.url = url;
    Outcome o = Run({R("build.version")});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.out, "\"5.10\"\n");
  }

  struct Case {
    std::string url;
    std::string error_start;
  };
  // Only the start of each message is compared, as the rest can depend on the parser or the
  // system. For the dnssd URL the start is the same whether no avahi-daemon runs or nobody
  // answers; in the latter case the run waits out resolveTimeout.
  const Case failures[] = {
      {"", "local service unavailable: local service discovery is not supported on this device"},
      {"kv://a b", "invalid URL: parse \"kv://a b\": "},
      {"kv://", "invalid connection: dial unix /var/tmp/kelvane/kvd: "},
      // Names no daemon: nothing is dialled, not even the default socket.
      {"host:7000", "invalid URL: \"host:7000\" names no daemon; write kv://host:7000"},
      {"kv://user:pa/ss@host:7000", "invalid URL: \"kv://user:xxxxx@host:7000\": "},
      {"kv://127.0.0.1", "invalid connection: dial tcp 127.0.0.1: address 127.0.0.1: missing port in address"},
      {"kv://" + dir_.Path("missing"), "invalid connection: dial unix " + dir_.Path("missing") + ": connect: "},
      {"dnssd://office-mac.local.", "network service unavailable: "},
  };
  for (const Case& k : failures) {
    SCOPED_TRACE(k.url);
    if (k.error_start.find("/var/tmp/kelvane/kvd") != std::string::npos &&
        std::filesystem::exists(net::kDefaultSocket)) {
      continue;
    }
    options_.url = k.url;
    Outcome o = Run({R("build.version")});
    EXPECT_TRUE(o.error.starts_with(k.error_start)) << o.error;
  }
}

// The connection failures a user can mend say what to try.
TEST_F(ExchangeTest, ConnectionFailuresSayWhatToTry) {
  // A socket file left by a daemon that is gone: bound, never listening.
  const std::string stale = dir_.Path("stale");
  // bind creates the socket file and close does not remove it. Without a listen, connecting to it
  // is refused, unlike a missing path, which gives "No such file or directory". Both count as
  // nobody listening and get the same advice.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", stale.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::close(fd);
  struct Case {
    std::string url;
    std::string error;
  };
  // A missing port gets one of two hints, chosen by a slash in the address: "relative/sock" does
  // not start with one, so it is dialled as TCP, but the slash suggests a socket path was meant.
  const Case cases[] = {
      {"kv://" + dir_.Path("missing"), "invalid connection: dial unix " + dir_.Path("missing") +
                                           ": connect: No such file or directory; is kvd running? kvd-sim -socket " +
                                           dir_.Path("missing") + " starts a stand-in"},
      {"kv://" + stale, "invalid connection: dial unix " + stale + ": connect: Connection refused; is kvd running? "
                        "kvd-sim -socket " + stale + " starts a stand-in"},
      {"kv://127.0.0.1", "invalid connection: dial tcp 127.0.0.1: address 127.0.0.1: missing port in address; "
                         "give the daemon's port: kv://127.0.0.1:PORT"},
      {"relative/sock", "invalid connection: dial tcp relative/sock: address relative/sock: missing port in "
                        "address; a socket is named by its absolute path: kv:///absolute/path"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    options_.url = k.url;
    EXPECT_EQ(Run({R("build.version")}).error, k.error);
  }
  // An empty address is the default socket, and the log names it.
  options_.url = "kv://";
  // The error is not checked, since a daemon may or may not listen there. The log line is written
  // before dialling and so appears either way.
  Outcome o = Run({R("build.version")});
  EXPECT_NE(o.log.find(std::string(" connecting to: ") + net::kDefaultSocket + "\n"), std::string::npos) << o.log;
}

class ClientCertificateExchangeTest : public ExchangeTest {
 protected:
  void SetUp() override {
    ExchangeTest::SetUp();
    // Two identities, so that other-key.pem is a valid key that does not belong to cert.pem.
    testing::Identity mine = testing::NewIdentity("kvctl user");
    testing::Identity other = testing::NewIdentity("someone else");
    dir_.Put("cert.pem", testing::CertificatePEM(mine.certificate.get()));
    dir_.Put("key.pem", testing::KeyPEM(mine.key.get(), false));
    dir_.Put("other-key.pem", testing::KeyPEM(other.key.get()));
    options_.format = "json";
  }

  // Gives the daemon's own view of the connection, or the error if the run failed, in one string,
  // so a table needs a single expected result for both.
  std::string Peer() {
    Outcome o = Run({R("sim.peer")});
    return o.error.empty() ? o.out : o.error;
  }
};

TEST_F(ClientCertificateExchangeTest, DaemonAsks) {
  StartDaemon(net::ClientCertificateMode::kRequest);
  const std::string none = "{\n\t\"certificate\": false,\n\t\"tls\": \"TLSv1.3\"\n}\n";
  const std::string presented =
      "{\n\t\"certificate\": true,\n\t\"subject\": \"/CN=kvctl user\",\n\t\"tls\": \"TLSv1.3\"\n}\n";
  struct Case {
    const char* name;
    std::string cert, key, result;
    bool logged;
  };
  // With either option missing, an empty certificate is sent and the daemon, which asks but does
  // not insist, goes on. A pair that cannot be loaded fails the handshake, and the run reports the
  // loading error in place of the handshake's. The log line follows a successful load, so the last
  // two cases must not show it.
  const Case cases[] = {
      {"neither option: an empty certificate", "", "", none, false},
      {"only the key", "", dir_.Path("key.pem"), none, false},
      {"only the certificate", dir_.Path("cert.pem"), "", none, false},
      {"both", dir_.Path("cert.pem"), dir_.Path("key.pem"), presented, true},
      {"mismatched key", dir_.Path("cert.pem"), dir_.Path("other-key.pem"),
       "invalid client certificate: tls: private key does not match public key", false},
      {"missing file", dir_.Path("nope.pem"), dir_.Path("key.pem"),
       "invalid client certificate: open " + dir_.Path("nope.pem") + ": No such file or directory", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    options_.client_certificate = k.cert;
    options_.client_key = k.key;
    // Without this mark, the line logged by the "both" case would also be found in the cases after
    // it.
    std::size_t before = log_.Content().size();
    EXPECT_EQ(Peer(), k.result);
    Outcome o{"", "", log_.Content().substr(before)};
    EXPECT_EQ(o.log.find("providing client certificate") != std::string::npos, k.logged) << o.log;
  }
}

TEST_F(ClientCertificateExchangeTest, FilesAreReadOnlyWhenTheDaemonAsks) {
  StartDaemon(net::ClientCertificateMode::kNone);
  // Neither file could be used: one does not exist and the other is the wrong key. The run
  // succeeds because the handshake never calls for a certificate.
  options_.client_certificate = dir_.Path("nope.pem");
  options_.client_key = dir_.Path("other-key.pem");
  EXPECT_EQ(Peer(), "{\n\t\"certificate\": false,\n\t\"tls\": \"TLSv1.3\"\n}\n");
}

TEST_F(ClientCertificateExchangeTest, ADaemonWhoseKeyChangedGetsNoCertificate) {
  StartDaemon(net::ClientCertificateMode::kRequest);
  // An ASSERT, as the rest means nothing unless this first run has made the daemon's key known. No
  // certificate options are set yet, so none is presented here.
  ASSERT_EQ(Peer(), "{\n\t\"certificate\": false,\n\t\"tls\": \"TLSv1.3\"\n}\n");  // its key is known now
  daemon_.reset();
  StartDaemon(net::ClientCertificateMode::kRequest);  // the same socket, another key
  options_.client_certificate = dir_.Path("cert.pem");
  options_.client_key = dir_.Path("key.pem");
  std::size_t before = log_.Content().size();
  const std::string refused = Peer();
  // The key is checked when the daemon asks for a certificate, before the files are read. The
  // failure is therefore not a certificate loading error and comes out as "invalid connection".
  EXPECT_TRUE(refused.starts_with("invalid connection: the key of " + dir_.Path("kvd") + " has changed")) << refused;
  EXPECT_EQ(log_.Content().find("providing client certificate", before), std::string::npos) << log_.Content();
}

}  // namespace
}  // namespace kv::kvctl
