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
#ifndef KV_KVD_SIM_AUTH_H_
#define KV_KVD_SIM_AUTH_H_

#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "net/kv/tls_stream.h"
#include "plist/value.h"
#include "queue/queue.h"
#include "ssl/openssl_ptr.h"

namespace kv::kvdsim {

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
};

// Parses a comma-separated list; "none" and the empty text are the empty
// list.
std::vector<std::string> SplitList(const std::string& text);

// Loads a file of PEM certificates into a store for the certificate method.
// Fails with the file's read error or "no certificate in <path>".
[[nodiscard]] Result<ssl::X509StorePtr> LoadTrustStore(const std::string& path);

// Whether the request needs an authenticated connection.
bool IsProtected(const AuthOptions& options, const std::string& request);

// One connection's authentication state. Handle and StartConversation run
// on the connection's reading thread; authenticated and ScriptedAnswers are
// safe from any thread; the conversation calls `send` and `log` from a
// thread of its own, which the destructor waits for. The options and the
// trust store (null for none) are borrowed and must outlive it.
class SessionAuth {
 public:
  // Sends a request of the daemon's own to the client; false when the
  // connection has failed. Called from the conversation thread.
  using SendRequest = std::function<bool(plist::Value contents)>;
  using LogLine = std::function<void(const std::string&)>;

  SessionAuth(const AuthOptions& options, X509_STORE* trust, SendRequest send, LogLine log, bool verbose);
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

  // The answers received in scripted conversations, one array per round.
  plist::Array ScriptedAnswers() KV_EXCLUDES(scripted_mu_);

 private:
  void RunPAM();
  void RunScript() KV_EXCLUDES(scripted_mu_);
  // Waits for the client's answers to a round; none when the connection
  // ends first.
  std::optional<plist::Array> AwaitAnswers();

  const AuthOptions& options_;
  X509_STORE* trust_;
  SendRequest send_;
  LogLine log_;
  const bool verbose_;
  std::atomic<bool> authenticated_{false};
  queue::Queue<plist::Array> answers_{1};
  std::thread conversation_;
  Mutex scripted_mu_;
  plist::Array scripted_answers_ KV_GUARDED_BY(scripted_mu_);
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_AUTH_H_
