// Authentication end to end on a terminal (a pseudo-terminal): kvctl asks
// for the login and the password on the terminal, never on standard output,
// with echo off for the password from before its prompt shows; Ctrl-Z and
// any signal that ends it put the terminal back as it was.
//
// kvctl runs as a job under a stand-in for a shell: in a process group of
// its own, in the foreground of the terminal, its parent (the session
// leader) waiting for it. So it can be stopped as from an interactive shell
// (a process group without such a parent would have its stops discarded).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plist/value.h"
#include "testing/auth_end_to_end_fixture.h"
#include "testing/log_lines.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kv::plist::Value;
using kv::testing::AuthEndToEndTest;
using kv::testing::kPassword;

// A command run as the foreground job of a new pseudo-terminal.
class TerminalJob {
 public:
  // argv[0] is the program's path. With results_to_pipe, its standard
  // output is a pipe (read with Results()) instead of the terminal.
  TerminalJob(const std::vector<std::string>& argv, const std::string& config_dir, bool results_to_pipe = false) {
    // Everything the children use is made before the fork.
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("XDG_CONFIG_HOME=", 0) != 0) env_strings.emplace_back(*e);
    }
    env_strings.push_back("XDG_CONFIG_HOME=" + config_dir);
    std::vector<char*> env;
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    int results[2] = {-1, -1};
    if (results_to_pipe && pipe(results) != 0) return;

    leader_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (leader_ == 0) {
      // The session leader plays the shell: it starts the job and waits.
      signal(SIGTTOU, SIG_IGN);
      const pid_t job = fork();
      if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        // Signals at their defaults, whatever the test process had.
        for (int s : {SIGTTOU, SIGPIPE, SIGUSR1, SIGALRM, SIGINT, SIGTSTP}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (results[1] >= 0) {
          dup2(results[1], STDOUT_FILENO);
          close(results[0]);
          close(results[1]);
        }
        execve(arg_ptrs[0], arg_ptrs.data(), env.data());
        _exit(127);
      }
      setpgid(job, job);
      int status = 0;
      while (waitpid(job, &status, 0) < 0) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (results[1] >= 0) {
      close(results[1]);
      results_ = results[0];
    }
    if (leader_ > 0) slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  ~TerminalJob() {
    if (leader_ > 0 && status_ < 0) {
      kill(-Job(), SIGKILL);
      (void)Wait();
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    if (results_ >= 0) close(results_);
  }

  bool started() const { return leader_ > 0 && slave_ >= 0; }
  // The foreground process group: the job's, once it runs.
  pid_t Job() const { return tcgetpgrp(master_); }
  bool EchoOn() const {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  // Waits until the job's process has stopped (or ended).
  bool Stopped() const {
    for (int i = 0; i < 6000; ++i) {
      std::ifstream stat("/proc/" + std::to_string(Job()) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close_paren = line.rfind(')');
      if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return false;
      if (line[close_paren + 2] == 'T') return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Reads what the job writes to the terminal until the text has appeared
  // `times` times in all (or the output ends).
  bool ReadUntil(const std::string& text, int times = 1) {
    while (Count(text) < times) {
      if (!ReadSome(60000)) return false;
    }
    return true;
  }
  void Type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }

  // Waits for the job to end, reading the rest of its output; its exit
  // status, or 128 + the signal that ended it. A job still waiting after a
  // minute (for an answer it lost, say) is killed.
  int Wait() {
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      if (ReadSome(50)) continue;
      if (waitpid(leader_, &status, WNOHANG) == leader_) break;
      if (std::chrono::steady_clock::now() > give_up) kill(-Job(), SIGKILL);
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }
  // The job's standard output, when it is a pipe; read once it has ended.
  std::string Results() {
    std::string s;
    char buf[4096];
    for (ssize_t n; (n = read(results_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

  const std::string& out() const { return out_; }

 private:
  int Count(const std::string& text) const {
    int n = 0;
    for (auto at = out_.find(text); at != std::string::npos; at = out_.find(text, at + text.size())) ++n;
    return n;
  }
  bool ReadSome(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[256];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    out_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  pid_t leader_ = -1;
  int master_ = -1;
  int slave_ = -1;
  int results_ = -1;
  int status_ = -1;
  std::string out_;
};

class AuthTerminalTest : public AuthEndToEndTest {
 protected:
  static std::vector<std::string> KvctlArgs(const std::string& url) {
    return {KVCTL_BINARY, "-format", "json", "-url", url, "store.keys"};
  }
  // A config folder of its own for each run (kvctl keeps the daemons' keys
  // there).
  static std::string Config() {
    std::string path = dir_ + "/config-XXXXXX";
    return mkdtemp(path.data()) ? path : dir_;
  }
};

TEST_F(AuthTerminalTest, PromptsOnTheTerminalWithEchoOffForThePassword) {
  auto d = PAMDaemon();
  TerminalJob job(KvctlArgs("kv://" + d->socket()), Config());
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.ReadUntil("login:"));
  job.Type("kvtest\n");
  ASSERT_TRUE(job.ReadUntil("Password: "));
  // Echo is off by the time the prompt shows: a password typed at once is
  // neither echoed nor lost.
  EXPECT_FALSE(job.EchoOn());
  job.Type(std::string(kPassword) + "\n");
  EXPECT_EQ(job.Wait(), 0) << job.out();
  EXPECT_TRUE(job.EchoOn());
  // The login is echoed; the password is not, and a line end follows it.
  EXPECT_NE(job.out().find("login:kvtest\r\n"), std::string::npos) << job.out();
  EXPECT_EQ(job.out().find(kPassword), std::string::npos) << job.out();
  EXPECT_NE(job.out().find("Password: \r\n[]"), std::string::npos) << job.out();
}

// Answers typed ahead, before their prompts, are kept: switching echo off
// discards nothing.
TEST_F(AuthTerminalTest, AnswersTypedAheadAreKept) {
  auto d = PAMDaemon();
  TerminalJob job(KvctlArgs("kv://" + d->socket()), Config());
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.ReadUntil("login:"));
  job.Type("kvtest\n" + std::string(kPassword) + "\n");
  EXPECT_EQ(job.Wait(), 0) << job.out();
  EXPECT_TRUE(job.EchoOn());
  EXPECT_NE(job.out().find("[]"), std::string::npos) << job.out();
}

// Ctrl-Z at the password prompt: echo comes back while kvctl is stopped;
// once continued, echo goes off again, the prompt shows again and the
// password is taken.
TEST_F(AuthTerminalTest, CtrlZAtThePasswordPrompt) {
  auto d = PAMDaemon();
  TerminalJob job(KvctlArgs("kv://" + d->socket()), Config());
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.ReadUntil("login:"));
  job.Type("kvtest\n");
  ASSERT_TRUE(job.ReadUntil("Password: "));
  EXPECT_FALSE(job.EchoOn());
  const pid_t kvctl = job.Job();
  job.Type("\x1a");  // the terminal's VSUSP character
  ASSERT_TRUE(job.Stopped());
  EXPECT_TRUE(job.EchoOn());
  kill(-kvctl, SIGCONT);
  ASSERT_TRUE(job.ReadUntil("Password: ", 2)) << job.out();
  EXPECT_FALSE(job.EchoOn());
  job.Type(std::string(kPassword) + "\n");
  EXPECT_EQ(job.Wait(), 0) << job.out();
  EXPECT_TRUE(job.EchoOn());
  EXPECT_EQ(job.out().find(kPassword), std::string::npos) << job.out();
}

// A signal that ends kvctl during the password prompt leaves the terminal
// with echo on; kvctl ends by that signal, as it would have without the
// prompt.
TEST_F(AuthTerminalTest, SignalsThatEndKvctlRestoreTheTerminal) {
  auto d = PAMDaemon();
  for (int sig : {SIGINT, SIGTERM, SIGUSR1, SIGALRM, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    TerminalJob job(KvctlArgs("kv://" + d->socket()), Config());
    ASSERT_TRUE(job.started());
    ASSERT_TRUE(job.ReadUntil("login:"));
    job.Type("kvtest\n");
    ASSERT_TRUE(job.ReadUntil("Password: "));
    EXPECT_FALSE(job.EchoOn());
    kill(job.Job(), sig);
    EXPECT_EQ(job.Wait(), 128 + sig) << job.out();
    EXPECT_TRUE(job.EchoOn());
  }
}

// kvctl -format json ... | python3 -m json.tool: the prompts are on the
// terminal, the pipe carries the results alone.
TEST_F(AuthTerminalTest, ResultsPipedWhilePromptsAreAnswered) {
  auto d = PAMDaemon();
  const std::string pipeline = "'" + std::string(KVCTL_BINARY) + "' -format json -url 'kv://" + d->socket() +
                               "' store.keys build.version | python3 -m json.tool";
  TerminalJob job({"/bin/sh", "-c", pipeline}, Config());
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.ReadUntil("login:"));
  job.Type("kvtest\n");
  ASSERT_TRUE(job.ReadUntil("Password: "));
  job.Type(std::string(kPassword) + "\n");
  EXPECT_EQ(job.Wait(), 0) << job.out();
  EXPECT_NE(job.out().find("\"build.version\": \"5.10\""), std::string::npos) << job.out();

  // The same with the results on a pipe the test reads.
  TerminalJob piped(KvctlArgs("kv://" + d->socket()), Config(), true);
  ASSERT_TRUE(piped.started());
  ASSERT_TRUE(piped.ReadUntil("login:"));
  piped.Type("kvtest\n");
  ASSERT_TRUE(piped.ReadUntil("Password: "));
  piped.Type(std::string(kPassword) + "\n");
  EXPECT_EQ(piped.Wait(), 0) << piped.out();
  EXPECT_EQ(piped.Results(), "[]\n");
}

// The daemon's texts on the terminal: every control shows as an escape.
TEST_F(AuthTerminalTest, DaemonTextsShowTheirControlsAsEscapes) {
  auto prompt = [](const std::string& m, bool echo) {
    return Value::FromDict({{"type", Value::UInt64(1)}, {"message", Value::Text(m)}, {"echo", Value::Bool(echo)}});
  };
  auto item = [](std::uint64_t type, const std::string& m) {
    return Value::FromDict({{"type", Value::UInt64(type)}, {"message", Value::Text(m)}});
  };
  auto d = ScriptedDaemon({Value::FromArray({item(2, "\x1b]0;owned\x07hello"), prompt("\x1b[2Jname:", true),
                                             prompt("\x1b[8mpass:\xc2\x9b", false)}),
                           Value::FromArray({item(3, "\x1b[31mlocked")})});
  TerminalJob job(KvctlArgs("kv://" + d->socket()), Config());
  ASSERT_TRUE(job.started());
  ASSERT_TRUE(job.ReadUntil("name:"));
  job.Type("someone\n");
  ASSERT_TRUE(job.ReadUntil("pass:"));
  job.Type("secret\n");
  EXPECT_EQ(job.Wait(), 1) << job.out();
  EXPECT_NE(job.out().find("kvd at " + d->socket() + " asks:\r\n\\x1b]0;owned\\x07hello\r\n\\x1b[2Jname:someone\r\n"
                           "\\x1b[8mpass:\\u009b\r\n\\x1b[31mlocked\r\n"),
            std::string::npos)
      << job.out();
  EXPECT_EQ(job.out().find('\x1b'), std::string::npos) << job.out();

  // A status the daemon sends as text, in the message the run stops with.
  auto r = Kvctl({"-url", "kv://" + d->socket(), "sim.reply", "status=\x1b[31m-1\x9b"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(kv::testing::LastLogLine(r.err).find("\\x1b[31m-1"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << r.err;
}

// With standard input closed at start, descriptor 0 is /dev/null, not the
// daemon's socket: an echoed prompt reads end of input there and the
// exchange fails cleanly.
TEST_F(AuthTerminalTest, ClosedStandardInputIsNeverTheSocket) {
  auto d = PAMDaemon();
  const std::string command = "exec 0<&-; exec '" + std::string(KVCTL_BINARY) + "' -verbose -format json -url 'kv://" +
                              d->socket() + "' store.keys";
  TerminalJob job({"/bin/sh", "-c", command}, Config());
  ASSERT_TRUE(job.started());
  EXPECT_EQ(job.Wait(), 1) << job.out();
  EXPECT_NE(job.out().find("login:\r\n"), std::string::npos) << job.out();
  EXPECT_EQ(kv::testing::LastLogLine(job.out()),
            "authentication failed: malformed auth reply; the input ended at a prompt: give the credentials in the "
            "URL or a netrc file, or answer at a terminal\r")
      << job.out();

  // Standard input read as a whole: it is there, and empty.
  auto r = kv::testing::RunProcess({"/bin/sh", "-c",
                                    "exec 0<&-; exec '" + std::string(KVCTL_BINARY) +
                                        "' -verbose -from-file-configuration - -to-file-configuration '" + dir_ +
                                        "/from-closed-input.plist'"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(kv::testing::LastLogLine(r.err), "plist: empty property list on line 1") << r.err;
}

}  // namespace
