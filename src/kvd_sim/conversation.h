// The conversation of the PAM method, on a thread of its own, off the
// connection's reader, so that a slow or silent client holds up nobody else.
//
// It runs a real PAM transaction (pam_authenticate, then pam_acct_mgmt)
// whose conversation function relays each batch of PAM messages to the
// client as an "authenticator.converse" request and waits for the client's
// own "authenticator.converse" request with the answers. Success ends with a
// converse request whose "items" list is empty, failure with one error item.
// A script (AuthOptions::script) can stand in for the PAM stack, to produce
// what a stack will not on demand: each round is sent as it is, and the
// conversation waits for the client's answers after each round that holds
// items.
//
// Against a hostile client: answers are taken only while a round waits for
// them, one request per round, at most kMaxAnswers of them and each at most
// kMaxAnswerBytes long (the request itself is decoded within a small budget,
// session.h); the client has AuthOptions::round_time_limit to answer a
// round, and a connection whose conversation ended without success may then
// stay silent for AuthOptions::idle_time_limit: past either, the connection
// is closed, so that silent clients cannot hold every connection. A
// connection has one conversation; a failed PAM check is told after the
// failure delay (failure_delays.h), so that guesses cost time.
#ifndef KV_KVD_SIM_CONVERSATION_H_
#define KV_KVD_SIM_CONVERSATION_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "kvd_sim/auth.h"
#include "plist/value.h"

namespace kv::kvdsim {

// The answers of one round: how many, and how long each.
inline constexpr std::size_t kMaxAnswers = 32;
inline constexpr std::size_t kMaxAnswerBytes = 4096;

// Start and started run on the connection's reading thread; the others are
// safe from any thread. The
// conversation calls `send`, `log` and `end` from its own thread, never
// while holding a lock of its own; the destructor waits for it. The options
// are borrowed and must outlive it.
class Conversation {
 public:
  // Sends a request of the daemon's own to the client; false when the
  // connection has failed.
  using SendRequest = std::function<bool(plist::Value contents)>;
  using LogLine = std::function<void(const std::string&)>;
  // Closes the connection, which ends the reading thread's wait.
  using EndConnection = std::function<void()>;
  // Records a failed PAM check and returns how long to wait before the
  // client hears of it.
  using FailureDelay = std::function<std::chrono::milliseconds()>;

  // Without `failure_delay`, a failure is told at once.
  Conversation(const AuthOptions& options, SendRequest send, LogLine log, EndConnection end, bool verbose,
               FailureDelay failure_delay = {});
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;
  // Ends a conversation in progress (its wait for answers gives up) and
  // waits for its thread.
  ~Conversation();

  // Starts the conversation's thread. REQUIRES: !started().
  void Start();
  bool started() const { return thread_.joinable(); }
  // Whether the conversation ended in success.
  bool authenticated() const { return authenticated_.load(); }

  // Answers the client's "authenticator.converse" request with the contents
  // of the reply: taken when a round waits for them and within bounds,
  // refused with -405 otherwise.
  plist::Value Answer(const plist::Dict& parameters) KV_EXCLUDES(mu_);
  // Notes that the client sent a request, which keeps a connection whose
  // conversation has ended from being closed as idle for a while.
  void Heard() KV_EXCLUDES(mu_);
  // The answers received in scripted conversations, one array per round.
  plist::Array ScriptedAnswers() KV_EXCLUDES(scripted_mu_);

 private:
  void RunPAM();
  void RunScript() KV_EXCLUDES(scripted_mu_);
  // Marks the conversation a success, then tells the client.
  void Succeed(const std::string& how);
  // Opens a round for answers; called before its request is sent, so that
  // answers that come at once are taken.
  void OpenRound() KV_EXCLUDES(mu_);
  // Waits for the client's answers to the open round; none when the
  // connection ends first or the round's time limit passes, in which case
  // the connection is closed.
  std::optional<plist::Array> AwaitAnswers() KV_EXCLUDES(mu_);
  // After a conversation that did not authenticate: closes the connection
  // once the client has been silent for the idle limit, unless it ends
  // first.
  void WatchIdle() KV_EXCLUDES(mu_);
  // Waits `delay`, or less when the conversation ends first; false then.
  bool Pause(std::chrono::milliseconds delay) KV_EXCLUDES(mu_);

  // Constant after construction.
  const AuthOptions& options_;
  const SendRequest send_;
  const LogLine log_;
  const EndConnection end_;
  const bool verbose_;
  const FailureDelay failure_delay_;

  std::atomic<bool> authenticated_{false};
  std::thread thread_;  // started and joined by the reading thread

  // State below is guarded by mu_.
  Mutex mu_;
  std::condition_variable_any changed_;  // answers came, or the conversation ends
  bool round_open_ KV_GUARDED_BY(mu_) = false;
  std::optional<plist::Array> answers_ KV_GUARDED_BY(mu_);
  bool ending_ KV_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point last_heard_ KV_GUARDED_BY(mu_) = std::chrono::steady_clock::now();

  Mutex scripted_mu_;
  plist::Array scripted_answers_ KV_GUARDED_BY(scripted_mu_);
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_CONVERSATION_H_
