#include "kvctl/terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <vector>

#include "auth/prompter.h"
#include "base/errno_text.h"
#include "base/mutex.h"
#include "base/secret.h"

namespace kv::kvctl {
namespace {

// The signals that stop the process from the terminal.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// The asynchronous signals whose default action ends the process (the
// real-time ones are added at run time).
constexpr int kEndSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGABRT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGIO, SIGPROF, SIGVTALRM,
    SIGXCPU, SIGXFSZ, SIGSYS,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

bool IsStop(int sig) { return sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU; }

// The state a signal handler works with. Only one no-echo read runs at a
// time (under g_prompt_mutex); these are written before the handlers are
// installed and read by the handlers, which take no lock.
Mutex g_prompt_mutex;
int g_fd KV_GUARDED_BY(g_prompt_mutex) = -1;
int g_out KV_GUARDED_BY(g_prompt_mutex) = -1;
termios g_saved KV_GUARDED_BY(g_prompt_mutex);
termios g_quiet KV_GUARDED_BY(g_prompt_mutex);
std::string_view g_prompt KV_GUARDED_BY(g_prompt_mutex);
struct sigaction g_previous[NSIG] KV_GUARDED_BY(g_prompt_mutex);
struct sigaction g_ours[NSIG] KV_GUARDED_BY(g_prompt_mutex);
bool g_installed[NSIG] KV_GUARDED_BY(g_prompt_mutex);
// Whether the read still waits (the handlers put echo off again only then),
// whether a stop signal has put the terminal back, and how many handlers
// are running.
std::atomic<bool> g_active{false};
std::atomic<bool> g_stopped{false};
std::atomic<bool> g_reprompted{false};  // the prompt was written again after a stop
std::atomic<int> g_in_handlers{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Only tcsetattr, sigaction, raise and write are called in the handlers.

// Writes the prompt again, from a handler.
void WritePromptAgain() KV_NO_THREAD_SAFETY_ANALYSIS {
  const char* p = g_prompt.data();
  std::size_t left = g_prompt.size();
  while (left > 0) {
    ssize_t n = ::write(g_out, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A signal that ends the process: puts the terminal back, gives the signal
// its earlier action and sends it again. The handler runs with SA_NODEFER,
// so the signal acts at once, inside raise: it ends the process, or runs
// the earlier handler. Should raise return (the earlier handler did) while
// the read still waits, echo goes off again.
void OnEndSignal(int sig) KV_NO_THREAD_SAFETY_ANALYSIS {
  const int saved_errno = errno;
  g_in_handlers.fetch_add(1);
  (void)::tcsetattr(g_fd, TCSANOW, &g_saved);
  (void)::sigaction(sig, &g_previous[sig], nullptr);
  (void)::raise(sig);
  if (g_active.load()) {
    (void)::sigaction(sig, &g_ours[sig], nullptr);
    (void)::tcsetattr(g_fd, TCSANOW, &g_quiet);
  }
  g_in_handlers.fetch_sub(1);
  errno = saved_errno;
}

// A signal that stops the process (Ctrl-Z): puts the terminal back, gives
// the signal its earlier action and sends it again; it is blocked while the
// handler runs (as SIGTTOU is, so that the terminal can be put back from
// the background), so the process stops as the handler returns.
void OnStopSignal(int sig) KV_NO_THREAD_SAFETY_ANALYSIS {
  const int saved_errno = errno;
  g_in_handlers.fetch_add(1);
  (void)::tcsetattr(g_fd, TCSANOW, &g_saved);
  (void)::sigaction(sig, &g_previous[sig], nullptr);
  g_stopped.store(true);
  (void)::raise(sig);
  g_in_handlers.fetch_sub(1);
  errno = saved_errno;
}

// The process goes on after a stop: while the read still waits, the stop
// handlers are put back, echo goes off again and the prompt is written
// again.
void OnContinue(int) KV_NO_THREAD_SAFETY_ANALYSIS {
  const int saved_errno = errno;
  g_in_handlers.fetch_add(1);
  if (g_stopped.exchange(false) && g_active.load()) {
    for (int s : kStopSignals) {
      if (g_installed[s]) (void)::sigaction(s, &g_ours[s], nullptr);
    }
    (void)::tcsetattr(g_fd, TCSANOW, &g_quiet);
    WritePromptAgain();
    g_reprompted.store(true);
  }
  g_in_handlers.fetch_sub(1);
  errno = saved_errno;
}

// Reads up to a line feed or the end of input into out, at most
// kMaxAnswerLength bytes. Returns whether anything at all was read.
[[nodiscard]] Result<bool> ReadInto(int fd, std::string& out) {
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ErrnoText("read"));
    }
    if (n == 0) return any;
    any = true;
    if (c == '\n') {
      if (!out.empty() && out.back() == '\r') out.pop_back();
      return true;
    }
    if (out.size() >= kMaxAnswerLength) return Fail("answer longer than " + std::to_string(kMaxAnswerLength) + " bytes");
    out.push_back(c);
  }
}

}  // namespace

int OpenControllingTerminal() { return ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY); }

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string> ReadLine(int fd) {
  std::string line;
  line.reserve(kMaxAnswerLength);
  auto got = ReadInto(fd, line);
  if (!got) {
    Wipe(line);
    return Fail(got.error());
  }
  if (!*got) return Fail(auth::ErrEndOfInput);
  return line;
}

Result<std::string> ReadPassword(int fd, int out, std::string_view prompt) {
  MutexLock lock(g_prompt_mutex);
  termios saved;
  if (::tcgetattr(fd, &saved) != 0) {
    const int e = errno;
    (void)WriteAll(out, prompt);
    if (e == ENOTTY) return Fail(Error::OfKind(auth::ErrNoTerminal, ErrnoText("reading the terminal", e)));
    return Fail(ErrnoText("reading the terminal", e));
  }
  termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ICANON;

  g_fd = fd;
  g_out = out;
  g_saved = saved;
  g_quiet = quiet;
  g_prompt = prompt;
  g_active.store(true);

  // The handlers. Each blocks the others (and SIGCONT) while it runs; a
  // handler of a signal that ends the process does not block its own
  // signal (SA_NODEFER), so that the signal it sends again acts at once.
  std::vector<int> signals(std::begin(kStopSignals), std::end(kStopSignals));
  signals.insert(signals.end(), std::begin(kEndSignals), std::end(kEndSignals));
#ifdef SIGRTMIN
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) signals.push_back(s);
#endif
  sigset_t all;
  sigemptyset(&all);
  for (int s : signals) sigaddset(&all, s);
  sigaddset(&all, SIGCONT);
  g_stopped.store(false);
  g_reprompted.store(false);
  // SIGCONT first, unless the process has a handler of its own for it: a
  // stop that comes while the others go in is then continued as any other.
  struct sigaction previous_continue {};
  bool continue_installed = false;
  if (::sigaction(SIGCONT, nullptr, &previous_continue) == 0 && !(previous_continue.sa_flags & SA_SIGINFO) &&
      (previous_continue.sa_handler == SIG_DFL || previous_continue.sa_handler == SIG_IGN)) {
    struct sigaction ours {};
    ours.sa_handler = OnContinue;
    ours.sa_flags = SA_RESTART;
    ours.sa_mask = all;
    continue_installed = ::sigaction(SIGCONT, &ours, nullptr) == 0;
  }
  for (int s : signals) {
    g_installed[s] = false;
    struct sigaction current {};
    if (::sigaction(s, nullptr, &current) != 0) continue;
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;  // stays ignored
    // A stop signal the process handles itself does not stop it: echo stays
    // off for the read that goes on, and its handler is left alone.
    if (IsStop(s) && ((current.sa_flags & SA_SIGINFO) || current.sa_handler != SIG_DFL)) continue;
    g_previous[s] = current;
    struct sigaction& ours = g_ours[s];
    ours = {};
    ours.sa_mask = all;
    if (IsStop(s)) {
      ours.sa_handler = OnStopSignal;
      ours.sa_flags = SA_RESTART;
    } else {
      ours.sa_handler = OnEndSignal;
      ours.sa_flags = SA_RESTART | SA_NODEFER;
      sigdelset(&ours.sa_mask, s);
    }
    g_installed[s] = ::sigaction(s, &ours, nullptr) == 0;
  }
  auto finish = [&]() KV_REQUIRES(g_prompt_mutex) {
    g_active.store(false);
    (void)::tcsetattr(fd, TCSANOW, &saved);
    for (int s : signals) {
      if (g_installed[s]) (void)::sigaction(s, &g_previous[s], nullptr);
    }
    if (continue_installed) (void)::sigaction(SIGCONT, &previous_continue, nullptr);
    // A handler that was running on another thread may have put echo off
    // again before it saw that the read is over.
    while (g_in_handlers.load() != 0) ::sched_yield();
    (void)::tcsetattr(fd, TCSANOW, &saved);
    // ... or put one of ours back in place: the earlier actions again.
    for (int s : signals) {
      if (g_installed[s]) (void)::sigaction(s, &g_previous[s], nullptr);
    }
    if (continue_installed) (void)::sigaction(SIGCONT, &previous_continue, nullptr);
  };

  // Echo off first (what was typed ahead is kept), then the prompt.
  if (::tcsetattr(fd, TCSANOW, &quiet) != 0) {
    const int e = errno;
    finish();
    return Fail(ErrnoText("turning echo off", e));
  }
  // Switching echo off from the background stops the process first; once
  // it is continued, the prompt may have been written already.
  if (!g_reprompted.load()) (void)WriteAll(out, prompt);
  std::string line;
  line.reserve(kMaxAnswerLength);
  auto got = ReadInto(fd, line);
  finish();
  if (!got) {
    Wipe(line);
    return Fail(got.error());
  }
  if (!*got) return Fail(auth::ErrEndOfInput);
  return line;
}

}  // namespace kv::kvctl
