#include "kvctl/app.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/process.h"
#include "base/secret.h"
#include "flags/flags.h"
#include "kvctl/discovery.h"
#include "kvctl/exchange.h"
#include "kvctl/file_configuration.h"
#include "kvctl/legal_text.h"
#include "kvctl/notation.h"
#include "kvctl/options.h"
#include "kvctl/output.h"
#include "kvctl/reserved.h"
#include "parameter/link.h"

namespace kv::kvctl {

// The set keeps pointers into *o, so o has to stay in place until Parse is done. Where two names
// share a field, the one given last decides.
void DeclareOptions(flags::FlagSet* set, Options* o) {
  const std::string shorthand = " (shorthand)";
  const std::string help = "Show this help message and exit.";
  const std::string version = "Show version details and exit.";
  const std::string url = "URL to connect to (kv://, dnssd://).";
  const std::string to_file = "Path to write requests for file configuration then exit; dash (-) for stdout";
  set->Bool("help", &o->help, help);
  set->Bool("h", &o->help, help + shorthand);
  set->Bool("version", &o->version, version);
  set->Bool("v", &o->version, version + shorthand);
  set->String("url", &o->url, url);
  set->String("u", &o->url, url + shorthand);
  set->Bool("verbose", &o->verbose, "Show progress and debugging information.");
  set->String("netrc", &o->netrc, "Path to netrc file for authentication");
  set->Bool("legal", &o->legal, "Show legal notices and exit.");
  set->Bool("browse", &o->browse, "List clients in the local DNS Service Discovery (dnssd://) domain.");
  set->String("format", &o->format, "Output format (plist, json).");
  set->Bool("authenticate-on-connect", &o->authenticate_on_connect, "Authenticate after connecting before requests.");
  set->String("client-certificate", &o->client_certificate, "Path to client PEM encoded X.509 certificate");
  set->String("client-key", &o->client_key, "Path to client PEM encoded X.509 key");
  set->String("debug", &o->debug, "Path to write debugging information for Vantrel and exit.");
  set->String("to-file-configuration", &o->to_file_configuration, to_file);
  // Fills the same field as -to-file-configuration, so Run has no separate case for the old name.
  set->String("file-configuration", &o->to_file_configuration,
              to_file + ". Deprecated, prefer 'to-file-configuration'.");
  set->String("from-file-configuration", &o->from_file_configuration,
              "Path to read requests from file configuration then exit; dash (-) for stdin");
  set->Bool("as-file-configuration", &o->as_file_configuration,
            "Use file configuration to apply requests without responses (macOS only).");
  set->Bool("cert-create", &o->cert_create, "Reserved for Vantrel.");
  set->Bool("sun-trigger", &o->sun_trigger, "Reserved for Vantrel.");
}

namespace {

// Stops the run with a message: one log line, status 1.
int Stop(const std::string& message) {
  // Goes through the logger, so without -verbose the run ends with status 1 and no text. Usable
  // only after Run has set the logger up.
  log::Line(message);
  return 1;
}

// Used for text on err; what goes to out passes through Output, where a failed write changes the
// exit status.
void Write(std::FILE* f, std::string_view text) { std::fwrite(text.data(), 1, text.size(), f); }

// The output of help, version and legal notices: 0 once it is written, or 1
// with the reason on err (the logger is not set up yet).
int Output(std::FILE* out, std::FILE* err, std::string_view text) {
  auto written = WriteOutput(out, text);
  if (written) return 0;
  Write(err, written.error().message() + "\n");
  return 1;
}

}  // namespace

// The lines that hold only spaces or a tab are part of the text: app_test.cc looks for them, so
// tidying them away fails that test.
const char* const kRequestNotationHelp =
    "\n"
    "# Request Notation\n"
    "\n"
    "One or more requests can be appended to the command line. These requests\n"
    "are sent to the client after connection. The results are collected and\n"
    "printed as a list.\n"
    "\n"
    "A single, simple request:\n"
    "\n"
    "  ./kvctl build.revision\n"
    "   \n"
    "Two simple requests:\n"
    "   \n"
    "  ./kvctl build.version build.revision\n"
    "\n"
    "Requests can have parameters. Parameters are associated with the prior\n"
    "request. Parameters should be coerced or read from a structured source:\n"
    "\n"
    "A request with a coerced boolean parameter:\n"
    "\n"
    "  ./kvctl scheduler.setenabled enabled:boolean=true\n"
    "\t\n"
    "A request with a parameter read from a structured source:\n"
    "\n"
    "  ./kvctl eventstore.store events=(plist:https://docs.kelvane.example/kvctl/events.plist)\n"
    "\n"
    "Full documentation is available at <https://docs.kelvane.example/kvctl/>\n";

int Run(std::vector<std::string> argv, std::FILE* in, std::FILE* out, std::FILE* err) {
  return Run(std::move(argv), in, out, err, requestTimeout);
}

int Run(std::vector<std::string> argv, std::FILE* in, std::FILE* out, std::FILE* err,
        std::chrono::milliseconds request_timeout) {
  Options o;
  o.request_timeout = request_timeout;
  flags::FlagSet set;
  DeclareOptions(&set, &o);
  parameter::SetUserAgent(kToolIdentifier);

  const std::string program = argv.empty() ? "kvctl" : argv[0];
  std::vector<std::string> arguments(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  auto rest = set.Parse(arguments);
  // The options hold what they need; a password in the URL stays in them
  // only (and in the process's own argument list, which is not ours).
  for (std::string& a : arguments) Wipe(a);
  for (std::string& a : argv) Wipe(a);
  if (!rest) {
    Write(err, rest.error().message() + "\n" + set.Usage(program));
    return 2;
  }
  o.arguments = std::move(*rest);

  if (o.help) {
    Write(err, set.Usage(program));
    return Output(out, err, kRequestNotationHelp);
  }
  if (o.version) {
    return Output(out, err, std::string("kelvane.kvctl v") + kVersion + "\n");
  }
  if (o.legal) {
    return Output(out, err, LegalText());
  }
  if (!o.debug.empty()) {
    Write(err, "unsupported: darwin only");
    return 1;
  }
  if (o.cert_create) return RunCertCreate(out, err);
  if (o.sun_trigger) return RunSunTrigger(in, out, err);

  if (o.verbose) {
    log::SetOutput(err);
  } else {
    log::Discard();
  }

  if (o.browse) {
    auto browsed = RunBrowse(out);
    return browsed ? 0 : Stop(browsed.error().message());
  }

  if (!o.from_file_configuration.empty() && !o.to_file_configuration.empty()) {
    auto converted = ConvertFileConfiguration(o.from_file_configuration, o.to_file_configuration, in, out);
    return converted ? 0 : Stop(converted.error().message());
  }
  std::vector<api::Request> requests;
  if (!o.from_file_configuration.empty()) {
    auto read = ReadFileConfiguration(o.from_file_configuration, in);
    if (!read) return Stop(read.error().message());
    requests = std::move(*read);
  } else {
    auto parsed = requestsFromArguments(o.arguments);
    if (!parsed) return Stop("invalid arguments: " + parsed.error().message());
    requests = std::move(*parsed);
  }

  if (!o.to_file_configuration.empty()) {
    auto written = WriteFileConfiguration(o.to_file_configuration, requests, out);
    return written ? 0 : Stop(written.error().message());
  }
  if (o.as_file_configuration) {
    auto applied = ApplyFileConfiguration(requests);
    return applied ? 0 : Stop(applied.error().message());
  }
  auto exchanged = RunExchange(o, requests, out);
  return exchanged ? 0 : Stop(exchanged.error().message());
}

int Main(int argc, char** argv, std::chrono::milliseconds request_timeout) {
  if (!OpenStandardDescriptors()) return 1;
  int status = Run(std::vector<std::string>(argv, argv + argc), stdin, stdout, stderr, request_timeout);
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) {
    std::fputs("write standard output: incomplete\n", stderr);
    status = 1;
  }
  std::fflush(stderr);
  return status;
}

}  // namespace kv::kvctl
