#include "kvctl/terminal.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace kv::kvctl {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal: the password is read from its terminal side and typed
// on its other side.
struct PseudoTerminal {
  int typing = -1;    // where the user types
  int terminal = -1;  // what the process reads
  PseudoTerminal() {
    typing = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (typing < 0 || ::grantpt(typing) != 0 || ::unlockpt(typing) != 0) return;
    const char* name = ::ptsname(typing);
    if (name != nullptr) terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (terminal >= 0) ::close(terminal);
    if (typing >= 0) ::close(typing);
  }
  // Whether the terminal echoes; none when its settings cannot be read.
  std::optional<bool> Echo() const {
    termios t{};
    if (::tcgetattr(terminal, &t) != 0) return std::nullopt;
    return (t.c_lflag & ECHO) != 0;
  }
};

std::atomic<int> g_caught{0};
void CountSignal(int) { g_caught.fetch_add(1); }

// Waits until done() holds, for a few seconds at most.
template <typename F>
bool Await(F done) {
  for (int i = 0; i < 5000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

TEST(ReadPasswordTest, StopSignalWithAHandlerOfTheProcessLeavesEchoOff) {
  PseudoTerminal pty;
  ASSERT_GE(pty.terminal, 0);
  const int out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(out, 0);
  // The process handles Ctrl-Z itself: it does not stop, so the read goes
  // on, and what is typed next must not be echoed.
  struct sigaction own {}, before{};
  own.sa_handler = CountSignal;
  ASSERT_EQ(::sigaction(SIGTSTP, &own, &before), 0);
  g_caught = 0;

  std::optional<Result<std::string>> got;
  std::thread reader([&] { got = ReadPassword(pty.terminal, out, "Password: "); });
  EXPECT_TRUE(Await([&] { return pty.Echo() == false; })) << "echo goes off while the read waits";
  ::pthread_kill(reader.native_handle(), SIGTSTP);
  EXPECT_TRUE(Await([&] { return g_caught.load() == 1; })) << "the process's own handler runs";
  EXPECT_EQ(pty.Echo(), false) << "echo stays off while the read still waits";

  ASSERT_EQ(::write(pty.typing, "secret\n", 7), 7);
  reader.join();
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(**got, "secret");
  EXPECT_EQ(pty.Echo(), true) << "echo is back once the read is over";
  ::sigaction(SIGTSTP, &before, nullptr);
  ::close(out);
}

}  // namespace
}  // namespace kv::kvctl
