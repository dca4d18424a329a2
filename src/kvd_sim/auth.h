// kvd-sim's authentication options: which requests need an authenticated
// connection (protection.h), the methods offered, the trust file of the
// certificate method (trust.h) and the PAM or scripted conversation
// (conversation.h). One connection's state is SessionAuth
// (session_auth.h).
#ifndef KV_KVD_SIM_AUTH_H_
#define KV_KVD_SIM_AUTH_H_

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "plist/value.h"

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
  // How long the client may take to answer a round of the conversation,
  // and how long a connection whose conversation ended without success may
  // stay silent; past either the connection is closed.
  std::chrono::milliseconds round_time_limit = std::chrono::seconds(60);
  std::chrono::milliseconds idle_time_limit = std::chrono::seconds(60);
  // How long a failed PAM check waits before the client hears of it, for
  // a peer's first failure (failure_delays.h: later ones wait longer).
  std::chrono::milliseconds failure_delay = std::chrono::seconds(2);
};

// Parses a comma-separated list; "none" and the empty text are the empty
// list.
std::vector<std::string> SplitList(const std::string& text);

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_AUTH_H_
