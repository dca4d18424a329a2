// Authentication end to end, the credentials: user and password in the URL,
// netrc files, and when kvctl authenticates.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "testing/auth_end_to_end_fixture.h"
#include "testing/log_lines.h"
#include "testing/process.h"

namespace {

using kv::testing::AuthEndToEndTest;
using kv::testing::kPassword;
using kv::testing::kUser;
using kv::testing::LastLogLine;
using kv::testing::LogLines;
using kv::testing::RunProcess;

// Runs kvctl as a process against a daemon started for each test, then checks its exit status, its
// standard output and the log on standard error. LogLines and LastLogLine take that log apart: a
// failure is recognised by its last line, and the daemon's own log tells which method let the user
// in. What a run asks for decides what happens: build.version is answered without authentication,
// the store commands set it off, and a second demand for it after that ends the run. Credentials
// come from the URL, a netrc file or standard input.
TEST_F(AuthEndToEndTest, URLCredentialsAfterAuthenticationRequired) {
  auto d = PAMDaemon();
  auto r = Kvctl({"-url", CredentialsURL(d->socket()), "store.set", "key=k", "value=v", "store.get", "key=k",
                  "build.version"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The result object does not follow the order of the commands: build.version was asked last and
  // comes first, and store.set leaves no entry.
  EXPECT_EQ(r.out, "{\n\t\"build.version\": \"5.10\",\n\t\"store.get\": \"v\"\n}\n");
  auto lines = LogLines(r.err);
  // Stops the test here if the log is shorter, since lines[1] to lines[3] are indexed below.
  ASSERT_GE(lines.size(), 4u) << r.err;
  // The daemon's key is remembered on first contact (the run's config folder is new).
  EXPECT_TRUE(lines[1].starts_with("remembering the key of " + d->socket() + " (SHA256:")) << lines[1];
  EXPECT_EQ(lines[2], "authentication required for store.set");
  EXPECT_EQ(lines[3], "using authentication from url; see RFC 2396 why this is not recommended. use -netrc");
  EXPECT_EQ(lines.size(), 4u) << r.err;  // one exchange only
  EXPECT_NE(d->log().find("authenticated by PAM"), std::string::npos);
  ExpectNoPassword(r);
}

TEST_F(AuthEndToEndTest, WrongPasswordFails) {
  auto d = PAMDaemon();
  // The second argument puts another password in the URL; without it CredentialsURL gives the pair
  // the daemon accepts.
  auto r = Kvctl({"-url", CredentialsURL(d->socket(), "wrong"), "store.keys"});
  EXPECT_EQ(r.status, 1);
  // The daemon's own error item (this PAM stack's pam_exec says "System
  // error"), and what to do.
  EXPECT_EQ(LastLogLine(r.err),
            "authentication failed: malformed auth reply; the daemon refused the answers: \"System error\"; check "
            "the user name and password");
  // Without -verbose nothing of the log is written: standard error holds
  // only what the daemon said to the user (there is no terminal here), as
  // the verbose run showed it; standard output holds nothing.
  auto quiet = RunProcess({KVCTL_BINARY, "-url", CredentialsURL(d->socket(), "wrong"), "store.keys"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err.find("authentication failed"), std::string::npos) << quiet.err;
  // The quiet run's standard error must be a piece of the verbose run's. An empty one passes too,
  // as an empty string is found in any text.
  EXPECT_NE(r.err.find(quiet.err), std::string::npos) << quiet.err;
}

// Guessing costs time: each failed check of one peer (this test's user) is
// told later than the one before, whatever connection it comes on, and a
// right password is not held up. Timed as a lower bound only.
TEST_F(AuthEndToEndTest, FailedChecksAreToldLateAndLaterForTheSamePeer) {
  using Clock = std::chrono::steady_clock;
  // 300 is the base in milliseconds: the first failure below is expected after at least 300 ms,
  // the second after at least 600 ms.
  auto d = PAMDaemon({"-failure-delay", "300"});
  // Each call is a new kvctl process and so a new connection, which means the growing delay has to
  // be kept by the daemon. The time includes starting the process; that only adds to it, so the
  // lower bounds hold.
  auto timed = [&](const std::string& password) {
    const auto start = Clock::now();
    kv::testing::ProcessResult r = Kvctl({"-url", CredentialsURL(d->socket(), password), "store.keys"});
    return std::make_pair(r, Clock::now() - start);
  };
  const auto [first, first_took] = timed("wrong");
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_GE(first_took, std::chrono::milliseconds(300));
  const auto [second, second_took] = timed("wrong");
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_GE(second_took, std::chrono::milliseconds(600)) << "the same peer's next failure waits twice as long";
  // This run must come after the failures: only then does it show that delays already run up for
  // the peer do not hold up a right password.
  const auto [right, right_took] = timed(kv::testing::kPasswordInURL);
  EXPECT_EQ(right.status, 0) << right.err;
  // 1200 ms is what a third failure would take if the wait doubled again (300, 600, 1200), so a
  // success below it was not treated as one more failure.
  EXPECT_LT(right_took, std::chrono::milliseconds(1200)) << "a right password waits for no failure delay";
  std::printf("[ figures  ] failures told after %.2f s and %.2f s, success after %.2f s\n",
              std::chrono::duration<double>(first_took).count(), std::chrono::duration<double>(second_took).count(),
              std::chrono::duration<double>(right_took).count());
}

TEST_F(AuthEndToEndTest, UserWithoutPasswordIsIgnored) {
  auto d = PAMDaemon();
  // The prompts go to standard input, which holds the user name only.
  auto r = Kvctl({"-url", "kv://" + std::string(kUser) + "@" + d->socket(), "store.keys"}, "kvtest\n");
  EXPECT_EQ(r.status, 1);
  // A user name alone in the URL does not count as credentials, so kvctl goes on to prompt.
  // Standard input answers the login prompt with its one line and is at its end when the password
  // is asked for.
  EXPECT_EQ(r.err.find("using authentication from url"), std::string::npos);
  EXPECT_EQ(LastLogLine(r.err),
            "authentication failed: malformed auth reply; no terminal to ask at, and no credentials: give them in "
            "the URL, a netrc file, or run from a terminal");
  // Prompts go to the terminal, here standard error; never to the results.
  EXPECT_NE(r.err.find("login:Password: \n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(AuthEndToEndTest, SecondAuthenticationRequiredStops) {
  auto d = PAMDaemon();
  // store.keys authenticates first; sim.reply then makes the daemon answer -500, the status for
  // authentication required, a second time.
  auto r = Kvctl({"-url", CredentialsURL(d->socket()), "store.keys", "sim.reply", "status:integer=-500"});
  EXPECT_EQ(r.status, 1);
  // "authorization required" sets this apart from "authentication failed": the credentials were
  // accepted, and kvctl gives up rather than authenticate again.
  EXPECT_EQ(LastLogLine(r.err), "authorization required: Authentication Required");
}

TEST_F(AuthEndToEndTest, AuthenticateOnConnect) {
  auto d = PAMDaemon();
  // No command is given, so the result is an empty object and only the daemon's log can show that
  // authentication took place.
  auto r = Kvctl({"-authenticate-on-connect", "-url", CredentialsURL(d->socket())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_NE(d->log().find("authenticated by PAM"), std::string::npos);

  // Authentication is already done when store.keys is sent, so the -500 from sim.reply is final,
  // and the log never names a command that required it.
  auto then = Kvctl({"-authenticate-on-connect", "-url", CredentialsURL(d->socket()), "store.keys", "sim.reply",
                     "status:integer=-500"});
  EXPECT_EQ(then.status, 1);
  EXPECT_EQ(then.err.find("authentication required for"), std::string::npos);
  EXPECT_EQ(LastLogLine(then.err), "authorization required: Authentication Required");
}

TEST_F(AuthEndToEndTest, Netrc) {
  auto d = PAMDaemon();
  // The netrc cases use TCP because a machine entry is matched against host and port together; a
  // socket path has no host and is logged as an empty one.
  const std::string tcp = d->tcp();
  const std::string right = std::string("login ") + kUser + " password " + kPassword;
  const std::string wrong = std::string("login ") + kUser + " password nope";
  // entry tells whether the file yields an entry, ok whether the run succeeds. They differ when
  // the entry found holds a wrong pair or none: it is still logged as used, and the run fails.
  struct Case {
    const char* name;
    std::string url;
    std::string netrc;
    std::string host;  // as logged
    bool entry;
    bool ok;
  };
  // Where several entries compete, those to be passed over hold the wrong password, so success
  // proves which one was taken. For LOCALHOST the lower-case machine entry is wrong and the
  // default is right: the run passes only if letter case counts in the match.
  const Case cases[] = {
      {"machine with port", "kv://" + tcp, "machine " + tcp + " " + right + "\n", tcp, true, true},
      {"first machine entry wins", "kv://" + tcp,
       "machine other " + wrong + "\nmachine " + tcp + " " + right + "\nmachine " + tcp + " " + wrong + "\n", tcp,
       true, true},
      {"host without port does not match", "kv://" + tcp, "machine 127.0.0.1 " + right + "\n", tcp, false, false},
      {"default entry", "kv://" + tcp, "machine 127.0.0.1 " + wrong + "\ndefault " + right + "\n", tcp, true, true},
      {"letter case as written", "kv://LOCALHOST:" + tcp.substr(tcp.find(':') + 1),
       "machine localhost:" + tcp.substr(tcp.find(':') + 1) + " " + wrong + "\ndefault " + right + "\n",
       "LOCALHOST:" + tcp.substr(tcp.find(':') + 1), true, true},
      {"socket path: default only", "kv://" + d->socket(), "machine localhost " + wrong + "\ndefault " + right, "",
       true, true},
      {"plain socket path, no default", d->socket(), "machine localhost " + right + "\n", "", false, false},
      {"netrc wins over the URL", CredentialsURL(tcp, "wrong"), "machine " + tcp + " " + right, tcp, true, true},
      {"netrc entry with a wrong pair", CredentialsURL(tcp), "default " + wrong, tcp, true, false},
      {"entry without login or password", "kv://" + tcp, "machine " + tcp + "\n", tcp, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string netrc = NetrcWith("netrc", k.netrc);
    auto r = Kvctl({"-netrc", netrc, "-url", k.url, "store.keys"});
    EXPECT_EQ(r.status, k.ok ? 0 : 1) << r.err;
    auto lines = LogLines(r.err);
    std::vector<std::string> expected = {"searching netrc for machine: " + k.host,
                                         k.entry ? "using credentials from netrc file: " + netrc
                                                 : "netrc empty for machine: " + k.host};
    // The search line is looked up rather than expected at a fixed place; the line right after it
    // must tell the outcome.
    auto at = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(at, lines.end()) << r.err;
    // Guards the dereference of at + 1 below when the search line is the last one.
    ASSERT_NE(at + 1, lines.end()) << r.err;
    EXPECT_EQ(*(at + 1), expected[1]);
    // Only the start is compared, because the cause after it differs between a refused pair and
    // missing credentials.
    if (!k.ok) {
      EXPECT_TRUE(LastLogLine(r.err).starts_with("authentication failed: malformed auth reply; ")) << r.err;
    }
    ExpectNoPassword(r);
  }
}

TEST_F(AuthEndToEndTest, NetrcErrorsShowOnlyWhenAStepRuns) {
  auto d = PAMDaemon();
  const std::string bad = NetrcWith("bad-netrc", "default login a\nmachine h login b\n");
  const std::string missing = dir_ + "/no-such-netrc";
  for (const std::string& netrc : {bad, missing}) {
    SCOPED_TRACE(netrc);
    // Nothing needs authentication: the file is never read.
    auto fine = Kvctl({"-netrc", netrc, "-url", d->socket(), "build.version"});
    EXPECT_EQ(fine.status, 0) << fine.err;
    // The same file now matters: store.keys needs authentication, so the file is opened and its
    // error ends the run, although build.version came first.
    auto r = Kvctl({"-netrc", netrc, "-url", d->socket(), "build.version", "store.keys"});
    EXPECT_EQ(r.status, 1);
    const std::string reason = netrc == bad ? "line 2: default token must appear after all machine tokens"
                                            : "open " + missing + ": No such file or directory";
    EXPECT_EQ(LastLogLine(r.err), "invalid netrc file at \"" + netrc + "\": " + reason);
  }
}

}  // namespace
