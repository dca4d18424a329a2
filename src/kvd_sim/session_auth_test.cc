/*
 * Runs a daemon and connects clients over its socket to check which authentication requests
 * succeed, which status and reason the others get, and whether a protected request passes
 * afterwards. store.keys serves as the probe: the fixture protects every request, so its status
 * tells whether the connection counts as authenticated. A certificate issued by root_ stands for a
 * trusted client.
 */
#include "kvd_sim/session_auth.h"

#include <gtest/gtest.h>

#include <string>

#include "api/status.h"
#include "net/client/client.h"
#include "testing/identity.h"
#include "testing/kvd_sim_fixture.h"

namespace kv::kvdsim {
namespace {

using plist::Array;
using plist::Dict;
using plist::Value;

class SessionAuthTest : public kv::testing::KvdSimTest {
 protected:
  // A daemon offering the methods given, that trusts the root, asks for a
  // client certificate and protects every request.
  std::unique_ptr<Daemon> StartAuthDaemon(std::vector<std::string> methods) {
    EXPECT_TRUE(dir_.Put("trust.pem", testing::CertificatePEM(root_.certificate.get())));
    // Requested, not demanded: the case of a client without a certificate needs the handshake to
    // succeed anyway.
    Options o{.client_certificate = net::ClientCertificateMode::kRequest};
    o.auth.methods = std::move(methods);
    o.auth.protect = {"all"};
    o.auth.trust_file = dir_.Path("trust.pem");
    o.auth.script = Value::FromArray({Value::FromArray({Value::FromDict(
        {{"type", Value::UInt64(1)}, {"message", Value::Text("Password:")}})})});
    return StartDaemon(o);
  }

  static Dict Token(const std::string& token) { return Dict{{"token", Value::Text(token)}}; }

  static Value Failed(api::Status s) { return Value::Int64(s.value); }

  // The reason inside the reply's detail, or an empty Value when either is missing or detail is no
  // dictionary, so that an unexpected reply fails the comparison instead of being dereferenced.
  static Value ReasonOf(const Dict& reply) {
    auto d = reply.find("detail");
    if (d == reply.end() || !d->second.Is<Dict>()) return Value();
    auto r = d->second.If<Dict>()->find("reason");
    return r == d->second.If<Dict>()->end() ? Value() : r->second;
  }

  // Built anew for each test, as gtest makes one fixture object per test; the daemon trusts it,
  // and it issues the trusted client's identity.
  const testing::Identity root_ = testing::NewIdentity("root CA", nullptr, {.ca = true});
};

TEST_F(SessionAuthTest, AnswersTheRequestsOfAuthentication) {
  auto daemon = StartAuthDaemon({"PAM", "certificate", "other"});
  auto client = Connect(daemon->socket_path());
  EXPECT_EQ(Ask(*client, "authenticator.methods").at("response"),
            Value::FromArray({Value::Text("PAM"), Value::Text("certificate"), Value::Text("other")}));
  struct Case {
    const char* name;
    const char* request;
    Dict parameters;
    Value status;
    std::string reason;
  };
  // Order matters, as the cases share one connection: store.keys is tried before any method
  // succeeds, and the second conversation is refused only because the case before it started one.
  const Case kCases[] = {
      {"no token", "authenticator.authenticate", {}, Failed(api::InvalidParameter), "token must be text"},
      {"a token not text", "authenticator.authenticate", Dict{{"token", Value::UInt64(1)}},
       Failed(api::InvalidParameter), "token must be text"},
      {"offered but unknown", "authenticator.authenticate", Token("other"), Failed(api::InvalidParameter),
       "method not offered: other"},
      {"not offered", "authenticator.authenticate", Token("password"), Failed(api::InvalidParameter),
       "method not offered: password"},
      {"certificate without one", "authenticator.authenticate", Token("certificate"),
       Failed(api::AuthenticationRequired), "no client certificate"},
      {"an unknown request", "authenticator.forget", {}, Failed(api::UnknownElement), "authenticator.forget"},
      {"still protected", "store.keys", {}, Failed(api::AuthenticationRequired), "Authentication Required"},
      {"the conversation", "authenticator.authenticate", Token("PAM"), Value::UInt64(0), ""},
      {"a second conversation", "authenticator.authenticate", Token("PAM"), Failed(api::InvalidParameter),
       "a conversation has already run"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Dict reply = Ask(*client, c.request, c.parameters);
    EXPECT_EQ(StatusOf(reply), c.status);
    // An empty reason marks a case whose reply is expected to succeed, so only its status is
    // compared.
    if (!c.reason.empty()) {
      EXPECT_EQ(ReasonOf(reply), Value::Text(c.reason));
    }
  }
}

TEST_F(SessionAuthTest, MethodsNotOfferedAreRefused) {
  auto daemon = StartAuthDaemon({"other"});
  // This identity would pass the certificate check, as its like does in the next test, so the
  // refusal can only come from the list of methods.
  const testing::Identity id = testing::NewIdentity("client", &root_, {.purposes = {"clientAuth"}});
  auto client = Connect(daemon->socket_path(), Presenting(id));
  for (const char* token : {"PAM", "certificate"}) {
    SCOPED_TRACE(token);
    const Dict reply = Ask(*client, "authenticator.authenticate", Token(token));
    EXPECT_EQ(StatusOf(reply), Failed(api::InvalidParameter));
    EXPECT_EQ(ReasonOf(reply), Value::Text(std::string("method not offered: ") + token));
  }
  // Refused attempts must leave the connection unauthenticated.
  EXPECT_EQ(StatusOf(Ask(*client, "store.keys")), Failed(api::AuthenticationRequired));
}

TEST_F(SessionAuthTest, TheCertificateMethodLetsInWhatTheStoreTrusts) {
  auto daemon = StartAuthDaemon({"certificate"});
  const testing::Identity trusted = testing::NewIdentity("client", &root_, {.purposes = {"clientAuth"}});
  // Same purpose as the trusted identity but no issuer, so what differs is the tie to the root in
  // the trust file.
  const testing::Identity stranger = testing::NewIdentity("stranger", nullptr, {.purposes = {"clientAuth"}});
  struct Case {
    const char* name;
    const testing::Identity* identity;
    Value status;
    std::string reason;
    Value then;  // the status of a protected request after it
  };
  const Case kCases[] = {
      {"trusted", &trusted, Value::UInt64(0), "", Value::UInt64(0)},
      {"not trusted", &stranger, Failed(api::AuthenticationRequired), "client certificate not trusted",
       Failed(api::AuthenticationRequired)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new connection for each case, because authentication sticks to a connection: on a shared
    // one the stranger's store.keys would succeed after the trusted client's.
    auto client = Connect(daemon->socket_path(), Presenting(*c.identity));
    const Dict reply = Ask(*client, "authenticator.authenticate", Token("certificate"));
    EXPECT_EQ(StatusOf(reply), c.status);
    if (!c.reason.empty()) {
      EXPECT_EQ(ReasonOf(reply), Value::Text(c.reason));
    }
    EXPECT_EQ(StatusOf(Ask(*client, "store.keys")), c.then);
  }
}

}  // namespace
}  // namespace kv::kvdsim
