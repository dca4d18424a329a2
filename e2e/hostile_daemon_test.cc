// kvctl run against a daemon that misbehaves on purpose. Every run must end
// with the stated message within its request deadline plus a generous
// margin, and with the process's peak resident size under a stated bound.
// The runs that end at the deadline run kvctl-short-waits, whose deadline
// the test sets, so that they wait a fraction of kvctl's 5 seconds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "api/conversation.h"
#include "api/reply.h"
#include "api/status.h"
#include "base/file.h"
#include "net/address/unix_socket.h"
#include "net/wire/message.h"
#include "testing/hostile_frames.h"
#include "testing/hostile_peer.h"
#include "testing/log_lines.h"
#include "testing/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using kv::net::Message;
using kv::testing::CompressedGraph;
using kv::testing::FrameOf;
using kv::testing::HostilePeer;
using kv::testing::HostileSession;
using kv::testing::LastLogLine;
using kv::testing::RawFrame;
namespace plist = kv::plist;

#ifdef KV_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The stated bound on kvctl's peak resident size against any daemon. A
// run against kvd-sim stays near 10 MiB; the largest reply a frame holds (16
// MiB of text, read, decoded, kept and printed) takes it near 75 MiB. The
// sanitizers' shadow memory and quarantine add their own.
constexpr long kPeakBoundKiB = kSanitized ? 768 * 1024 : 96 * 1024;
// kvctl's deadline per request, the shorter one kvctl-short-waits is given
// for the runs that end at it, and the margin a loaded machine is given.
// Under the sanitizers, the cases that decode up to the ceiling take the
// two processors for seconds while the others wait for their deadlines, and
// each run ends with a leak check: the margin there is wider (seen: 13.9 s).
constexpr auto kDeadline = 5s;
constexpr std::chrono::milliseconds kShortDeadline = 500ms;
constexpr auto kMargin = kSanitized ? 15s : 3s;

struct KvctlRun {
  int status = -1;
  std::string out, err;
  long peak_kib = 0;  // peak resident size
  std::chrono::steady_clock::duration elapsed{};
};

// Runs kvctl with the arguments, its output into files of the folder; with
// a deadline, kvctl-short-waits with that deadline for each request.
// With a daemon wait, every wait of connecting, the handshake and the
// authentication exchange is that long too.
KvctlRun Kvctl(const std::string& dir, const std::string& name, std::vector<std::string> args,
               std::optional<std::chrono::milliseconds> deadline = std::nullopt,
               std::optional<std::chrono::milliseconds> daemon_wait = std::nullopt) {
  args.insert(args.begin(), deadline ? KVCTL_SHORT_WAITS_BINARY : KVCTL_BINARY);
  const std::string deadline_ms = deadline ? std::to_string(deadline->count()) : "";
  const std::string daemon_wait_ms = daemon_wait ? std::to_string(daemon_wait->count()) : "";
  const std::string out = dir + "/" + name + ".out", err = dir + "/" + name + ".err";
  // Everything the child needs is made before the fork: the peer's threads
  // may hold the allocator's lock at that moment, and the child must not
  // allocate before it execs.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) _exit(126);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    if (!deadline_ms.empty()) ::setenv("KV_TEST_REQUEST_TIMEOUT_MS", deadline_ms.c_str(), 1);
    if (!daemon_wait_ms.empty()) ::setenv("KV_TEST_DAEMON_WAIT_MS", daemon_wait_ms.c_str(), 1);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  KvctlRun r;
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.elapsed = std::chrono::steady_clock::now() - start;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_kib = usage.ru_maxrss;
  r.out = kv::ReadFile(out).value_or("");
  r.err = kv::ReadFile(err).value_or("");
  return r;
}

Message Request(std::int64_t id, const std::string& name, plist::Dict parameters) {
  plist::Dict contents{{"request", plist::Value::Text(name)},
                       {"parameters", plist::Value::FromDict(std::move(parameters))}};
  return Message{id, plist::Value::FromDict(std::move(contents)), false};
}

// The ID of the client's first request; 0 when none came.
std::int64_t FirstRequest(HostileSession& s) {
  auto m = s.Read();
  return m ? m->ID : 0;
}

constexpr const char* kDeadlineMessage = "invalid send: context deadline exceeded";

struct Case {
  const char* name;
  HostilePeer::Script script;
  std::vector<std::string> requests;
  int status;
  std::string out;       // for status 0
  std::string last_log;  // for status 1
};

class HostileDaemonTest : public ::testing::Test {
 protected:

  // Runs every case against a peer of its own, all at once (the cases spend
  // their time waiting for deadlines), and checks each; with a deadline,
  // kvctl-short-waits with it.
  void RunCases(const std::vector<Case>& cases, std::optional<std::chrono::milliseconds> deadline = std::nullopt,
                std::optional<std::chrono::milliseconds> daemon_wait = std::nullopt) {
    std::vector<std::unique_ptr<HostilePeer>> peers;
    std::vector<std::future<KvctlRun>> runs;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string socket = dir_ + "/kvd" + std::to_string(i);
      peers.push_back(std::make_unique<HostilePeer>(socket, cases[i].script));
      std::vector<std::string> args = {"-verbose", "-format", "json", "-url", "kv://" + socket};
      args.insert(args.end(), cases[i].requests.begin(), cases[i].requests.end());
      runs.push_back(
          std::async(std::launch::async, Kvctl, dir_, "run" + std::to_string(i), args, deadline, daemon_wait));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Case& k = cases[i];
      SCOPED_TRACE(k.name);
      const KvctlRun r = runs[i].get();
      EXPECT_EQ(r.status, k.status) << r.err;
      if (k.status == 0) {
        EXPECT_EQ(r.out, k.out) << r.err;
      } else {
        EXPECT_EQ(LastLogLine(r.err), k.last_log) << r.err;
      }
      EXPECT_LT(r.elapsed, deadline.value_or(kDeadline) + kMargin);
      EXPECT_LT(r.peak_kib, kPeakBoundKiB);
      std::printf("[ figures  ] %-48s exit %d after %5.2f s, peak resident %6ld KiB\n", k.name, r.status,
                  std::chrono::duration<double>(r.elapsed).count(), r.peak_kib);
    }
  }

  const kv::testing::TempDir temp_{"kvctl-hostile-"};
  const std::string dir_ = temp_.path();
};

TEST_F(HostileDaemonTest, BrokenFramesEndAtTheDeadline) {
  const std::vector<Case> cases = {
      {"compressed object graphs (16 frames, 20 KB)",
       [](HostileSession& s) {
         FirstRequest(s);
         // Each stands for 100^6 values; the first one read ends the
         // connection at the ceiling.
         for (int i = 0; i < 16; ++i) {
           if (!s.Write(FrameOf(CompressedGraph(100 + i, false, "authenticator.converse", 100, 5)))) return;
         }
       },
       {"build.version"}, 1, "", kDeadlineMessage},
      {"frame announcing more than it carries",
       [](HostileSession& s) {
         FirstRequest(s);
         s.Write(RawFrame(900000, "bplist00"));
       },
       {"build.version"}, 1, "", kDeadlineMessage},
      {"close in the middle of a frame",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         plist::Dict contents{{"status", plist::Value::UInt64(0)}, {"response", plist::Value::Text("cut")}};
         const std::string frame = *Message{id, plist::Value::FromDict(std::move(contents)), true}.Bytes();
         s.Write(std::string_view(frame).substr(0, frame.size() / 2));
         std::this_thread::sleep_for(100ms);
         (void)::shutdown(s.fd(), SHUT_RDWR);
       },
       {"build.version"}, 1, "", kDeadlineMessage},
      {"TLS closing alert in the middle of a reply",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         plist::Dict contents{{"status", plist::Value::UInt64(0)}, {"response", plist::Value::Text("cut")}};
         const std::string frame = *Message{id, plist::Value::FromDict(std::move(contents)), true}.Bytes();
         s.Write(std::string_view(frame).substr(0, 20));
         std::this_thread::sleep_for(100ms);
         s.Close();
       },
       {"build.version"}, 1, "", kDeadlineMessage},
  };
  RunCases(cases, kShortDeadline);
}

TEST_F(HostileDaemonTest, FrameOverTheLengthLimitEndsTheRequestAtOnce) {
  // The header alone ends the connection, and the waiting request with it,
  // with the frame's length and the limit: not the deadline's message. The
  // daemon keeps the connection open and sends nothing more.
  const std::vector<Case> cases = {
      {"frame one byte over the limit",
       [](HostileSession& s) {
         FirstRequest(s);
         if (s.Write(RawFrame(kv::net::kMaxFrameBytes - kv::net::headerLength + 1, "bplist00"))) s.Idle();
       },
       {"build.version"}, 1, "", "invalid reply: frame length 16777217 exceeds the limit of 16777216 bytes"},
      {"frame announcing a terabyte",
       [](HostileSession& s) {
         FirstRequest(s);
         if (s.Write(RawFrame(std::uint64_t{1} << 40, "bplist00"))) s.Idle();
       },
       {"build.version"}, 1, "", "invalid reply: frame length 1099511627793 exceeds the limit of 16777216 bytes"},
  };
  RunCases(cases);
}

TEST_F(HostileDaemonTest, LargestReplyIsReadAndPrintedWithinTheBound) {
  // A reply whose text nearly fills a frame: read, decoded, kept and printed
  // whole. Its text is made by the peer and the expected output only after
  // the run, so that the test's own memory is not counted as kvctl's (a
  // child counts its parent's pages until it starts kvctl).
  constexpr std::size_t kTextBytes = kv::net::kMaxFrameBytes - 1024;
  HostilePeer peer(dir_ + "/kvd", [](HostileSession& s) {
    const std::int64_t id = FirstRequest(s);
    if (s.Reply(id, plist::Value::Text(std::string(kTextBytes, 't')))) s.Idle();
  });
  const KvctlRun r = Kvctl(dir_, "largest", {"-verbose", "-format", "json", "-url", "kv://" + peer.path(), "x.y"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == "\"" + std::string(kTextBytes, 't') + "\"\n") << r.out.size() << " bytes of output";
  EXPECT_LT(r.peak_kib, kPeakBoundKiB);
  std::printf("[ figures  ] %-48s exit %d after %5.2f s, peak resident %6ld KiB\n", "reply of a 16 MiB text",
              r.status, std::chrono::duration<double>(r.elapsed).count(), r.peak_kib);
}

TEST_F(HostileDaemonTest, FrameOfManySmallValuesStopsAtTheCeiling) {
  // A frame under the length limit holding a million small values, which
  // stops at the ceiling on decoded values and ends the connection.
  const std::vector<Case> cases = {
      {"reply of a million small values",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         plist::Array values;
         for (std::uint64_t i = 0; i < 1'000'000; ++i) values.push_back(plist::Value::UInt64(i));
         if (s.Reply(id, plist::Value::FromArray(std::move(values)))) s.Idle();
       },
       {"build.version"}, 1, "", kDeadlineMessage},
  };
  RunCases(cases, kShortDeadline);
}

TEST_F(HostileDaemonTest, StopsReadingWhileKvctlWrites) {
  // A request of 4 MB, of which the daemon reads 32 KB before it answers and
  // stops reading; the next request cannot be written, and its deadline
  // (and that of the first one's writing) ends the run.
  const std::string big = dir_ + "/big.txt";
  std::ofstream(big) << std::string(4 << 20, 'k');
  const std::vector<Case> cases = {
      {"stops reading while kvctl writes",
       [](HostileSession& s) {
         if (!s.ReadRaw(32 << 10)) return;
         s.Reply(1, plist::Value::Text("partly read"));
       },
       {"store.set", "key=big", "value=(text:file://" + big + ")", "build.version"}, 1, "", kDeadlineMessage},
  };
  RunCases(cases, kShortDeadline);
}

TEST_F(HostileDaemonTest, FloodsAreDroppedAndTheReplyStillArrives) {
  const std::vector<Case> cases = {
      {"daemon requests of expanding graphs",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         // Each expands to about 3.7 MB, under the frame ceiling but far
         // over what is kept for later.
         for (int i = 0; i < 16; ++i) {
           if (!s.Write(FrameOf(CompressedGraph(100 + i, false, "authenticator.converse", 40, 2)))) return;
         }
         s.Reply(id, plist::Value::Text("survived"));
       },
       {"build.version"}, 0, "\"survived\"\n", ""},
      {"endless stray replies",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         for (int i = 0; i < 2000 && !s.stopping(); ++i) {
           if (i == 10) s.Reply(id, plist::Value::Text("among strays"));
           if (!s.Write(FrameOf(CompressedGraph(1000 + i, true, "", 40, 2)))) return;
         }
       },
       {"build.version"}, 0, "\"among strays\"\n", ""},
      {"observer notices",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         for (int i = 0; i < 2000; ++i) {
           // Every hundredth names a variable of 900 KB.
           const std::string name = i % 100 == 0 ? std::string(900 << 10, 'v') : "v" + std::to_string(i);
           if (!s.Write(Request(5000 + i, "observer.observe", {{"variable", plist::Value::Text(name)}}))) return;
         }
         s.Reply(id, plist::Value::Text("observed"));
       },
       {"build.version"}, 0, "\"observed\"\n", ""},
      {"daemon requests",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         for (int i = 0; i < 2000; ++i) {
           plist::Dict parameters{{"items", plist::Value::FromArray({})}};
           if (i % 100 == 0) parameters.emplace("blob", plist::Value::FromData(plist::Data(900 << 10, 7)));
           if (!s.Write(Request(5000 + i, "authenticator.converse", std::move(parameters)))) return;
         }
         s.Reply(id, plist::Value::Text("requested"));
       },
       {"build.version"}, 0, "\"requested\"\n", ""},
      {"reply one byte at a time",
       [](HostileSession& s) {
         const std::int64_t id = FirstRequest(s);
         plist::Dict contents{{"status", plist::Value::UInt64(0)}, {"response", plist::Value::Text("slowly")}};
         const std::string frame = *Message{id, plist::Value::FromDict(std::move(contents)), true}.Bytes();
         for (char c : frame) {
           if (!s.Write(std::string_view(&c, 1))) return;
           std::this_thread::sleep_for(2ms);
         }
       },
       {"build.version"}, 0, "\"slowly\"\n", ""},
  };
  RunCases(cases);
}

TEST_F(HostileDaemonTest, FailuresReportedAsThemselves) {
  // A daemon that requires a client certificate refuses kvctl's missing one
  // after the handshake has returned (TLS 1.3); the refusal is the message.
  HostilePeer refusing(dir_ + "/refusing", [](HostileSession&) {}, kv::net::ClientCertificateMode::kRequire);
  KvctlRun r = Kvctl(dir_, "refused", {"-verbose", "-url", "kv://" + refusing.path(), "build.version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(LastLogLine(r.err).starts_with("invalid connection: tls: ")) << r.err;
  EXPECT_NE(r.err.find("alert certificate required"), std::string::npos) << r.err;
  EXPECT_LT(r.elapsed, kDeadline);

  // A parameter with no property-list form (a JSON null) fails the send
  // with the encoder's own message, before anything reaches the daemon.
  std::atomic<int> requests{0};
  HostilePeer counting(dir_ + "/counting", [&](HostileSession& s) {
    while (s.Read()) requests++;
  });
  const std::string json = dir_ + "/null.json";
  std::ofstream(json) << "{\"a\": null}";
  r = Kvctl(dir_, "null", {"-verbose", "-url", "kv://" + counting.path(), "x.y", "p=(json:file://" + json + ")"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(LastLogLine(r.err).starts_with("invalid send: ")) << r.err;
  EXPECT_EQ(LastLogLine(r.err).find("context deadline exceeded"), std::string::npos) << r.err;
  EXPECT_LT(r.elapsed, kDeadline);
  EXPECT_EQ(requests.load(), 0);
}

// Every wait for the daemon ends: connecting, the handshake and each step
// of the authentication exchange, with a message naming the wait.
TEST_F(HostileDaemonTest, EveryWaitForTheDaemonEnds) {
  constexpr std::chrono::milliseconds kWait = 300ms;
  // Refuses the first request until authenticated, answers the methods
  // with PAM and the authentication with success, then runs `rest`.
  auto refused_then = [](std::function<void(HostileSession&)> rest) {
    return [rest](HostileSession& s) {
      const std::int64_t id = FirstRequest(s);
      if (!s.Write(Message{id, kv::api::StatusReply(kv::api::AuthenticationRequired), true})) return;
      rest(s);
    };
  };
  auto pam_then = [](std::function<void(HostileSession&)> rest) {
    return [rest](HostileSession& s) {
      if (!s.Reply(FirstRequest(s), plist::Value::FromArray({plist::Value::Text("PAM")}))) return;
      if (!s.Reply(FirstRequest(s), plist::Value::Text(""))) return;
      rest(s);
    };
  };
  plist::Array welcome{plist::Value::FromDict({{"type", plist::Value::UInt64(2)},
                                               {"message", plist::Value::Text("Welcome")}})};
  const std::vector<Case> cases = {
      {"-500, then the methods never answered", refused_then([](HostileSession& s) {
         FirstRequest(s);
         s.Idle();
       }),
       {"build.version"}, 1, "", "authentication failed: the daemon sent nothing for 300ms after authenticator.methods"},
      {"-500, then silent after the reply to authenticate", refused_then(pam_then([](HostileSession& s) { s.Idle(); })),
       {"build.version"}, 1, "",
       "authentication failed: the daemon sent nothing for 300ms after authenticator.authenticate"},
      {"-500, then silent in the middle of the conversation",
       refused_then(pam_then([welcome](HostileSession& s) {
         if (!s.Write(Message{900, kv::api::ConverseRequest(welcome), false})) return;
         FirstRequest(s);  // the round's answers
         s.Idle();
       })),
       {"build.version"}, 1, "",
       "authentication failed: the daemon sent nothing for 300ms after authenticator.converse"},
  };
  RunCases(cases, kShortDeadline, kWait);

  // A listener that accepts and never speaks TLS.
  auto listener = kv::net::ListenUnix(dir_ + "/mute", 4);
  ASSERT_TRUE(listener) << listener.error().message();
  std::promise<int> accepted;
  std::thread accept([&] { accepted.set_value(::accept(*listener, nullptr, nullptr)); });
  KvctlRun r = Kvctl(dir_, "mute", {"-verbose", "-url", "kv://" + dir_ + "/mute", "build.version"}, kShortDeadline, kWait);
  accept.join();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLogLine(r.err), "invalid connection: tls: no handshake within 300ms") << r.err;
  EXPECT_LT(r.elapsed, kWait + kMargin);
  const int fd = accepted.get_future().get();
  if (fd >= 0) ::close(fd);
  ::close(*listener);
}

}  // namespace
