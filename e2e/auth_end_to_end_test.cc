// Authentication end to end: kvctl against kvd-sim with a real PAM service
// (a throwaway one in a temporary folder), netrc files, a terminal (a
// pseudo-terminal) and client certificates.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "base/logger.h"
#include "kvctl/authenticate.h"
#include "kvctl/connection_url.h"
#include "kvd_sim/daemon.h"
#include "net/kv/client.h"
#include "net/kv/dial.h"
#include "plist/value.h"
#include "plist/xml_writer.h"
#include "testing/identity.h"
#include "testing/process.h"
#include "testing/temp_dir.h"
#include "testing/temp_stream.h"

namespace {

using namespace std::chrono_literals;
using kv::plist::Array;
using kv::plist::Dict;
using kv::plist::Value;
using kv::testing::ProcessResult;
using kv::testing::RunProcess;

// The pair the throwaway PAM service accepts. The password holds characters
// that a URL must percent-encode.
constexpr const char* kUser = "kvtest";
// The '@', ':' and '#' would each be taken for a delimiter in a URL. There is no space in it, so
// it can stand unquoted as one word in a netrc file.
constexpr const char* kPassword = "Pa55w@rd:x#1";
// The same password with '@' as %40, ':' as %3A and '#' as %23. It is written out by hand, so a
// change to kPassword must be made here too.
constexpr const char* kPasswordInURL = "Pa55w%40rd%3Ax%231";

// Gives an empty string for a file that cannot be opened, so a search in a missing log finds
// nothing rather than failing by itself.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of its statement, so the text is on file before the
// mode is set. The mode replaces whatever the umask gave, which is what makes check.sh executable.
void WriteFile(const std::string& path, const std::string& text, std::filesystem::perms mode) {
  std::ofstream(path) << text;
  std::filesystem::permissions(path, mode);
}

// A kvd-sim process, stopped with SIGTERM when the object goes.
class Daemon {
 public:
  // Starts the process with the caller's options first and the fixed ones after them. Port 0 lets
  // the system choose a free port, which tcp() then reads from the ready file. Socket, ready file
  // and log have fixed names in dir, so two daemons in one folder must not live at the same time.
  Daemon(const std::string& dir, std::vector<std::string> args) : dir_(dir) {
    args.insert(args.begin(), KVD_SIM_BINARY);
    for (const std::string& a : std::vector<std::string>{"-socket", dir + "/kvd", "-tcp", "127.0.0.1:0", "-verbose",
                                                         "-ready", dir + "/ready"}) {
      args.push_back(a);
    }
    // The folder outlasts a single test. Without this, log() could find an "authenticated by" line
    // left by an earlier daemon.
    std::filesystem::remove(dir + "/kvd-sim.log");
    process_ = std::make_unique<kv::testing::BackgroundProcess>(args, dir + "/ready", dir + "/kvd-sim.log");
  }
  std::string socket() const { return dir_ + "/kvd"; }
  // 127.0.0.1:port
  std::string tcp() const {
    const auto& urls = process_->ready_lines();
    return urls.size() > 1 ? urls[1].substr(5) : "";
  }
  // Reads the file afresh at each call, so the result holds what the daemon has written up to that
  // moment.
  std::string log() const { return ReadFile(dir_ + "/kvd-sim.log"); }

 private:
  std::string dir_;
  std::unique_ptr<kv::testing::BackgroundProcess> process_;
};

// Holds one temporary folder for the whole suite, with the PAM service, the certificates and
// whatever the tests write, and the helpers that start daemons and run kvctl in it. The members
// are static because the folder is made once, before the first test. Each test starts a daemon of
// its own and lets it go at its end.
class AuthEndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/kvctl-auth-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The throwaway PAM service: PAM asks for the login, then the password;
    // check.sh compares them with the pair kept beside it, never on a
    // command line.
    using std::filesystem::perms;
    // The user is on the first line and the password on the second, the order in which check.sh
    // picks them out with sed. Only the owner may read the file.
    WriteFile(dir_ + "/expected", std::string(kUser) + "\n" + kPassword + "\n", perms::owner_read | perms::owner_write);
    // pam_exec passes the password on standard input and the user in PAM_USER, and takes the
    // script's exit status as its verdict. That status is the one of the final pair of tests, so
    // both must match. The status of read is not looked at, so a password without a line end still
    // counts.
    WriteFile(dir_ + "/check.sh",
              "#!/bin/sh\n"
              "IFS= read -r password\n"
              "here=$(dirname \"$0\")\n"
              "[ \"$PAM_USER\" = \"$(sed -n 1p \"$here/expected\")\" ] && "
              "[ \"$password\" = \"$(sed -n 2p \"$here/expected\")\" ]\n",
              perms::owner_all);
    // The file name is the service name that PAMDaemon passes with -pam-service. The requisite
    // rule ends the attempt for root at once, before the password reaches check.sh. The account
    // step permits everyone, so the outcome rests on the auth rules.
    WriteFile(dir_ + "/kvd-sim-test",
              "auth    requisite pam_succeed_if.so user notin root quiet\n"
              "auth    required  pam_exec.so expose_authtok quiet " + dir_ + "/check.sh\n"
              "account required  pam_permit.so\n",
              perms::owner_read | perms::owner_write);
    // Two separate identities: CertificateMethod has its daemon trust the first one's certificate
    // and presents the second as one that is not trusted.
    kv::testing::Identity mine = kv::testing::NewIdentity("kvctl user");
    kv::testing::Identity stranger = kv::testing::NewIdentity("stranger");
    std::ofstream(dir_ + "/cert.pem") << kv::testing::CertificatePEM(mine.certificate.get());
    std::ofstream(dir_ + "/key.pem") << kv::testing::KeyPEM(mine.key.get());
    std::ofstream(dir_ + "/stranger-cert.pem") << kv::testing::CertificatePEM(stranger.certificate.get());
    std::ofstream(dir_ + "/stranger-key.pem") << kv::testing::KeyPEM(stranger.key.get());
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

  // A daemon whose store.* and scheduler.* requests need authentication.
  static std::unique_ptr<Daemon> PAMDaemon(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-protect", "all", "-pam-service", "kvd-sim-test", "-pam-dir", dir_};
    // PAM is the default method, added only when the caller names none, so the option is not given
    // twice.
    if (std::find(extra.begin(), extra.end(), "-auth-methods") == extra.end()) {
      args.push_back("-auth-methods");
      args.push_back("PAM");
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Daemon>(dir_, args);
  }
  // A daemon whose conversation is the script given.
  static std::unique_ptr<Daemon> ScriptedDaemon(const Array& rounds, std::vector<std::string> extra = {}) {
    // Each element of rounds is one message of the daemon's side of the conversation. The script
    // file is overwritten by each call, and written out in full before the daemon starts.
    auto xml = kv::plist::EncodeXML(Value::FromArray(rounds));
    std::ofstream(dir_ + "/script.plist") << *xml;
    std::vector<std::string> args = {"-protect", "all", "-auth-methods", "PAM", "-auth-script", dir_ + "/script.plist"};
    // The extra options come last. ScriptedConversations relies on this: its own -auth-methods
    // follows the PAM given above and has to take its place.
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<Daemon>(dir_, args);
  }

  static ProcessResult Kvctl(std::vector<std::string> args, const std::string& input = "") {
    // The options go in front of the caller's requests. -verbose brings out the log that LogLines
    // takes apart, and JSON gives a fixed text to compare with. With no input given, a prompt
    // finds nothing to read.
    args.insert(args.begin(), {KVCTL_BINARY, "-verbose", "-format", "json"});
    return RunProcess(args, input);
  }

  // The log lines without their date and time.
  static std::vector<std::string> LogLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    // The date, the time and the spaces after them take 20 characters. A line no longer than that
    // is kept whole, so short output that is not from the log survives, while a longer line of
    // that kind loses its first 20 characters.
    for (std::string l; std::getline(in, l);) lines.push_back(l.size() > 20 ? l.substr(20) : l);
    return lines;
  }
  static std::string LastLogLine(const std::string& err) {
    auto lines = LogLines(err);
    // An empty log gives an empty string, so a comparison fails with a message instead of reading
    // past the end.
    return lines.empty() ? "" : lines.back();
  }
  // No form of the password shows anywhere in what kvctl wrote.
  static void ExpectNoPassword(const ProcessResult& r) {
    // The short prefix catches a password that was cut or partly decoded, such as the "Pa55w" left
    // by splitting the raw form at '@'.
    for (const std::string& secret : {std::string(kPassword), std::string(kPasswordInURL), std::string("Pa55")}) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
    }
  }

  // Writes the text under the given name in the suite's folder, replacing an earlier file of that
  // name, and returns the path to hand to -netrc.
  static std::string NetrcWith(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    WriteFile(path, text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
  }

  static std::string CredentialsURL(const std::string& where, const std::string& password = kPasswordInURL) {
    return "kv://" + std::string(kUser) + ":" + password + "@" + where;
  }

  // Set by SetUpTestSuite and read by the static helpers. It is empty until then, so no path may
  // be built from it earlier.
  static inline std::string dir_;
};

// One item of a conversation round. In the scripts below type 2 is a text to show, type 3 an error
// that is shown and fails the login, and 9 a type that kvctl passes over. Prompts, type 1, carry
// an echo key as well and are built in the test itself.
Value Item(std::uint64_t type, const std::string& message) {
  return Value::FromDict({{"type", Value::UInt64(type)}, {"message", Value::Text(message)}});
}

TEST_F(AuthEndToEndTest, URLCredentialsAfterAuthenticationRequired) {
  auto d = PAMDaemon();
  // Two protected requests and an open one: the first refusal, on store.set, starts the
  // authentication, and store.get then profits from it.
  auto r = Kvctl({"-url", CredentialsURL(d->socket()), "store.set", "key=k", "value=v", "store.get", "key=k",
                  "build.version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n\t\"build.version\": \"5.10\",\n\t\"store.get\": \"v\"\n}\n");
  auto lines = LogLines(r.err);
  // Stops the test here if the log is short, since the next checks read lines[1] and lines[2].
  ASSERT_GE(lines.size(), 3u) << r.err;
  EXPECT_EQ(lines[1], "authentication required for store.set");
  EXPECT_EQ(lines[2], "using authentication from url; see RFC 2396 why this is not recommended. use -netrc");
  EXPECT_EQ(lines.size(), 3u) << r.err;  // one exchange only
  EXPECT_NE(d->log().find("authenticated by PAM"), std::string::npos);
  ExpectNoPassword(r);
}

TEST_F(AuthEndToEndTest, WrongPasswordFails) {
  auto d = PAMDaemon();
  auto r = Kvctl({"-url", CredentialsURL(d->socket(), "wrong"), "store.keys"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLogLine(r.err), "authentication failed: malformed auth reply");
  // Without -verbose nothing at all is written to standard error.
  auto quiet = RunProcess({KVCTL_BINARY, "-url", CredentialsURL(d->socket(), "wrong"), "store.keys"});
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(AuthEndToEndTest, UserWithoutPasswordIsIgnored) {
  auto d = PAMDaemon();
  // The prompts go to standard input, which holds the user name only.
  auto r = Kvctl({"-url", "kv://" + std::string(kUser) + "@" + d->socket(), "store.keys"}, "kvtest\n");
  EXPECT_EQ(r.status, 1);
  // Half a pair in the URL is not used; kvctl falls back to prompting.
  EXPECT_EQ(r.err.find("using authentication from url"), std::string::npos);
  EXPECT_EQ(LastLogLine(r.err), "authentication failed: malformed auth reply");
  EXPECT_NE(r.out.find("login:"), std::string::npos) << r.out;
}

TEST_F(AuthEndToEndTest, SecondAuthenticationRequiredStops) {
  auto d = PAMDaemon();
  // The simulator is told to answer sim.reply with status -500, the refusal that would normally
  // start an authentication. By then store.keys has already caused one.
  auto r = Kvctl({"-url", CredentialsURL(d->socket()), "store.keys", "sim.reply", "status:integer=-500"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(LastLogLine(r.err), "authorization required: Authentication Required");
}

TEST_F(AuthEndToEndTest, AuthenticateOnConnect) {
  auto d = PAMDaemon();
  // With no requests at all, the daemon's log line can come only from the option itself.
  auto r = Kvctl({"-authenticate-on-connect", "-url", CredentialsURL(d->socket())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{}\n");
  EXPECT_NE(d->log().find("authenticated by PAM"), std::string::npos);

  auto then = Kvctl({"-authenticate-on-connect", "-url", CredentialsURL(d->socket()), "store.keys", "sim.reply",
                     "status:integer=-500"});
  EXPECT_EQ(then.status, 1);
  // Being authenticated already, store.keys is not refused, and the later -500 does not start the
  // step again either.
  EXPECT_EQ(then.err.find("authentication required for"), std::string::npos);
  EXPECT_EQ(LastLogLine(then.err), "authorization required: Authentication Required");
}

TEST_F(AuthEndToEndTest, Netrc) {
  auto d = PAMDaemon();
  const std::string tcp = d->tcp();
  const std::string right = std::string("login ") + kUser + " password " + kPassword;
  const std::string wrong = std::string("login ") + kUser + " password nope";
  // url and netrc go into the run; host, entry and ok say what must come out of it. host is empty
  // for socket paths, entry tells whether some netrc entry applied, and ok whether its pair was
  // accepted.
  struct Case {
    const char* name;
    std::string url;
    std::string netrc;
    std::string host;  // as logged
    bool entry;
    bool ok;
  };
  // An entry that applies settles the matter: a right netrc pair beats a wrong one in the URL, and
  // a wrong netrc pair fails even though the URL holds the right one. Among entries the first
  // match counts, and default serves when no machine name is equal to the host, port included.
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
    // The two expected lines must be neighbours, so the first is searched for and the second is
    // read from the place after it.
    auto at = std::find(lines.begin(), lines.end(), expected[0]);
    ASSERT_NE(at, lines.end()) << r.err;
    // Without this check, a log ending at the search line would make the next line dereference the
    // end iterator.
    ASSERT_NE(at + 1, lines.end()) << r.err;
    EXPECT_EQ(*(at + 1), expected[1]);
    if (!k.ok) {
      EXPECT_EQ(LastLogLine(r.err), "authentication failed: malformed auth reply");
    }
    ExpectNoPassword(r);
  }
}

TEST_F(AuthEndToEndTest, NetrcErrorsShowOnlyWhenAStepRuns) {
  auto d = PAMDaemon();
  // Each entry is well formed by itself; it is the order, default before machine, that makes the
  // file invalid.
  const std::string bad = NetrcWith("bad-netrc", "default login a\nmachine h login b\n");
  const std::string missing = dir_ + "/no-such-netrc";
  for (const std::string& netrc : {bad, missing}) {
    SCOPED_TRACE(netrc);
    // Nothing needs authentication: the file is never read.
    auto fine = Kvctl({"-netrc", netrc, "-url", d->socket(), "build.version"});
    EXPECT_EQ(fine.status, 0) << fine.err;
    // The run fails at store.keys, the first request that needs credentials, and the reason tells
    // a file that does not parse from one that cannot be opened.
    auto r = Kvctl({"-netrc", netrc, "-url", d->socket(), "build.version", "store.keys"});
    EXPECT_EQ(r.status, 1);
    const std::string reason = netrc == bad ? "line 2: default token must appear after all machine tokens"
                                            : "open " + missing + ": No such file or directory";
    EXPECT_EQ(LastLogLine(r.err), "invalid netrc file at \"" + netrc + "\": " + reason);
  }
}

TEST_F(AuthEndToEndTest, CertificateMethod) {
  // Naming -auth-methods here keeps PAMDaemon from adding its PAM default, so the daemon offers
  // both methods. It asks for a client certificate and trusts the user's own alone.
  auto d = PAMDaemon({"-auth-methods", "PAM,certificate", "-client-certificate", "request", "-trust",
                      dir_ + "/cert.pem"});
  // Preferred over PAM when both are offered: no credentials are needed.
  auto r = Kvctl({"-client-certificate", dir_ + "/cert.pem", "-client-key", dir_ + "/key.pem", "-url", d->socket(),
                  "store.keys"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_NE(d->log().find("authenticated by certificate"), std::string::npos);
  // Success alone would not show which method was used, so the log must lack the PAM line too.
  EXPECT_EQ(d->log().find("authenticated by PAM"), std::string::npos);
  // A certificate the daemon does not trust, or none at all.
  auto stranger = Kvctl({"-client-certificate", dir_ + "/stranger-cert.pem", "-client-key",
                         dir_ + "/stranger-key.pem", "-url", CredentialsURL(d->socket()), "store.keys"});
  // The URL carries the right password, yet the run fails: once the certificate method is offered
  // kvctl takes it, and does not fall back to PAM when it is refused.
  EXPECT_EQ(stranger.status, 1);
  EXPECT_EQ(LastLogLine(stranger.err), "authentication failed: malformed auth reply");
  // The same holds with no certificate at all, again with a password that PAM would have accepted.
  auto none = Kvctl({"-url", CredentialsURL(d->socket()), "store.keys"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(LastLogLine(none.err), "authentication failed: malformed auth reply");
}

TEST_F(AuthEndToEndTest, ScriptedConversations) {
  // One scripted conversation: the daemon's rounds, the methods it offers, and the outcome to
  // expect on both sides.
  struct Case {
    const char* name;
    // An empty array as a round ends the conversation with success, which is why each ok case
    // closes with one.
    Array rounds;
    std::vector<std::string> methods;
    bool ok;
    std::string out;                    // what kvctl shows before its results
    std::vector<std::string> answers;  // parts of the answers, as the daemon received them
  };
  // A prompt item, type 1. echo tells whether the typed answer may be seen, so it is false for
  // passwords.
  auto prompt = [](const std::string& m, bool echo) {
    return Value::FromDict({{"type", Value::UInt64(1)}, {"message", Value::Text(m)}, {"echo", Value::Bool(echo)}});
  };
  // In the case with every kind of prompt, four items yield two answers: the user for "Username:"
  // and the password for "PASSWORD". The item of type 9 and the prompt with an empty text get
  // none. The first case yields an empty answer list, as there was nothing to answer.
  const Case cases[] = {
      {"information only, then success",
       {Value::FromArray({Item(2, "Welcome"), Item(2, "")}), Value::FromArray({})}, {"PAM"}, true, "Welcome\n",
       {"\"sim.answers\": [\n\t\t[]\n\t]"}},
      {"prompts of every kind",
       {Value::FromArray({prompt("Username:", true), Item(9, "odd"), prompt("", false), prompt("PASSWORD", false)}),
        Value::FromArray({})},
       {"PAM"}, true, "",
       {"\"sim.answers\": [\n\t\t[\n\t\t\t{\n\t\t\t\t\"message\": \"kvtest\"\n\t\t\t},\n\t\t\t{\n\t\t\t\t"
        "\"message\": \"Pa55w@rd:x#1\"\n\t\t\t}\n\t\t]\n\t]"}},
      {"error item", {Value::FromArray({Item(2, "checking"), Item(3, "Account locked")})}, {"PAM"}, false,
       "checking\nAccount locked\n", {}},
      {"malformed converse request",
       {Value::FromDict({{"contents", Value::FromDict({{"request", Value::Text("authenticator.converse")},
                                                        {"parameters", Value::Text("items")}})}})},
       {"PAM"}, false, "", {}},
      {"item type of the wrong kind",
       {Value::FromArray({Value::FromDict({{"type", Value::Text("1")}, {"message", Value::Text("login")}})})},
       {"PAM"}, false, "", {}},
      {"neither method", {}, {"password"}, false, "", {}},
      {"no method at all", {}, {"none"}, false, "", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string methods;
    // Joins the names with commas, with none before the first: PAM and certificate would become
    // "PAM,certificate".
    for (const std::string& m : k.methods) methods += (methods.empty() ? "" : ",") + m;
    // Declared inside the loop so that this daemon is stopped before the next case starts one on
    // the same socket path.
    auto d = ScriptedDaemon(k.rounds, {"-auth-methods", methods});
    std::vector<std::string> args = {"-url", CredentialsURL(d->socket()), "store.keys"};
    // sim.answers has the daemon report the answers it received. It is left out of the failing
    // cases, where store.keys already ends the run.
    if (k.ok) args.push_back("sim.answers");
    auto r = Kvctl(args);
    EXPECT_EQ(r.status, k.ok ? 0 : 1) << r.err << d->log();
    if (k.ok) {
      // The results follow the conversation's texts on success, so only the beginning is compared.
      // On failure there are no results, and the whole output must match.
      EXPECT_TRUE(r.out.starts_with(k.out)) << r.out;
      for (const std::string& part : k.answers) EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, k.out);
      EXPECT_EQ(LastLogLine(r.err), "authentication failed: malformed auth reply");
    }
  }
}

// Runs kvctl on a pseudo-terminal against the PAM daemon and types the
// answers; `interrupt` sends SIGINT while the password prompt waits.
struct TerminalRun {
  // Everything read from the terminal, which mixes kvctl's output with the echo of what was typed.
  std::string out;
  // The exit status, or 128 plus the signal's number; it stays -1 when the fork failed.
  int status = -1;
  bool echo_off_during_prompt = false;
  bool echo_on_after = false;
};

TerminalRun RunOnTerminal(const std::string& url, bool interrupt) {
  TerminalRun run;
  int master = -1;
  // The child gets the slave end as its controlling terminal and as its standard input, output and
  // error, so kvctl finds a real terminal to prompt on.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl(KVCTL_BINARY, KVCTL_BINARY, "-format", "json", "-url", url.c_str(), "store.keys", nullptr);
    // Reached only when execl fails. _exit leaves without running the exit handlers that the child
    // copied from the test process.
    _exit(127);
  }
  if (pid < 0) return run;
  // A descriptor of the test's own on the slave end. Through it the terminal's settings can be
  // read while kvctl runs and after it has ended. O_NOCTTY keeps it from becoming the test's
  // controlling terminal.
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  auto echo_on = [&] {
    termios t{};
    tcgetattr(slave, &t);
    // The settings belong to the terminal and not to a descriptor, so a change made by kvctl shows
    // here.
    return (t.c_lflag & ECHO) != 0;
  };
  // Reads what kvctl writes until the text appears (or the output ends).
  auto read_until = [&](const std::string& text) {
    // The search covers all output so far, so a text that came in together with an earlier one is
    // found without another read.
    while (run.out.find(text) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      // Waits up to 60 seconds for each piece of output. A timeout and a failed poll both end the
      // wait with false, so a hung kvctl does not block here for good.
      if (poll(&p, 1, 60000) <= 0) return false;
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) return false;
      run.out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  if (read_until("login:")) {
    (void)!write(master, "kvtest\n", 7);
    if (read_until("Password: ")) {
      // The prompt is written just before echo goes off.
      for (int i = 0; i < 3000 && echo_on(); ++i) std::this_thread::sleep_for(10ms);
      run.echo_off_during_prompt = !echo_on();
      if (interrupt) {
        // The signal goes straight to the process instead of being typed as a control character,
        // so it does not depend on the terminal's settings.
        kill(pid, SIGINT);
      } else {
        const std::string typed = std::string(kPassword) + "\n";
        (void)!write(master, typed.data(), typed.size());
      }
    }
  }
  // The rest of the output, until kvctl has ended (the slave end stays open
  // here, so the output has no end of its own).
  int status = 0;
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // Output is drained first, and the process is checked only after 50 ms of silence, so its last
    // lines are collected before the loop ends.
    if (poll(&p, 1, 50) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  // A process ended by a signal is given the shell's form of status: SIGINT, number 2, becomes
  // 130.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Must come before slave is closed, as echo_on reads the settings through it.
  run.echo_on_after = echo_on();
  close(slave);
  close(master);
  return run;
}

TEST_F(AuthEndToEndTest, TerminalPrompts) {
  auto d = PAMDaemon();
  // The URL holds no credentials and no netrc file is named, so kvctl has to ask on the terminal.
  TerminalRun run = RunOnTerminal("kv://" + d->socket(), false);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.echo_off_during_prompt);
  EXPECT_TRUE(run.echo_on_after);
  // The login is echoed; the password is not, and a line end follows it.
  EXPECT_NE(run.out.find("login:kvtest\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
  // The terminal turns a written line end into \r\n. The empty key list follows directly, so
  // nothing of the typed password stands between prompt and result.
  EXPECT_NE(run.out.find("Password: \r\n[]"), std::string::npos) << run.out;
}

TEST_F(AuthEndToEndTest, InterruptDuringThePasswordPromptRestoresTheTerminal) {
  auto d = PAMDaemon();
  TerminalRun run = RunOnTerminal("kv://" + d->socket(), true);
  // RunOnTerminal gives 130 both for a death by SIGINT and for a plain exit with that number, so
  // either way of ending passes.
  EXPECT_EQ(run.status, 128 + SIGINT) << run.out;
  EXPECT_TRUE(run.echo_off_during_prompt);
  EXPECT_TRUE(run.echo_on_after);
}

}  // namespace

// The netrc name is the URL's host part exactly as written, for URLs that
// this machine cannot dial (a final dot, a dnssd:// name): the step runs on
// a client connected to an in-process daemon.
namespace {

// Each case connects to the same local daemon but passes a different URL, which serves only to
// name the machine looked up in netrc. That allows names that do not resolve.
TEST(AuthenticateClientTest, NetrcNameIsTheHostPartAsWritten) {
  kv::testing::TempDir dir("kvctl-authn-");
  kv::kvdsim::Options o;
  o.socket_path = dir.Path("kvd");
  o.auth.methods = {"PAM"};
  // One empty round: the conversation succeeds without asking anything. The step therefore
  // completes even in the cases where netrc has no entry.
  o.auth.script = Value::FromArray({Value::FromArray({})});
  auto daemon = kv::kvdsim::Daemon::Start(o);
  ASSERT_TRUE(daemon.has_value()) << daemon.error().message();
  // One entry has neither port nor final dot, the other has both and capitals, so a lookup that
  // trimmed or folded the name would match in the wrong cases.
  dir.Put("netrc", "machine kvd.example login a password b\nmachine Kvd.Example.:7000 login c password d\n");
  struct Case {
    const char* url;
    const char* found;  // the last netrc line logged
  };
  // For example, kvd.example:7000 equals neither entry and finds nothing, while kvd.example
  // without a port equals the first. Kvd.Example.:7000 equals the second, dot and capitals
  // included.
  const Case cases[] = {
      {"kv://kvd.example.:7000", "netrc empty for machine: kvd.example.:7000"},
      {"kv://kvd.example:7000", "netrc empty for machine: kvd.example:7000"},
      {"dnssd://Kvd.Example.:7000", "using credentials from netrc file: "},
      {"dnssd://kvd.example", "using credentials from netrc file: "},
      {"kv:///var/tmp/kvd", "netrc empty for machine: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    // A new connection per case, since a client that is already authenticated would not show that
    // this step did it.
    auto client = kv::net::Dial(o.socket_path, {});
    ASSERT_TRUE(client.has_value()) << client.error().message();
    auto url = kv::kvctl::ParseConnectionURL(k.url);
    ASSERT_TRUE(url.has_value());
    kv::kvctl::Options options;
    options.netrc = dir.Path("netrc");
    kv::testing::TempStream log_stream;
    kv::log::SetOutput(log_stream.get());
    auto done = kv::kvctl::authenticateClient(options, *url, **client);
    // The log must be let go before log_stream is destroyed at the end of this pass, or later log
    // lines would go to a stream that is gone.
    kv::log::Discard();
    EXPECT_TRUE(done.has_value()) << done.error().message();
    EXPECT_TRUE((*client)->Authenticated());
    const std::string logged = log_stream.Content();
    // The line end closes the comparison, so kvd.example is not taken as found in a line for
    // kvd.example:7000.
    EXPECT_NE(logged.find(std::string("searching netrc for machine: ") + url->host + "\n"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find(k.found), std::string::npos) << logged;
  }
}

}  // namespace
