#include "kvd_sim/auth.h"

#include <security/pam_appl.h>
#include <string.h>

#include <openssl/err.h>

#include <cstdlib>
#include <cstring>

#include "api/conversation.h"
#include "api/reply.h"
#include "base/file.h"
#include "ssl/pem.h"

namespace kv::kvdsim {
namespace {

using plist::Array;
using plist::Dict;
using plist::Value;

Value ErrorItem(const std::string& message) {
  return Value::FromDict({{"type", Value::UInt64(api::kConverseError)}, {"message", Value::Text(message)}});
}

bool Offers(const AuthOptions& o, const std::string& method) {
  for (const std::string& m : o.methods) {
    if (m == method) return true;
  }
  return false;
}

void WipeAnswers(Array& answers) {
  for (Value& a : answers) {
    if (Dict* d = a.If<Dict>()) {
      for (auto& [k, v] : *d) {
        if (std::string* s = v.If<std::string>()) ::explicit_bzero(s->data(), s->size());
      }
    }
  }
  answers.clear();
}

// The PAM conversation: one converse round per call.
int Converse(int n, const struct pam_message** messages, struct pam_response** responses, void* data) {
  auto* relay = static_cast<std::function<int(int, const pam_message**, pam_response**)>*>(data);
  return (*relay)(n, messages, responses);
}

}  // namespace

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  if (text.empty() || text == "none") return out;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) out.push_back(part);
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

Result<ssl::X509StorePtr> LoadTrustStore(const std::string& path) {
  auto pem = ReadFile(path);
  if (!pem) return Fail(pem.error());
  std::vector<ssl::X509Ptr> certificates = ssl::ReadCertificates(*pem);
  if (certificates.empty()) return Fail("no certificate in " + path);
  ssl::X509StorePtr store(X509_STORE_new());
  for (const ssl::X509Ptr& c : certificates) X509_STORE_add_cert(store.get(), c.get());
  return store;
}

bool IsProtected(const AuthOptions& options, const std::string& request) {
  if (request.starts_with("authenticator.")) return false;
  for (const std::string& p : options.protect) {
    if (p == "all") {
      if (!request.starts_with("build.") && !request.starts_with("sim.")) return true;
    } else if (p.ends_with(".*")) {
      if (request.starts_with(p.substr(0, p.size() - 1))) return true;
    } else if (p == request) {
      return true;
    }
  }
  return false;
}

SessionAuth::SessionAuth(const AuthOptions& options, X509_STORE* trust, SendRequest send, LogLine log, bool verbose)
    : options_(options), trust_(trust), send_(std::move(send)), log_(std::move(log)), verbose_(verbose) {}

SessionAuth::~SessionAuth() {
  answers_.Close();
  if (conversation_.joinable()) conversation_.join();
  while (auto left = answers_.TryTake()) WipeAnswers(*left);
}

Value SessionAuth::Handle(const std::string& name, const Dict& parameters, const net::TLSStream& conn, bool* start) {
  *start = false;
  if (name == "authenticator.methods") {
    Array methods;
    for (const std::string& m : options_.methods) methods.push_back(Value::Text(m));
    return api::SuccessReply(Value::FromArray(std::move(methods)));
  }
  if (name == "authenticator.authenticate") {
    auto t = parameters.find("token");
    const std::string* token = t == parameters.end() ? nullptr : t->second.If<std::string>();
    if (token == nullptr) return api::StatusReply(api::InvalidParameter, "token must be text");
    if (*token == "certificate" && Offers(options_, "certificate")) {
      ssl::X509Ptr peer = conn.PeerCertificate();
      if (!peer) return api::StatusReply(api::AuthenticationRequired, "no client certificate");
      bool trusted = false;
      if (trust_ != nullptr) {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        if (X509_STORE_CTX_init(ctx, trust_, peer.get(), nullptr) == 1) trusted = X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
        ERR_clear_error();
      }
      if (!trusted) return api::StatusReply(api::AuthenticationRequired, "client certificate not trusted");
      authenticated_ = true;
      if (verbose_) log_("authenticated by certificate");
      return api::DoneReply();
    }
    if (*token == "PAM" && Offers(options_, "PAM")) {
      if (conversation_.joinable()) return api::StatusReply(api::InvalidParameter, "a conversation has already run");
      *start = true;
      return api::DoneReply();
    }
    return api::StatusReply(api::InvalidParameter, "method not offered: " + *token);
  }
  if (name == api::kConverseRequest) {
    auto it = parameters.find("items");
    const Array* items = it == parameters.end() ? nullptr : it->second.If<Array>();
    if (items == nullptr) return api::StatusReply(api::InvalidParameter, "items must be a list");
    Array answers = *items;
    if (!answers_.TryPut(answers)) {
      WipeAnswers(answers);
      return api::StatusReply(api::InvalidParameter, "no conversation is waiting for answers");
    }
    return api::DoneReply();
  }
  return api::StatusReply(api::UnknownElement, name);
}

void SessionAuth::StartConversation() {
  conversation_ = std::thread([this] {
    if (options_.script) {
      RunScript();
    } else {
      RunPAM();
    }
  });
}

std::optional<Array> SessionAuth::AwaitAnswers() { return answers_.Take(); }

Array SessionAuth::ScriptedAnswers() {
  MutexLock lock(scripted_mu_);
  return scripted_answers_;
}

void SessionAuth::RunScript() {
  const Array* rounds = options_.script->If<Array>();
  if (rounds == nullptr) return;
  for (const Value& round : *rounds) {
    if (const Dict* d = round.If<Dict>()) {
      auto c = d->find("contents");
      if (!send_(c == d->end() ? Value() : c->second)) return;
      continue;
    }
    const Array* items = round.If<Array>();
    if (items == nullptr) continue;
    if (items->empty()) {
      // Marked first: the client sends its next request as soon as it reads
      // this round.
      authenticated_ = true;
      if (verbose_) log_("authenticated by the scripted conversation");
      (void)send_(api::ConverseRequest({}));
      return;
    }
    if (!send_(api::ConverseRequest(*items))) return;
    auto answers = AwaitAnswers();
    if (!answers) return;
    MutexLock lock(scripted_mu_);
    scripted_answers_.push_back(Value::FromArray(std::move(*answers)));
  }
}

void SessionAuth::RunPAM() {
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
    if (!send_(api::ConverseRequest(std::move(items)))) {
      ended = true;
      return PAM_CONV_ERR;
    }
    auto answers = AwaitAnswers();
    if (!answers) {
      ended = true;
      return PAM_CONV_ERR;
    }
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
      if (next >= answers->size()) break;
      const Dict* a = (*answers)[next++].If<Dict>();
      auto it = a ? a->find("message") : Dict::const_iterator();
      const std::string* text = a && it != a->end() ? it->second.If<std::string>() : nullptr;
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
  if (rc == PAM_SUCCESS) rc = ::pam_acct_mgmt(h, 0);
  const std::string reason = ::pam_strerror(h, rc);
  ::pam_end(h, rc);
  if (ended) return;
  if (rc == PAM_SUCCESS) {
    authenticated_ = true;
    if (verbose_) log_("authenticated by PAM");
    (void)send_(api::ConverseRequest({}));
  } else {
    if (verbose_) log_("PAM authentication failed: " + reason);
    (void)send_(api::ConverseRequest({ErrorItem(reason)}));
  }
}

}  // namespace kv::kvdsim
