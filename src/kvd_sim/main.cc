// kvd-sim: a reference daemon to try kvctl against, and the daemon of the
// end-to-end tests. See daemon.h for what it answers.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"
#include "flags/flags.h"
#include "kvd_sim/daemon.h"
#include "kvd_sim/identity.h"
#include "kvd_sim/ready_file.h"
#include "plist/decode.h"

namespace {

// Printed by -help. The figures are plain text, so a limit changed in the code has to be changed
// here too; the 32 s of a failed check, for instance, are the default 2000 ms times
// FailureDelays::kMaxFactor, 16.
constexpr const char* kAbout = R"(
kvd-sim is a stand-in for the kvd daemon: it speaks the daemon's wire
protocol (framed binary property lists over TLS, with a self-signed
certificate made at first start and kept, see -identity) on a Unix-domain
socket and/or a loopback TCP address, and keeps a small vocabulary in
memory until it stops:

  build.version, build.revision, scheduler.enabled,
  scheduler.setenabled enabled:boolean=..., store.set key=... value=...,
  store.get key=..., store.keys

and requests for tests: sim.reply, sim.contents, sim.delay, sim.withhold,
sim.duplicate, sim.stray, sim.garble, sim.close, sim.observe, sim.request,
sim.peer, sim.id, sim.answers.

With -protect, the requests named answer -500 (Authentication Required)
until the connection has authenticated by a method of -auth-methods: PAM
(a real PAM transaction of -pam-service, its configuration read from
-pam-dir when given) or certificate (a client certificate, asked for with
-client-certificate request, that -trust names or vouches for).

It prints one kvctl -url value per listening address on standard output and
runs until interrupted (SIGINT, SIGTERM or SIGHUP), then removes its socket
and its -ready file.

Limits, and what a client sees at them:
  64 connections at once, 16 of one peer (a Unix-domain client's user, a TCP
  client's address): one more is closed at once.
  The whole TLS handshake: 10 s, then the connection is closed.
  A connection that has not authenticated is closed after 30 s without a
  request (with -protect: 30 s after it opened), unless it began a PAM
  conversation, which has 60 s for each round.
  A failed PAM check is told after 2 s (-failure-delay), twice as long for
  each further failure of the same peer within 15 minutes, up to 32 s; a
  connection has one conversation; a successful check is never delayed.
  Writing one frame to a client that stopped reading: 30 s, then the
  connection is closed.
  Request frames: 16 MiB. Their decoded values (56 bytes per value, plus
  text, data and keys, each expansion of a shared object counted):
  authenticator.* 64 KiB; any other before the connection has authenticated
  16 times its frame plus 64 KiB, at most 4 MiB beyond the frame; after,
  512 MiB; all connections at once 1 GiB. A request past its bound is
  answered -405 (Invalid Parameter) and the connection goes on; a frame
  whose ID cannot be read within it ends the connection.

Example:
  dir=$(mktemp -d)
  kvd-sim -socket "$dir/kvd.sock" -ready "$dir/ready" &
  while [ ! -e "$dir/ready" ]; do sleep 0.1; done
  kvctl -url "kv://$dir/kvd.sock" build.version build.revision
)";

}  // namespace

// Parses the flags into Options, starts the daemon, announces where it listens and waits for a
// signal. The exit status is 0 after help or an ordinary stop, 2 for a command line that cannot be
// used, and 1 for a failure beyond it, such as no folder for the identity or a daemon that does
// not start. The checks of flags come before Daemon::Start, so a command line refused here has not
// yet opened a listening socket.
int main(int argc, char** argv) {
  // Descriptors 0 to 2 that were closed at start are opened on /dev/null
  // first, so that no socket or file opened later takes their place.
  if (!kv::OpenStandardDescriptors()) return 1;
  kv::kvdsim::Options o;
  bool help = false;
  // Kept as text and turned into the enum after parsing; the default goes through the same
  // comparison as a given value.
  std::string client_certificate = "none";
  std::string ready;
  kv::flags::FlagSet set;
  set.Bool("help", &help, "Show this help message and exit.");
  set.Bool("h", &help, "Show this help message and exit. (shorthand)");
  set.String("socket", &o.socket_path, "Path of a Unix-domain socket to listen on.");
  set.String("tcp", &o.tcp_address,
             "Loopback address host:port to listen on (127.0.0.1, ::1 or localhost; port 0 picks a free one); "
             "any address in a network namespace of lo and veth links only.");
  set.String("client-certificate", &client_certificate,
             "Ask the client for a certificate in the handshake: none, request or require.");
  set.String("certificate", &o.certificate_file, "PEM certificate (chain) to present instead of a self-signed one.");
  set.String("key", &o.key_file, "PEM private key of -certificate.");
  // Empty means the flag was not given, which selects the default path unless -certificate is
  // used; the word none asks for a fresh identity at each start.
  std::string identity;
  set.String("identity", &identity,
             "PEM file keeping the self-signed identity between starts, made 0600 when missing; none for a fresh "
             "one at each start (default: $XDG_STATE_HOME/kvd-sim/identity.pem, or ~/.local/state/...).");
  set.String("ready", &ready,
             "File to write the kvctl -url values to once listening (written whole under a new name beside it, "
             "then renamed; removed when kvd-sim stops).");
  set.Bool("verbose", &o.verbose, "Log connections and requests on standard error.");
  // These stay text until parsing is done: the first two are then split into lists, the third
  // names a file to decode, and the last is a number whose range is checked.
  std::string methods, protect, script, failure_delay;
  set.String("auth-methods", &methods,
             "Methods answered to authenticator.methods, comma-separated: PAM, certificate, both as PAM,certificate, or none.");
  set.String("protect", &protect,
             "Requests answered with -500 until the connection authenticates, comma-separated: names, "
             "prefixes ending in .*, or all (everything but build.*, sim.* and authenticator.*).");
  set.String("pam-service", &o.auth.pam_service,
             "PAM service of the PAM method; without -pam-dir its file must be in /etc/pam.d or /usr/lib/pam.d.");
  set.String("pam-dir", &o.auth.pam_dir, "Folder holding the PAM service's configuration (default: the system's).");
  set.String("trust", &o.auth.trust_file, "PEM certificates (CAs or clients' own) the certificate method trusts.");
  set.String("auth-script", &script,
             "Property-list file of scripted conversation rounds that stand in for PAM (for tests).");
  set.String("failure-delay", &failure_delay,
             "Milliseconds a failed PAM check waits before the client is told, for a peer's first failure; each "
             "further failure of that peer within 15 minutes waits twice as long, up to 16 times (default 2000).");

  const std::string program = argc > 0 ? argv[0] : "kvd-sim";
  // With argc 0 there is no program name to skip, and the range is empty rather than starting past
  // its end.
  auto rest = set.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  auto usage = [&] { std::fputs(set.Usage(program).c_str(), stderr); };
  if (!rest) {
    std::fprintf(stderr, "%s\n", rest.error().message().c_str());
    usage();
    return 2;
  }
  // Comes before the values are checked, so -help works beside an incomplete command line, though
  // not beside one that fails to parse. The flag list goes to standard error and the description
  // to standard output.
  if (help) {
    usage();
    std::fputs(kAbout, stdout);
    return 0;
  }
  if (!rest->empty()) {
    std::fprintf(stderr, "unexpected argument: %s\n", (*rest)[0].c_str());
    usage();
    return 2;
  }
  if (client_certificate == "none") {
    o.client_certificate = kv::net::ClientCertificateMode::kNone;
  } else if (client_certificate == "request") {
    o.client_certificate = kv::net::ClientCertificateMode::kRequest;
  } else if (client_certificate == "require") {
    o.client_certificate = kv::net::ClientCertificateMode::kRequire;
  } else {
    std::fprintf(stderr, "invalid -client-certificate: %s (none, request or require)\n", client_certificate.c_str());
    return 2;
  }
  // Any value of -identity counts, so none together with -certificate is refused as well.
  if (!identity.empty() && !o.certificate_file.empty()) {
    std::fprintf(stderr, "give -identity or -certificate, not both\n");
    return 2;
  }
  // The default is looked up only when neither flag was given, so a daemon started with
  // -certificate or -identity does not need XDG_STATE_HOME or HOME for it.
  if (identity.empty() && o.certificate_file.empty()) {
    auto path = kv::kvdsim::DefaultIdentityPath();
    if (!path) {
      std::fprintf(stderr, "kvd-sim: %s\n", path.error().message().c_str());
      return 1;
    }
    identity = *path;
  }
  // With -certificate, identity is still empty here and so is the path stored; with none, the
  // option keeps the value Options starts with.
  if (identity != "none") o.identity_file = identity;
  if (!failure_delay.empty()) {
    char* end = nullptr;
    const long ms = std::strtol(failure_delay.c_str(), &end, 10);
    // An end still at the start means no number was found, and a character left at end means
    // trailing text, as in 20ms. A number too large for long comes back as LONG_MAX or LONG_MIN,
    // which the range check refuses without a look at errno. Both 0 and 60000 are accepted.
    if (end == failure_delay.c_str() || *end != '\0' || ms < 0 || ms > 60000) {
      std::fprintf(stderr, "invalid -failure-delay: %s (milliseconds, 0 to 60000)\n", failure_delay.c_str());
      return 2;
    }
    o.auth.failure_delay = std::chrono::milliseconds(ms);
  }
  o.auth.methods = kv::kvdsim::SplitList(methods);
  o.auth.protect = kv::kvdsim::SplitList(protect);
  if (!script.empty()) {
    std::ifstream in(script, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto rounds = kv::plist::Decode(bytes);
    // Reaching the end through istreambuf_iterator sets no flag on the stream, so a file that was
    // merely read to its end does not count as failed here. The decode result has to be tested
    // before it is dereferenced for its type.
    if (!in || !rounds || !rounds->Is<kv::plist::Array>()) {
      // The message follows the same order: a file that could not be opened leaves bytes empty,
      // and the decoder's complaint about that would hide the real cause.
      std::fprintf(stderr, "invalid -auth-script %s: %s\n", script.c_str(),
                   !in ? "cannot be read" : !rounds ? rounds.error().message().c_str() : "not a list of rounds");
      return 2;
    }
    o.auth.script = std::move(*rounds);
  }
  // One address is enough and both may be given; with neither there would be nothing to accept
  // connections on.
  if (o.socket_path.empty() && o.tcp_address.empty()) {
    std::fprintf(stderr, "give -socket, -tcp or both\n");
    usage();
    return 2;
  }

  // The signals that stop the daemon are taken by sigwait below; every
  // thread started from here on inherits the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  // Has to come before Daemon::Start: a thread that left these signals unblocked could take one
  // with its default action, which ends the process with no clean-up. A signal that arrives during
  // the start stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  auto daemon = kv::kvdsim::Daemon::Start(o);
  if (!daemon) {
    std::fprintf(stderr, "kvd-sim: %s\n", daemon.error().message().c_str());
    return 1;
  }
  std::string urls;
  if (!(*daemon)->socket_path().empty()) urls += "kv://" + (*daemon)->socket_path() + "\n";
  if (!(*daemon)->tcp_address().empty()) urls += "kv://" + (*daemon)->tcp_address() + "\n";
  std::fputs(urls.c_str(), stdout);
  // Standard output is fully buffered when it is a pipe or a file, so without the flush a script
  // waiting for these lines would see nothing while the daemon runs.
  std::fflush(stdout);
  // Declared out here so that the file lasts until the stop below; it stays empty without -ready.
  std::optional<kv::kvdsim::ReadyFile> ready_file;
  if (!ready.empty()) {
    // Written only once the daemon has started, so a script that waits for the file can connect as
    // soon as it appears.
    auto written = kv::kvdsim::ReadyFile::Write(ready, urls);
    if (!written) {
      std::fprintf(stderr, "kvd-sim: %s\n", written.error().message().c_str());
      daemon->reset();
      return 1;
    }
    ready_file.emplace(std::move(*written));
  }

  int sig = 0;
  // The signals remain blocked afterwards, so a second Ctrl-C does not cut the clean-up short.
  sigwait(&stop, &sig);
  if (o.verbose) std::fprintf(stderr, "kvd-sim: stopping on signal %d\n", sig);
  // Resets what the Result holds, which destroys the daemon here and not at the end of main. The
  // ready file goes second, so by the time it is gone the daemon has been taken down.
  daemon->reset();
  ready_file.reset();
  return 0;
}
