/*
 * Decides how one connection proves who its client is. Handle picks the answer by request name; an
 * authentication token then leads either to a check of the TLS peer's certificate, settled before
 * the reply, or to a conversation that is only announced here. The caller writes the reply first
 * and then begins the conversation through StartConversation.
 */
#include "kvd_sim/session_auth.h"

#include <algorithm>
#include <vector>

#include "api/conversation.h"
#include "api/reply.h"
#include "kvd_sim/trust.h"

namespace kv::kvdsim {

using plist::Array;
using plist::Dict;
using plist::Value;

// log is copied into log_ before it is moved into conversation_: members are initialized in
// declaration order, so declaring conversation_ ahead of log_ would leave log_ copying a
// moved-from function.
SessionAuth::SessionAuth(const AuthOptions& options, X509_STORE* trust, Conversation::SendRequest send,
                         Conversation::LogLine log, Conversation::EndConnection end, bool verbose,
                         Conversation::FailureDelay failure_delay)
    : options_(options),
      trust_(trust),
      log_(log),
      verbose_(verbose),
      conversation_(options, std::move(send), std::move(log), std::move(end), verbose, std::move(failure_delay)) {}

bool SessionAuth::Offers(const std::string& method) const {
  return std::find(options_.methods.begin(), options_.methods.end(), method) != options_.methods.end();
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
    // A missing token and one of another type both end up null and get the same refusal.
    const std::string* token = t == parameters.end() ? nullptr : t->second.If<std::string>();
    if (token == nullptr) return api::StatusReply(api::InvalidParameter, "token must be text");
    return Authenticate(*token, conn, start);
  }
  if (name == api::kConverseRequest) return conversation_.Answer(parameters);
  return api::StatusReply(api::UnknownElement, name);
}

Value SessionAuth::Authenticate(const std::string& token, const net::TLSStream& conn, bool* start) {
  // A token that is offered but has no branch here, such as "other", falls through to the same
  // refusal as one not offered.
  if (token == "certificate" && Offers("certificate")) return ByCertificate(conn);
  if (token == "PAM" && Offers("PAM")) {
    if (conversation_.started()) return api::StatusReply(api::InvalidParameter, "a conversation has already run");
    *start = true;
    return api::DoneReply();
  }
  return api::StatusReply(api::InvalidParameter, "method not offered: " + token);
}

Value SessionAuth::ByCertificate(const net::TLSStream& conn) {
  ssl::X509Ptr peer = conn.PeerCertificate();
  if (!peer) return api::StatusReply(api::AuthenticationRequired, "no client certificate");
  std::vector<ssl::X509Ptr> chain = conn.PeerChain();
  // Borrowed pointers: chain owns the certificates and must stay alive until the verification is
  // over.
  std::vector<X509*> sent;
  for (const ssl::X509Ptr& c : chain) sent.push_back(c.get());
  if (auto trusted = VerifyClientCertificate(trust_, peer.get(), sent); !trusted) {
    if (verbose_) log_("client certificate not trusted: " + trusted.error().message());
    return api::StatusReply(api::AuthenticationRequired, "client certificate not trusted");
  }
  // Set only once the certificate has been verified and not cleared again, so a later refused
  // request leaves the connection authenticated.
  by_certificate_ = true;
  if (verbose_) log_("authenticated by certificate");
  return api::DoneReply();
}

}  // namespace kv::kvdsim
