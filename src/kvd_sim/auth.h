// kvd-sim's side of authentication: which requests need an authenticated
// connection, the answer to "authenticator.methods", the certificate method
// and the PAM method.
//
// The PAM method runs a real PAM transaction (pam_authenticate, then
// pam_acct_mgmt) on a thread of its own, off the connection's reader, so
// that a slow or silent client holds up nobody else. Its conversation
// function relays each batch of PAM messages to the client as an
// "authenticator.converse" request and waits for the client's own
// "authenticator.converse" request with the answers. Success ends with a
// converse request whose "items" list is empty, failure with one error item.
//
// A script can stand in for the PAM stack, to produce what a stack will not
// on demand: each round is sent as it is, and the daemon waits for the
// client's answers after each round that holds items.
//
// Against a hostile client: answers are taken only while a round waits for
// them, one request per round, at most kMaxAnswers of them and each at most
// kMaxAnswerBytes long (the request itself is decoded within a small budget,
// session.h); the client has AuthOptions::round_time_limit to answer a
// round, and a connection whose conversation ended without success may then
// stay silent for AuthOptions::idle_time_limit: past either, the connection
// is closed, so that silent clients cannot hold every connection.
//
// The certificate method takes the certificate the client presented in the
// handshake, with the certificates it sent after it as intermediates, and
// lets it in when the certificate, or one that issued it, is in the trust
// file, and the certificate may serve for client authentication (its
// extended key usage, when it has one, names clientAuth).
#ifndef KV_KVD_SIM_AUTH_H_
#define KV_KVD_SIM_AUTH_H_

#include <openssl/x509.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "net/tls/tls_stream.h"
#include "plist/value.h"
#include "ssl/openssl_ptr.h"

namespace kv::kvdsim {

// The answers of one round: how many, and how long each.
inline constexpr std::size_t kMaxAnswers = 32;
inline constexpr std::size_t kMaxAnswerBytes = 4096;

struct AuthOptions {
  // The method names answered to "authenticator.methods", as given ("PAM",
  // "certificate", or anything else for tests).
  std::vector<std::string> methods;
  // Requests answered with -500 until the connection has authenticated: a
  // name, or a prefix ending in ".*"; "all" stands for every request but
  // build.*, sim.* and authenticator.*.
  std::vector<std::string> protect;
  // The PAM service, and the folder its configuration is read from (empty:
  // the system's).
  std::string pam_service = "kvd-sim";
  std::string pam_dir;
  // PEM certificates (CAs or the clients' own) that the certificate method
  // trusts.
  std::string trust_file;
  // Rounds of a scripted conversation instead of PAM: an array whose
  // elements are either an array of items, sent as {"items": ...} (an empty
  // one ends the conversation in success), or a dictionary {"contents": v},
  // sent as the request's whole contents without waiting for an answer.
  std::optional<plist::Value> script;
  // How long the client may take to answer a round of the conversation,
  // and how long a connection whose conversation ended without success may
  // stay silent; past either the connection is closed.
  std::chrono::milliseconds round_time_limit = std::chrono::seconds(60);
  std::chrono::milliseconds idle_time_limit = std::chrono::seconds(60);
};

// Parses a comma-separated list; "none" and the empty text are the empty
// list.
std::vector<std::string> SplitList(const std::string& text);

// Loads a file of PEM certificates into a store for the certificate method.
// Fails with the file's read error or "no certificate in <path>".
[[nodiscard]] Result<ssl::X509StorePtr> LoadTrustStore(const std::string& path);

// Whether the client's certificate may authenticate it: verified for
// client authentication (X509_PURPOSE_SSL_CLIENT) against the store, with
// the certificates the client sent after its own as untrusted intermediates,
// a certificate of the store being trusted whether or not it is a root
// (X509_V_FLAG_PARTIAL_CHAIN). Fails with OpenSSL's reason.
[[nodiscard]] Result<void> VerifyClientCertificate(X509_STORE* trust, X509* certificate,
                                                   const std::vector<X509*>& sent);

// Whether the request needs an authenticated connection.
bool IsProtected(const AuthOptions& options, const std::string& request);

// One connection's authentication state. Handle, Heard and
// StartConversation run on the connection's reading thread; authenticated
// and ScriptedAnswers are safe from any thread; the conversation calls
// `send`, `log` and `end` from a thread of its own, which the destructor
// waits for. The options and the trust store (null for none) are borrowed
// and must outlive it.
class SessionAuth {
 public:
  // Sends a request of the daemon's own to the client; false when the
  // connection has failed. Called from the conversation thread.
  using SendRequest = std::function<bool(plist::Value contents)>;
  using LogLine = std::function<void(const std::string&)>;
  // Closes the connection, which ends the reading thread's wait; called
  // from the conversation thread when the client took too long.
  using EndConnection = std::function<void()>;

  SessionAuth(const AuthOptions& options, X509_STORE* trust, SendRequest send, LogLine log, EndConnection end,
              bool verbose);
  // Ends a conversation in progress (its wait for answers gives up) and
  // waits for its thread.
  ~SessionAuth();

  bool authenticated() const { return authenticated_.load(); }

  // Answers an "authenticator.*" request of the client with the contents of
  // the reply. `start` is set to a conversation to start once the reply has
  // been written.
  plist::Value Handle(const std::string& name, const plist::Dict& parameters, const net::TLSStream& conn,
                      bool* start);
  // Starts the conversation announced by Handle.
  void StartConversation();
  // Notes that the client sent a request, which keeps a connection whose
  // conversation has ended from being closed as idle for a while.
  void Heard() KV_EXCLUDES(mu_);

  // The answers received in scripted conversations, one array per round.
  plist::Array ScriptedAnswers() KV_EXCLUDES(scripted_mu_);

 private:
  plist::Value Answer(const plist::Dict& parameters) KV_EXCLUDES(mu_);
  void RunPAM();
  void RunScript() KV_EXCLUDES(scripted_mu_);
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

  const AuthOptions& options_;
  X509_STORE* trust_;
  SendRequest send_;
  LogLine log_;
  EndConnection end_;
  const bool verbose_;
  std::atomic<bool> authenticated_{false};
  Mutex mu_;
  std::condition_variable_any changed_;  // answers came, or the session ends
  bool round_open_ KV_GUARDED_BY(mu_) = false;
  std::optional<plist::Array> answers_ KV_GUARDED_BY(mu_);
  bool ending_ KV_GUARDED_BY(mu_) = false;
  std::chrono::steady_clock::time_point last_heard_ KV_GUARDED_BY(mu_) = std::chrono::steady_clock::now();
  std::thread conversation_;
  Mutex scripted_mu_;
  plist::Array scripted_answers_ KV_GUARDED_BY(scripted_mu_);
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_AUTH_H_
