// Passwords in kvctl's memory: once it has authenticated and waits for a
// later reply, no copy of the password is left in the process (its
// argument list aside, which cannot be wiped), wherever the password came
// from: the URL, a netrc file, a netrc read from a pipe, the terminal. And
// the process is kept out of core dumps.
//
// The memory is read through /proc/PID/mem while kvctl is stopped, page by
// page where it is resident (testing/resident_memory.h), with or without a
// sanitizer. A process kept out of core dumps lets only a reader with
// CAP_SYS_PTRACE (root) do that: without it the memory checks skip, saying
// so.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/auth_end_to_end_fixture.h"
#include "testing/resident_memory.h"

namespace {

using namespace std::chrono_literals;
using kv::testing::AuthDaemon;
using kv::testing::AuthEndToEndTest;
using kv::testing::CopiesInMemory;
using kv::testing::kUser;

std::string RandomHex(std::size_t bytes) {
  std::random_device random;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(random() & 0xFF));
    out += buf;
  }
  return out;
}

// In a child about to run a program: the program runs without
// CAP_SYS_PTRACE even as root, so that its capabilities do not exceed
// those of a reader that lacks that one (MemoryOpenToTheUser). Needs root;
// elsewhere there is nothing to drop.
void DropPtraceCapability() {
  (void)::prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);  // for what it runs
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  if (::syscall(SYS_capget, &header, caps) != 0) return;
  caps[CAP_TO_INDEX(CAP_SYS_PTRACE)].permitted &= ~CAP_TO_MASK(CAP_SYS_PTRACE);  // and for itself
  caps[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
  (void)::syscall(SYS_capset, &header, caps);
}

// Whether a reader without CAP_SYS_PTRACE could open the memory of a
// process started with DropPtraceCapability, as another process of the
// same user could (and as a core dump could be made): false for a process
// kept out of core dumps. The capability is dropped from this thread's
// effective set for the attempt only.
bool MemoryOpenToTheUser(pid_t pid) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, 2> saved{};
  const bool have = ::syscall(SYS_capget, &header, saved.data()) == 0;
  std::array<__user_cap_data_struct, 2> without = saved;
  without[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
  if (have) (void)::syscall(SYS_capset, &header, without.data());
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (have) (void)::syscall(SYS_capset, &header, saved.data());
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

class SecretsInMemoryTest : public AuthEndToEndTest {
 protected:
  static void SetUpTestSuite() {
    AuthEndToEndTest::SetUpTestSuite();
    // A password no other part of the run could hold by chance; the PAM
    // service checks it.
    password_ = RandomHex(16);
    using std::filesystem::perms;
    WriteFile(dir_ + "/expected", std::string(kUser) + "\n" + password_ + "\n", perms::owner_read | perms::owner_write);
  }

  // kvctl's arguments: authenticate on the first request, then wait for a
  // reply that is a minute away.
  static std::vector<std::string> Arguments(const std::vector<std::string>& options) {
    std::vector<std::string> args = {KVCTL_BINARY, "-verbose", "-format", "json"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"store.keys", "sim.delay", "milliseconds:integer=60000"});
    return args;
  }

  // Starts kvctl with its standard input from a pipe holding `input`, its
  // output to files of the folder.
  static pid_t Start(const std::vector<std::string>& args, const std::string& input) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string out = dir_ + "/kvctl.out", err = dir_ + "/kvctl.err";
    int in[2];
    if (::pipe(in) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
      const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      DropPtraceCapability();
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    return pid;
  }

  // Waits until the daemon has the slow request: kvctl authenticated,
  // answered the prompts and sent every request it will send.
  static bool WaitForTheSlowRequest(const AuthDaemon& d, pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
      if (d.log().find("\"sim.delay\"") != std::string::npos) return true;
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Stops kvctl where it waits, checks its memory and dumpability, and
  // ends it. `allowed` copies of the password may remain (its argument
  // list's).
  void ExpectNoCopies(const AuthDaemon& d, pid_t pid, std::size_t allowed) {
    ASSERT_GT(pid, 0);
    const bool waiting = WaitForTheSlowRequest(d, pid);
    ::kill(pid, SIGSTOP);
    std::optional<std::size_t> copies;
    bool open_to_user = true;
    if (waiting) {
      copies = CopiesInMemory(pid, password_);
      open_to_user = MemoryOpenToTheUser(pid);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    std::ifstream err(dir_ + "/kvctl.err");
    std::stringstream logged;
    logged << err.rdbuf();
    ASSERT_TRUE(waiting) << "kvctl did not reach the slow request:\n" << logged.str() << d.log();
    EXPECT_NE(d.log().find("authenticated by PAM"), std::string::npos) << d.log();
    EXPECT_FALSE(open_to_user) << "kvctl's memory is open to its user: it is not kept out of core dumps";
    EXPECT_EQ(logged.str().find(password_), std::string::npos) << logged.str();
    if (!copies) GTEST_SKIP() << "kvctl's memory cannot be read here: reading it needs CAP_SYS_PTRACE (root)";
    EXPECT_EQ(*copies, allowed) << "copies of the password in kvctl's memory";
  }

  static inline std::string password_;
};

// The probe itself: a process that holds no secret is open to its user.
TEST(MemoryProbeTest, AnOrdinaryProcessIsOpenToItsUser) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    DropPtraceCapability();
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(pid, 0);
  char r = 0;
  EXPECT_EQ(::read(ready[0], &r, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(MemoryOpenToTheUser(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST_F(SecretsInMemoryTest, PasswordFromTheURL) {
  auto d = PAMDaemon();
  const std::string url = "kv://" + std::string(kUser) + ":" + password_ + "@" + d->socket();
  // The argument list keeps the URL as given: that copy alone remains.
  ExpectNoCopies(*d, Start(Arguments({"-url", url}), ""), 1);
}

TEST_F(SecretsInMemoryTest, PasswordFromANetrcFile) {
  auto d = PAMDaemon();
  const std::string netrc = NetrcWith("netrc-secret", "default login " + std::string(kUser) + " password " + password_ + "\n");
  ExpectNoCopies(*d, Start(Arguments({"-netrc", netrc, "-url", d->socket()}), ""), 0);
}

TEST_F(SecretsInMemoryTest, PasswordFromANetrcPipe) {
  auto d = PAMDaemon();
  // Longer than one read, so that the buffer grows.
  const std::string text = std::string(10000, '\n') + "default login " + kUser + " password " + password_ + "\n";
  ExpectNoCopies(*d, Start(Arguments({"-netrc", "/dev/stdin", "-url", d->socket()}), text), 0);
}

TEST_F(SecretsInMemoryTest, PasswordTypedAtTheTerminal) {
  auto d = PAMDaemon();
  const std::vector<std::string> args = Arguments({"-url", d->socket()});
  std::remove((dir_ + "/kvctl.err").c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    DropPtraceCapability();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  std::string out;
  auto read_until = [&](const std::string& text) {
    while (out.find(text) == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0) return false;
      char buf[256];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return false;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  };
  if (read_until("login:")) {
    (void)!::write(master, "kvtest\n", 7);
    if (read_until("Password: ")) {
      const std::string typed = password_ + "\n";
      (void)!::write(master, typed.data(), typed.size());
    }
  }
  // kvctl's log goes to the terminal here; the file holds nothing.
  ExpectNoCopies(*d, pid, 0);
  ::close(master);
  EXPECT_EQ(out.find(password_), std::string::npos) << out;
}

// A client key is a secret too: the process is kept out of core dumps once
// it has read one, whether or not it authenticates later.
TEST_F(SecretsInMemoryTest, ClientKey) {
  AuthDaemon d(dir_, {"-client-certificate", "request"});
  const pid_t pid = Start(Arguments({"-client-certificate", dir_ + "/cert.pem", "-client-key", dir_ + "/key.pem",
                                     "-url", d.socket()}),
                          "");
  ASSERT_GT(pid, 0);
  const bool waiting = WaitForTheSlowRequest(d, pid);
  ::kill(pid, SIGSTOP);
  const bool open_to_user = waiting && MemoryOpenToTheUser(pid);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(waiting) << d.log();
  std::ifstream err(dir_ + "/kvctl.err");
  std::stringstream logged;
  logged << err.rdbuf();
  EXPECT_NE(logged.str().find("providing client certificate"), std::string::npos) << logged.str();
  EXPECT_FALSE(open_to_user) << "kvctl's memory is open to its user while it holds a client key";
}

}  // namespace
