#include "auth/auth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

#include "api/conversation.h"
#include "api/request.h"
#include "api/status.h"
#include "base/ascii.h"
#include "base/limit_text.h"
#include "base/secret.h"
#include "base/visible_text.h"
#include "net/client/client.h"
#include "net/tls/tls_client.h"
#include "net/wire/errors.h"
#include "queue/deadline.h"
#include "queue/select.h"

namespace kv::auth {

const kv::Error ErrNoTerminal = kv::Error::Sentinel("no terminal");
const kv::Error ErrEndOfInput = kv::Error::Sentinel("EOF");
namespace {

// What starts each line after the first of a daemon's text of several lines
// (a banner, a prompt), so that none of them passes for kvctl's own.
constexpr std::string_view kItemIndent = "  ";

using net::Client;
using net::ErrClosedConnection;
using net::ErrMalformedAuthReply;
using net::Message;
using net::NewReplyQueue;
using net::ReplyQueue;

using plist::Array;
using plist::Dict;
using plist::Value;

const Value* Entry(const Dict& d, const std::string& key) {
  auto it = d.find(key);
  return it == d.end() ? nullptr : &it->second;
}

Message Request(std::string_view name, std::optional<Dict> parameters) {
  Value record = parameters ? api::RequestRecord(name, std::move(*parameters)) : api::RequestRecord(name, nullptr);
  return Message{0, std::move(record), false};
}

// The converse request carrying the answers, built by moving: no copy of
// an answer is made on the way (an initializer list would copy each).
Message ConverseAnswers(Array answers) {
  Dict parameters;
  parameters.emplace("items", Value::FromArray(std::move(answers)));
  Dict record;
  record.emplace(std::string(api::kRequestKey), Value::Text(std::string(api::kConverseRequest)));
  record.emplace(std::string(api::kParametersKey), Value::FromDict(std::move(parameters)));
  Message m{0, Value::FromDict(std::move(record)), false};
  m.Secret = true;
  return m;
}

// An answer's own buffer, taken from the heap whatever its length: a move
// then hands the buffer over instead of copying its bytes (a short string
// kept inside the object would leave its bytes behind at every move).
std::string AnswerBuffer(const std::string& text) {
  std::string answer;
  answer.reserve(std::max<std::size_t>(text.size(), 64));
  answer.assign(text);
  return answer;
}

// The bytes an answer keeps in the converse request, with its share of
// the containers.
// A status the daemon answered with, as "-500 (Authentication Required)".
std::string StatusText(const Value& status) {
  std::int64_t code = 0;
  if (const std::uint64_t* u = status.If<std::uint64_t>()) {
    code = static_cast<std::int64_t>(std::min<std::uint64_t>(*u, INT64_MAX));
  } else if (const std::int64_t* i = status.If<std::int64_t>()) {
    code = *i;
  } else if (const std::int32_t* i32 = status.If<std::int32_t>()) {
    code = *i32;
  } else {
    return "of no number";
  }
  const bool named = code >= INT32_MIN && code <= INT32_MAX;
  return std::to_string(code) + " (" + (named ? api::Status{static_cast<std::int32_t>(code)}.String() : "Unknown") +
         ")";
}

std::size_t AnswerCost(const std::string& answer) { return answer.size() + 64; }

std::atomic<std::int64_t> reply_ms{Waits{}.reply.count()};
std::atomic<std::int64_t> after_answers_ms{Waits{}.after_answers.count()};

}  // namespace

pamCredentialsAuth::pamCredentialsAuth(bool autofill_, std::string username_, std::string password_,
                                       std::shared_ptr<Prompter> prompter)
    : autofill(autofill_),
      username(std::move(username_)),
      password(std::move(password_)),
      complete(std::make_shared<queue::Queue<kv::Error>>(1)),
      prompter_(std::move(prompter)) {}

pamCredentialsAuth::~pamCredentialsAuth() {
  Wipe(password);
}

std::shared_ptr<pamCredentialsAuth> NewPAMAuth(std::shared_ptr<Prompter> prompter) {
  return std::make_shared<pamCredentialsAuth>(false, "", "", std::move(prompter));
}

std::shared_ptr<pamCredentialsAuth> NewPAMCredentialsAuth(std::string username, std::string password,
                                                          std::shared_ptr<Prompter> prompter) {
  return std::make_shared<pamCredentialsAuth>(true, std::move(username), std::move(password),
                                              std::move(prompter));
}

Auth::Started pamCredentialsAuth::Start(Client&) {
  return Started{Request("authenticator.methods", std::nullopt), complete};
}

void pamCredentialsAuth::Finish() {
  complete->Close();
  // The record may be kept after the exchange: the password it was given
  // goes now.
  Wipe(password);
}

void pamCredentialsAuth::Because(std::string cause) {
  if (cause_.empty()) cause_ = std::move(cause);
}

void pamCredentialsAuth::Failed() {
  kv::Error failure = cause_.empty() ? ErrMalformedAuthReply
                                     : kv::Error::OfKind(ErrMalformedAuthReply,
                                                         ErrMalformedAuthReply.message() + "; " + cause_);
  (void)complete->TryPut(failure);
  Finish();
}

bool pamCredentialsAuth::Show(const std::string& text, std::string_view end) {
  shown_ += text.size();
  if (shown_ > kMaxShownBytes) return false;
  std::string visible = VisibleLines(text, kItemIndent);
  visible.append(end);
  if (prompter_) prompter_->Show(visible);
  return true;
}

std::optional<Message> pamCredentialsAuth::Next(const Message& m) {
  if (complete->closed()) return std::nullopt;  // the exchange is over
  const Dict* contents = m.Contents.If<Dict>();
  if (contents == nullptr) {
    Because("the daemon sent a message that is not a dictionary");
    Failed();
    return std::nullopt;
  }
  if (m.Reply) {
    if (const Value* status = Entry(*contents, "status")) {
      const std::uint64_t* code = status->If<std::uint64_t>();
      if (code == nullptr || *code != 0) {
        Because("the daemon answered with status " + StatusText(*status));
        Failed();
        return std::nullopt;
      }
    }
  }

  switch (expect) {
    case expectMethods: {
      const Value* response = Entry(*contents, "response");
      const Array* methods = response ? response->If<Array>() : nullptr;
      if (methods == nullptr) {
        Because("expected a list of methods in the reply to authenticator.methods");
        break;
      }
      bool certificate = false, pam = false;
      std::string offered;
      for (const Value& v : *methods) {
        const std::string* name = v.If<std::string>();
        if (name == nullptr) continue;
        if (*name == "certificate") certificate = true;
        if (*name == "PAM") pam = true;
        if (offered.size() < 256) offered += (offered.empty() ? "" : ", ") + plist::Quote(*name);
      }
      if (!certificate && !pam) {
        Because("the daemon offers no method kvctl speaks (it offers " + (offered.empty() ? "none" : offered) +
                "; kvctl speaks PAM and certificate)");
      }
      if (certificate) {
        expect = expectCertificate;
        return Request("authenticator.authenticate", Dict{{"token", Value::Text("certificate")}});
      }
      if (pam) {
        expect = expectAuthenticate;
        return Request("authenticator.authenticate", Dict{{"token", Value::Text("PAM")}});
      }
      break;
    }
    case expectAuthenticate:
      expect = expectConverse;
      // The daemon may send its first prompts before the reply to
      // "authenticator.authenticate" has been taken: such a request is the
      // conversation's first round, not to be lost.
      if (m.Reply) return std::nullopt;
      [[fallthrough]];
    case expectConverse: {
      if (m.Reply) return std::nullopt;
      std::optional<Message> send;
      if (Converse(m, send)) return send;
      Because("expected an authenticator.converse request with a list of items from the daemon");
      break;
    }
    case expectCertificate:
      Finish();
      return std::nullopt;
  }
  Failed();
  return std::nullopt;
}

bool pamCredentialsAuth::Converse(const Message& m, std::optional<Message>& send) {
  const auto record = api::FindRequestRecord(m.Contents);
  const std::string* name = record.Name();
  if (name == nullptr || *name != api::kConverseRequest) return false;
  const Dict* params = record.Parameters();
  const Value* items_value = params ? Entry(*params, "items") : nullptr;
  const Array* items = items_value ? items_value->If<Array>() : nullptr;
  if (items == nullptr) return false;
  if (items->empty()) {
    Finish();
    return true;
  }
  if (rounds_ >= kMaxConverseRounds) return false;
  ++rounds_;
  Array answers;
  std::size_t kept = 0;
  // Wiped if the round fails on the way: its answers are never sent.
  struct WipeUnsent {
    Array* answers;
    ~WipeUnsent() {
      if (answers == nullptr) return;
      for (Value& a : *answers) {
        if (Dict* d = a.If<Dict>()) {
          for (auto& [key, text] : *d) {
            if (std::string* t = text.If<std::string>()) Wipe(*t);
          }
        }
      }
    }
  } wipe_unsent{&answers};
  for (const Value& v : *items) {
    const Dict* item = v.If<Dict>();
    const Value* type_value = item ? Entry(*item, "type") : nullptr;
    const std::uint64_t* type = type_value ? type_value->If<std::uint64_t>() : nullptr;
    if (type == nullptr) return false;
    const Value* message = Entry(*item, "message");
    if (*type == api::kConversePrompt) {
      auto answer = Answer(*item);
      if (!answer) {
        if (!prompter_ || answer.error().Is(ErrNoTerminal)) {
          Because("no terminal to ask at, and no credentials: give them in the URL, a netrc file, or run from a "
                  "terminal");
        } else if (answer.error().Is(ErrEndOfInput)) {
          Because("the input ended at a prompt: give the credentials in the URL or a netrc file, or answer at a "
                  "terminal");
        } else if (!answer.error().Is(ErrMalformedAuthReply)) {
          Because("no answer at the prompt: " + answer.error().message());
        }
        return false;
      }
      if (answer->has_value()) {
        kept += AnswerCost(**answer);
        if (kept > kMaxRoundAnswerBytes) {
          Wipe(**answer);
          return false;
        }
        Dict entry;
        entry.emplace("message", Value::Text(std::move(**answer)));
        answers.push_back(Value::FromDict(std::move(entry)));
      }
    } else if (*type == api::kConverseInformation) {
      const std::string text = message ? plist::Plain(*message) : "";
      if (!text.empty() && !Show(text, "\n")) return false;
    } else if (*type == api::kConverseError) {
      const std::string text = message ? plist::Plain(*message) : "";
      if (message) (void)Show(text, "\n");
      Because("the daemon refused the answers: \"" + VisibleText(text.substr(0, 256)) +
              "\"; check the user name and password");
      return false;
    }
  }
  wipe_unsent.answers = nullptr;
  send = ConverseAnswers(std::move(answers));
  return true;
}

Result<std::optional<std::string>> pamCredentialsAuth::Answer(const Dict& item) {
  const Value* message = Entry(item, "message");
  if (autofill) {
    const std::string* text = message ? message->If<std::string>() : nullptr;
    if (text == nullptr) return Fail(ErrMalformedAuthReply);
    const std::string prompt = ascii::ToLower(*text);
    if (prompt.find("username") != std::string::npos || prompt.find("login") != std::string::npos) {
      return std::optional<std::string>(AnswerBuffer(username));
    }
    if (prompt.find("password") != std::string::npos) return std::optional<std::string>(AnswerBuffer(password));
    return std::optional<std::string>();
  }
  const std::string text = message ? plist::Plain(*message) : "";
  shown_ += text.size();
  if (shown_ > kMaxShownBytes) return Fail(ErrMalformedAuthReply);
  const std::string prompt = VisibleLines(text, kItemIndent);
  const Value* echo_value = Entry(item, "echo");
  const bool* echo_flag = echo_value ? echo_value->If<bool>() : nullptr;
  const bool echo = echo_flag ? *echo_flag : true;
  if (!prompter_) return Fail("no terminal to prompt at");
  // A failed read ends the prompt's line, so that what is written next (the
  // run's last log line, say) starts on a line of its own.
  if (echo) {
    auto line = prompter_->ReadLine(prompt);
    if (!line) {
      prompter_->Show("\n");
      return Fail(line.error());
    }
    return std::optional<std::string>(std::move(*line));
  }
  // The line end typed is not echoed, so it is shown here.
  auto line = prompter_->ReadSecret(prompt);
  prompter_->Show("\n");
  if (!line) return Fail(line.error());
  return std::optional<std::string>(std::move(*line));
}

void SetWaits(Waits waits) {
  reply_ms = waits.reply.count();
  after_answers_ms = waits.after_answers.count();
}

Waits CurrentWaits() {
  return Waits{std::chrono::milliseconds(reply_ms.load()), std::chrono::milliseconds(after_answers_ms.load())};
}

Result<void> Authenticate(Client& client, std::shared_ptr<Auth> a) {
  Auth& exchange = *a;
  auto [first, complete] = exchange.Start(client);
  if (!first) return {};

  // The wait for the daemon: the request last sent, whether it carried a
  // round's answers with no daemon request since, and when the wait ends.
  using Clock = std::chrono::steady_clock;
  const Waits waits = CurrentWaits();
  std::string waiting_after;
  bool after_answers = false;
  std::chrono::milliseconds limit = waits.reply;
  Clock::time_point deadline;
  auto wait_from_now = [&] {
    limit = after_answers ? waits.after_answers : waits.reply;
    deadline = Clock::now() + limit;
  };

  // The exchange's replies; closed on the way out, so that a late reply
  // (to the last answers, say) is dropped instead of waiting for a taker.
  ReplyQueue replies = NewReplyQueue();
  // The IDs registered for the exchange's replies and not yet answered, at
  // most kAwaited: a daemon that never answers the answers of its rounds
  // would otherwise grow the registry by one entry a round. The oldest is
  // forgotten (its late reply is then a stray); the daemon answers in order,
  // so what it still answers is the reply to one of the last two requests
  // (the reply to "authenticator.authenticate" may come after the first
  // round's answers). Forgotten on the way out too.
  constexpr std::size_t kAwaited = 2;
  std::deque<std::int64_t> awaited;
  auto forget = [&](std::int64_t id) { client.Forget(id, replies); };
  struct CloseOnReturn {
    ReplyQueue& q;
    std::deque<std::int64_t>& awaited;
    decltype(forget)& forget_id;
    ~CloseOnReturn() {
      q->Close();
      for (std::int64_t id : awaited) forget_id(id);
    }
  } close_replies{replies, awaited, forget};

  auto send = [&](Message m) -> Result<void> {
    const bool is_reply = m.Reply;
    if (!is_reply) {
      const std::string* name = api::FindRequestRecord(m.Contents).Name();
      waiting_after = name ? *name : "a request";
      after_answers = name != nullptr && *name == api::kConverseRequest;
    }
    auto sent = client.SendMessage(std::move(m), is_reply ? nullptr : replies);
    if (!sent) {
      client.Abort(sent.error());
      return Fail(sent.error());
    }
    if (!is_reply) {
      awaited.push_back(*sent);
      if (awaited.size() > kAwaited) {
        forget(awaited.front());
        awaited.pop_front();
      }
    }
    wait_from_now();
    return {};
  };
  if (auto s = send(std::move(*first)); !s) return s;

  for (;;) {
    // The completion comes first: when Next has just ended the exchange, no
    // further message reaches it. A reply comes before a daemon request, so
    // that the reply to a request is seen before the requests the daemon
    // sent after it.
    queue::Recv<kv::Error> done(*complete);
    queue::Recv<kv::Error> failure(client.Error());
    queue::Recv<kv::Error> failed(client.FirstFailure());
    queue::Recv<Message> reply(*replies);
    queue::Recv<Message> request(client.request());
    auto which =
        client.AwaitReply(queue::Deadline::At(deadline), replies, reply, done, failure, failed, reply, request);
    if (!which) {
      if (which.error() == queue::DeadlineExceeded()) {
        return Fail("the daemon sent nothing for " + LimitText(limit) + " after " + waiting_after);
      }
      return Fail(which.error());
    }
    std::optional<Message> next;
    switch (*which) {
      case 0:
        if (done.value) return Fail(*done.value);
        client.MarkAuthenticated();
        return {};
      case 1:
        if (failure.value) return Fail(*failure.value);
        return Fail(ErrClosedConnection);
      case 2:
        if (failed.value) return Fail(*failed.value);
        return Fail(ErrClosedConnection);
      case 3:
        if (!reply.value) return Fail(ErrClosedConnection);
        next = exchange.Next(*reply.value);
        break;
      default:
        if (!request.value) return Fail(ErrClosedConnection);
        after_answers = false;
        next = exchange.Next(*request.value);
        break;
    }
    if (next) {
      if (auto s = send(std::move(*next)); !s) return s;
    } else {
      wait_from_now();
    }
  }
}

}  // namespace kv::auth
