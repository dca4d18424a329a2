/*
 * Runs one connection's authentication conversation on a thread of its own, through PAM or from a
 * scripted list of rounds. For each round of items the thread calls OpenRound, sends the items and
 * blocks in AwaitAnswers, until Answer stores the client's reply under mu_ and signals changed_.
 * Opening comes before sending, so that a quick reply is not refused. Success goes through
 * Succeed; otherwise the thread ends in WatchIdle, which closes the connection after enough
 * silence. The destructor sets ending_ to cut the waits short, then joins the thread.
 */
#include "kvd_sim/conversation.h"

#include <security/pam_appl.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "api/conversation.h"
#include "api/reply.h"
#include "plist/wipe.h"

namespace kv::kvdsim {
namespace {

using plist::Array;
using plist::Dict;
using plist::Value;

Value ErrorItem(const std::string& message) {
  return Value::FromDict({{"type", Value::UInt64(api::kConverseError)}, {"message", Value::Text(message)}});
}

// Answers may hold passwords, so their texts are wiped first; clear() alone does not overwrite
// them.
void WipeAnswers(Array& answers) {
  for (Value& a : answers) plist::WipeTexts(a);
  answers.clear();
}

// The text of an answer: its "message", when that is text.
const std::string* AnswerText(const Value& answer) {
  const Dict* d = answer.If<Dict>();
  if (d == nullptr) return nullptr;
  auto it = d->find("message");
  return it == d->end() ? nullptr : it->second.If<std::string>();
}

// Cuts to tenths without rounding: 1550 ms gives "1.5 s".
std::string Seconds(std::chrono::milliseconds t) {
  return std::to_string(t.count() / 1000) + "." + std::to_string(t.count() % 1000 / 100) + " s";
}

// The PAM conversation: one converse round per call.
int Converse(int n, const struct pam_message** messages, struct pam_response** responses, void* data) {
  // PAM hands back the pointer stored in pam_conv, here the address of RunPAM's local relay, which
  // must therefore outlive the PAM handle.
  auto* relay = static_cast<std::function<int(int, const pam_message**, pam_response**)>*>(data);
  return (*relay)(n, messages, responses);
}

}  // namespace

Conversation::Conversation(const AuthOptions& options, SendRequest send, LogLine log, EndConnection end,
                           bool verbose, FailureDelay failure_delay)
    : options_(options),
      send_(std::move(send)),
      log_(std::move(log)),
      end_(std::move(end)),
      verbose_(verbose),
      failure_delay_(std::move(failure_delay)) {}

Conversation::~Conversation() {
  {
    // Set under the lock, so that a waiter cannot test ending_ just before the change and then
    // sleep through the notification.
    MutexLock lock(mu_);
    ending_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  MutexLock lock(mu_);
  // Answers can be left here when a round was opened but sending it failed, since nobody then
  // collects them.
  if (answers_) WipeAnswers(*answers_);
}

// Wakes nobody: WatchIdle reads the new time when its current wait runs out.
void Conversation::Heard() {
  MutexLock lock(mu_);
  last_heard_ = std::chrono::steady_clock::now();
}

// A request that fails a check changes nothing, so an open round goes on waiting. An item without
// a text "message" passes and counts as an empty answer in RunPAM.
Value Conversation::Answer(const Dict& parameters) {
  auto it = parameters.find("items");
  const Array* items = it == parameters.end() ? nullptr : it->second.If<Array>();
  if (items == nullptr) return api::StatusReply(api::InvalidParameter, "items must be a list");
  if (items->size() > kMaxAnswers) {
    return api::StatusReply(api::InvalidParameter, "more than " + std::to_string(kMaxAnswers) + " answers");
  }
  for (const Value& item : *items) {
    const std::string* text = AnswerText(item);
    if (text != nullptr && text->size() > kMaxAnswerBytes) {
      return api::StatusReply(api::InvalidParameter,
                              "an answer longer than " + std::to_string(kMaxAnswerBytes) + " bytes");
    }
  }
  {
    MutexLock lock(mu_);
    // A second request that arrives before the thread has collected the first is refused and does
    // not replace it.
    if (round_open_ && !answers_) {
      answers_ = *items;
      lock.unlock();
      changed_.notify_all();
      return api::DoneReply();
    }
  }
  return api::StatusReply(api::InvalidParameter, "no conversation round is waiting for answers");
}

// May be called once per object: the thread is joined only in the destructor, and assigning over a
// joinable std::thread terminates the process.
void Conversation::Start() {
  Heard();
  thread_ = std::thread([this] {
    if (options_.script) {
      RunScript();
    } else {
      RunPAM();
    }
    if (!authenticated_) WatchIdle();
  });
}

void Conversation::Succeed(const std::string& how) {
  // Marked first: the client sends its next request as soon as it reads the
  // closing round.
  authenticated_ = true;
  if (verbose_) log_("authenticated by " + how);
  (void)send_(api::ConverseRequest({}));
}

void Conversation::OpenRound() {
  MutexLock lock(mu_);
  round_open_ = true;
  // Answers left uncollected by an earlier round must not count for this one.
  if (answers_) WipeAnswers(*answers_);
  answers_.reset();
}

std::optional<Array> Conversation::AwaitAnswers() {
  // Fixed once before waiting, so early wake-ups do not extend the client's time.
  const auto deadline = std::chrono::steady_clock::now() + options_.round_time_limit;
  MutexLock lock(mu_);
  while (!answers_ && !ending_ && std::chrono::steady_clock::now() < deadline) changed_.wait_until(lock, deadline);
  // Closed under the same lock that takes the answers, so a reply after the deadline is refused
  // and not kept for the next round.
  round_open_ = false;
  std::optional<Array> answers = std::move(answers_);
  // A moved-from optional still holds a value, so without the reset Answer would refuse the next
  // reply.
  answers_.reset();
  const bool late = !answers && !ending_;
  // Released first, because log_ and end_ are outside calls and Heard, Answer and the destructor
  // need mu_.
  lock.unlock();
  if (late) {
    if (verbose_) log_("no answers within " + Seconds(options_.round_time_limit) + ", closing the connection");
    end_();
  }
  return answers;
}

// Returns false when the session ends during the delay, which tells the caller to send nothing
// more.
bool Conversation::Pause(std::chrono::milliseconds delay) {
  const auto until = std::chrono::steady_clock::now() + delay;
  MutexLock lock(mu_);
  while (!ending_ && std::chrono::steady_clock::now() < until) changed_.wait_until(lock, until);
  return !ending_;
}

void Conversation::WatchIdle() {
  MutexLock lock(mu_);
  // Silence counts from the end of the conversation at the earliest, so a long PAM run does not
  // use up the limit.
  last_heard_ = std::max(last_heard_, std::chrono::steady_clock::now());
  for (;;) {
    if (ending_) return;
    // Worked out anew on each pass: with a 300 ms limit and a request heard at 200 ms, the wake-up
    // at 300 ms finds the limit moved to 500 ms and waits again.
    const auto until = last_heard_ + options_.idle_time_limit;
    if (std::chrono::steady_clock::now() >= until) break;
    changed_.wait_until(lock, until);
  }
  lock.unlock();
  if (verbose_) {
    log_("silent for " + Seconds(options_.idle_time_limit) + " after a conversation that failed, closing the connection");
  }
  end_();
}

Array Conversation::ScriptedAnswers() {
  MutexLock lock(scripted_mu_);
  return scripted_answers_;
}

void Conversation::RunScript() {
  const Array* rounds = options_.script->If<Array>();
  if (rounds == nullptr) return;
  for (const Value& round : *rounds) {
    if (const Dict* d = round.If<Dict>()) {
      auto c = d->find("contents");
      // No round is opened for raw contents, so answers to them are refused.
      if (!send_(c == d->end() ? Value() : c->second)) return;
      continue;
    }
    const Array* items = round.If<Array>();
    if (items == nullptr) continue;
    // Only an empty array authenticates; a script that runs out of rounds without one has failed.
    if (items->empty()) {
      Succeed("the scripted conversation");
      return;
    }
    OpenRound();
    if (!send_(api::ConverseRequest(*items))) return;
    auto answers = AwaitAnswers();
    if (!answers) return;
    // Held to the end of this pass, so the answers are recorded before the next round goes out.
    MutexLock lock(scripted_mu_);
    scripted_answers_.push_back(Value::FromArray(std::move(*answers)));
  }
}

void Conversation::RunPAM() {
  bool ended = false;  // the connection went away during the conversation
  std::function<int(int, const pam_message**, pam_response**)> relay =
      [&](int n, const pam_message** messages, pam_response** responses) -> int {
    if (n <= 0 || n > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    Array items;
    int prompts = 0;
    for (int i = 0; i < n; ++i) {
      const pam_message* m = messages[i];
      const std::string text = m->msg ? m->msg : "";
      switch (m->msg_style) {
        case PAM_PROMPT_ECHO_OFF:
        case PAM_PROMPT_ECHO_ON:
          ++prompts;
          items.push_back(Value::FromDict({{"type", Value::UInt64(api::kConversePrompt)},
                                           {"message", Value::Text(text)},
                                           {"echo", Value::Bool(m->msg_style == PAM_PROMPT_ECHO_ON)}}));
          break;
        case PAM_ERROR_MSG:
          items.push_back(ErrorItem(text));
          break;
        default:
          items.push_back(
              Value::FromDict({{"type", Value::UInt64(api::kConverseInformation)}, {"message", Value::Text(text)}}));
          break;
      }
    }
    // A batch without prompts waits for a reply too; an empty "items" list is enough.
    OpenRound();
    if (!send_(api::ConverseRequest(std::move(items)))) {
      ended = true;
      return PAM_CONV_ERR;
    }
    auto answers = AwaitAnswers();
    if (!answers) {
      ended = true;
      return PAM_CONV_ERR;
    }
    // The PAM side releases the array and its strings with free(), hence calloc and strdup. Zeroed
    // entries leave resp null for messages that are not prompts.
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(n), sizeof(pam_response)));
    if (out == nullptr) {
      WipeAnswers(*answers);
      return PAM_BUF_ERR;
    }
    // The answers follow the prompts that produced them, in order.
    std::size_t next = 0;
    for (int i = 0; i < n && prompts > 0; ++i) {
      const int style = messages[i]->msg_style;
      if (style != PAM_PROMPT_ECHO_OFF && style != PAM_PROMPT_ECHO_ON) continue;
      // For an information message and two prompts, answers "u" and "p" go to out[1] and out[2].
      // Missing answers leave resp null and surplus ones are ignored.
      if (next >= answers->size()) break;
      const std::string* text = AnswerText((*answers)[next++]);
      out[i].resp = ::strdup(text ? text->c_str() : "");
    }
    WipeAnswers(*answers);
    *responses = out;
    return PAM_SUCCESS;
  };

  pam_conv conv{Converse, &relay};
  pam_handle_t* h = nullptr;
  int rc = options_.pam_dir.empty()
               ? ::pam_start(options_.pam_service.c_str(), nullptr, &conv, &h)
               : ::pam_start_confdir(options_.pam_service.c_str(), nullptr, &conv, options_.pam_dir.c_str(), &h);
  if (rc != PAM_SUCCESS) {
    if (verbose_) log_("pam_start failed: " + std::to_string(rc));
    (void)send_(api::ConverseRequest({ErrorItem("PAM is not available")}));
    return;
  }
  rc = ::pam_authenticate(h, 0);
  // The account check runs only after a successful authentication and replaces its result, so an
  // expired account fails despite the right password.
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(h, 0);
  // Copied before pam_end, while the handle is still valid.
  const std::string reason = ::pam_strerror(h, rc);
  ::pam_end(h, rc);
  // Tested before rc, so a PAM success does not count once the client has gone or run out of time.
  if (ended) return;
  if (rc == PAM_SUCCESS) {
    Succeed("PAM");
  } else {
    // Without a failure_delay_ function the client is told at once.
    const std::chrono::milliseconds delay = failure_delay_ ? failure_delay_() : std::chrono::milliseconds(0);
    if (verbose_) log_("PAM authentication failed: " + reason + "; telling the client in " + Seconds(delay));
    if (!Pause(delay)) return;
    (void)send_(api::ConverseRequest({ErrorItem(reason)}));
  }
}

}  // namespace kv::kvdsim
