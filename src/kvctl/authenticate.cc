#include "kvctl/authenticate.h"

#include <memory>
#include <utility>

#include "base/logger.h"
#include "net/client/dial.h"
#include "base/secret.h"
#include "netrc/netrc.h"
#include "plist/value.h"

namespace kv::kvctl {

Result<void> authenticateClient(const Options& options, ConnectionURL& url, net::Client& client,
                                Terminal terminal) {
  // From here on the process holds a password, read from a file or typed.
  KeepOutOfCoreDumps();
  // The daemon as the user named it: its host, or its socket.
  const std::string daemon = !url.host.empty() ? url.host : !url.path.empty() ? url.path : net::kDefaultSocket;
  auto prompter = std::make_shared<TerminalPrompter>(terminal, "kvd at " + daemon);
  std::shared_ptr<auth::pamCredentialsAuth> auth = auth::NewPAMAuth(prompter);
  if (url.has_password) {
    log::Print("using authentication from url; see RFC 2396 why this is not recommended. use -netrc");
    // Moved, not copied: the parsed URL keeps the password in a heap buffer
    // of its own, which goes with it; a run authenticates once.
    auth = auth::NewPAMCredentialsAuth(url.user, std::move(url.password), prompter);
    Wipe(url.password);
  }
  if (!options.netrc.empty()) {
    auto file = netrc::ParseFile(options.netrc);
    if (!file) {
      return Fail("invalid netrc file at " + plist::Quote(options.netrc) + ": " + file.error().message());
    }
    // The host part as written in the URL: with its port, its letter case
    // and any final dot; empty for a socket path.
    log::Print("searching netrc for machine:", url.host);
    auto entry = netrc::FindPrivate(*file, url.host, options.netrc);
    if (!entry) return Fail("invalid netrc file at " + plist::Quote(options.netrc) + ": " + entry.error().message());
    if (*entry != nullptr) {
      log::Print("using credentials from netrc file:", options.netrc);
      // Moved, not copied: the file's copy goes with it, wiped.
      auth = auth::NewPAMCredentialsAuth(std::move((*entry)->login), std::move((*entry)->password), prompter);
    } else {
      log::Print("netrc empty for machine:", url.host);
    }
  }
  if (auto done = auth::Authenticate(client, std::move(auth)); !done) return Fail(Wrap("authentication failed: ", done.error()));
  Wipe(url.password);
  return {};
}

}  // namespace kv::kvctl
