// Authentication on demand: where the user name and password of the PAM
// conversation come from (the connection URL, a netrc file, or the user at
// the terminal), and the exchange run on the client.
#ifndef KV_KVCTL_AUTHENTICATE_H_
#define KV_KVCTL_AUTHENTICATE_H_

#include "base/error.h"
#include "kvctl/connection_url.h"
#include "kvctl/options.h"
#include "auth/auth.h"
#include "kvctl/terminal_prompter.h"
#include "net/client/client.h"

namespace kv::kvctl {

// Runs one authentication exchange on the client. The credentials are, by
// priority: a netrc entry for the URL's host part (-netrc; the file is read
// anew at each call), the URL's user name and password, none (the prompts
// go to the terminal). An error's text is the whole message with which the
// run stops: "invalid netrc file at %q: %s" or "authentication failed: %s".
// Passwords are never logged. A netrc entry's password is taken only from a
// file that is the user's alone (netrc::FindPrivate). From its start the
// process is kept out of core dumps (base/secret.h).
// Once the exchange has succeeded no step needs the URL's password again
// (a run authenticates once at most): it is wiped from url.
[[nodiscard]] Result<void> authenticateClient(const Options& options, ConnectionURL& url, net::Client& client,
                                              Terminal terminal = {});

}  // namespace kv::kvctl

#endif  // KV_KVCTL_AUTHENTICATE_H_
