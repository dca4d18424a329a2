// RequestHandler: one connection's requests, taken in this order:
// authenticator.* to the connection's authentication (session_auth.h); a protected
// request refused with -500 ("Authentication Required") until the connection
// has authenticated; sim.* to the test requests (sim_requests.h); anything
// else to the vocabulary shared by all connections (vocabulary.h). Contents
// that are not a request are answered -401.
#ifndef KV_KVD_SIM_REQUEST_HANDLER_H_
#define KV_KVD_SIM_REQUEST_HANDLER_H_

#include <openssl/x509.h>

#include "kvd_sim/auth.h"
#include "kvd_sim/handler.h"
#include "kvd_sim/session.h"
#include "kvd_sim/session_auth.h"
#include "kvd_sim/sim_requests.h"
#include "kvd_sim/vocabulary.h"

namespace kv::kvdsim {

// Handle runs on the session's reading thread; the authentication
// conversation it may start writes through the session, and may close its
// connection (which must then not block, Server::Options), from a thread of
// its own, which the destructor waits for. The session, the vocabulary, the
// options and the trust store (null for none) are borrowed and must outlive
// the handler; so must the stop descriptor (sim_requests.h).
class RequestHandler : public Handler {
 public:
  // `failure_delay` as Conversation takes it.
  RequestHandler(Session& session, Vocabulary& vocabulary, const AuthOptions& auth, X509_STORE* trust, int stop_fd,
                 Conversation::FailureDelay failure_delay = {});

  bool Handle(const net::Message& request) override;
  // Answers -405 (Invalid Parameter) with the reason.
  bool Refuse(std::int64_t id, const std::string& name, const std::string& reason) override;
  bool authenticated() const override { return auth_.authenticated(); }
  IdleWatch idle_watch() const override;

 private:
  Session& session_;
  Vocabulary& vocabulary_;
  const AuthOptions& auth_options_;
  // Before the test requests, which read its scripted answers: a
  // conversation still running ends (at destruction) after them.
  SessionAuth auth_;
  bool conversed_ = false;  // whether a conversation was started
  SimRequests sim_;
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_REQUEST_HANDLER_H_
