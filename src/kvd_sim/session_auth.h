// SessionAuth: one connection's authentication. It answers the client's
// "authenticator.*" requests: "authenticator.methods" with the methods
// offered, "authenticator.authenticate" by the certificate method (trust.h)
// or by starting the conversation (conversation.h), and
// "authenticator.converse" with the conversation's take of the answers.
#ifndef KV_KVD_SIM_SESSION_AUTH_H_
#define KV_KVD_SIM_SESSION_AUTH_H_

#include <openssl/x509.h>

#include <atomic>
#include <string>

#include "kvd_sim/auth.h"
#include "kvd_sim/conversation.h"
#include "net/tls/tls_stream.h"
#include "plist/value.h"

namespace kv::kvdsim {

// Handle, Heard and StartConversation run on the connection's reading
// thread; authenticated and ScriptedAnswers are safe from any thread; the
// conversation calls `send`, `log` and `end` from a thread of its own,
// which the destructor waits for. The options and the trust store (null for
// none) are borrowed and must outlive it.
class SessionAuth {
 public:
  SessionAuth(const AuthOptions& options, X509_STORE* trust, Conversation::SendRequest send,
              Conversation::LogLine log, Conversation::EndConnection end, bool verbose,
              Conversation::FailureDelay failure_delay = {});

  bool authenticated() const { return by_certificate_.load() || conversation_.authenticated(); }

  // Answers an "authenticator.*" request of the client with the contents of
  // the reply. `start` is set to a conversation to start once the reply has
  // been written.
  plist::Value Handle(const std::string& name, const plist::Dict& parameters, const net::TLSStream& conn,
                      bool* start);
  // Starts the conversation announced by Handle.
  void StartConversation() { conversation_.Start(); }
  // Notes that the client sent a request (Conversation::Heard).
  void Heard() { conversation_.Heard(); }

  // The answers received in scripted conversations, one array per round.
  plist::Array ScriptedAnswers() { return conversation_.ScriptedAnswers(); }

 private:
  plist::Value Authenticate(const std::string& token, const net::TLSStream& conn, bool* start);
  plist::Value ByCertificate(const net::TLSStream& conn);
  bool Offers(const std::string& method) const;

  const AuthOptions& options_;
  X509_STORE* const trust_;
  const Conversation::LogLine log_;
  const bool verbose_;
  std::atomic<bool> by_certificate_{false};
  Conversation conversation_;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_SESSION_AUTH_H_
