// Authentication end to end on a terminal (a pseudo-terminal): kvctl asks
// for the login and the password, with echo off for the password, and puts
// the terminal back as it was however it ends.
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
#include <string>
#include <thread>

#include "testing/auth_end_to_end_fixture.h"

namespace {

using namespace std::chrono_literals;
using kv::testing::AuthEndToEndTest;
using kv::testing::kPassword;

// Runs kvctl on a pseudo-terminal against the PAM daemon and types the
// answers; `interrupt` sends SIGINT while the password prompt waits.
struct TerminalRun {
  std::string out;
  int status = -1;
  bool echo_off_during_prompt = false;
  bool echo_on_after = false;
};

TerminalRun RunOnTerminal(const std::string& url, bool interrupt) {
  TerminalRun run;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execl(KVCTL_BINARY, KVCTL_BINARY, "-format", "json", "-url", url.c_str(), "store.keys", nullptr);
    _exit(127);
  }
  if (pid < 0) return run;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  auto echo_on = [&] {
    termios t{};
    tcgetattr(slave, &t);
    return (t.c_lflag & ECHO) != 0;
  };
  // Reads what kvctl writes until the text appears (or the output ends).
  auto read_until = [&](const std::string& text) {
    while (run.out.find(text) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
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
    if (poll(&p, 1, 50) > 0) {
      char buf[256];
      ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) run.out.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (waitpid(pid, &status, WNOHANG) == pid) break;
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.echo_on_after = echo_on();
  close(slave);
  close(master);
  return run;
}

TEST_F(AuthEndToEndTest, TerminalPrompts) {
  auto d = PAMDaemon();
  TerminalRun run = RunOnTerminal("kv://" + d->socket(), false);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.echo_off_during_prompt);
  EXPECT_TRUE(run.echo_on_after);
  // The login is echoed; the password is not, and a line end follows it.
  EXPECT_NE(run.out.find("login:kvtest\r\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(kPassword), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Password: \r\n[]"), std::string::npos) << run.out;
}

TEST_F(AuthEndToEndTest, InterruptDuringThePasswordPromptRestoresTheTerminal) {
  auto d = PAMDaemon();
  TerminalRun run = RunOnTerminal("kv://" + d->socket(), true);
  EXPECT_EQ(run.status, 128 + SIGINT) << run.out;
  EXPECT_TRUE(run.echo_off_during_prompt);
  EXPECT_TRUE(run.echo_on_after);
}

}  // namespace
