/*
 * Runs the built kvctl binary as a child process and compares its exit status, standard output and
 * standard error, so parsing, dispatch order and logging are tested together. Expected texts are
 * mostly spelled out here instead of being taken from the program, which makes a change of wording
 * show up. Failures are provoked from outside: an empty library on the loader's path, a bus
 * address that leads nowhere, or a full device as standard output. Tests that look for a stop
 * message pass -verbose, because the message is otherwise discarded.
 */
#include "kvctl/app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/log_lines.h"
#include "testing/process.h"
#include "testing/temp_dir.h"

namespace kv::kvctl {
namespace {

using kv::testing::RunProcess;

// The build has to define KVCTL_BINARY. The same path is passed as argv[0], so it is also the name
// expected in the usage text.
const std::string kBinary = KVCTL_BINARY;

// The usage listing for a program invoked as `program`, written out in full.
std::string Usage(const std::string& program) {
  // Must match DeclareOptions in app.cc option by option, in byte order of the names. -h and -v
  // carry their text on the same line, as one-letter booleans do.
  return "Usage of " + program + ":\n"
         "  -as-file-configuration\n"
         "    \tUse file configuration to apply requests without responses (macOS only).\n"
         "  -authenticate-on-connect\n"
         "    \tAuthenticate after connecting before requests.\n"
         "  -browse\n"
         "    \tList clients in the local DNS Service Discovery (dnssd://) domain.\n"
         "  -cert-create\n"
         "    \tReserved for Vantrel.\n"
         "  -client-certificate string\n"
         "    \tPath to client PEM encoded X.509 certificate\n"
         "  -client-key string\n"
         "    \tPath to client PEM encoded X.509 key\n"
         "  -debug string\n"
         "    \tPath to write debugging information for Vantrel and exit.\n"
         "  -file-configuration string\n"
         "    \tPath to write requests for file configuration then exit; dash (-) for stdout. "
         "Deprecated, prefer 'to-file-configuration'.\n"
         "  -format string\n"
         "    \tOutput format (plist, json). (default \"plist\")\n"
         "  -from-file-configuration string\n"
         "    \tPath to read requests from file configuration then exit; dash (-) for stdin\n"
         "  -h\tShow this help message and exit. (shorthand)\n"
         "  -help\n"
         "    \tShow this help message and exit.\n"
         "  -legal\n"
         "    \tShow legal notices and exit.\n"
         "  -netrc string\n"
         "    \tPath to netrc file for authentication\n"
         "  -sun-trigger\n"
         "    \tReserved for Vantrel.\n"
         "  -to-file-configuration string\n"
         "    \tPath to write requests for file configuration then exit; dash (-) for stdout\n"
         "  -u string\n"
         "    \tURL to connect to (kv://, dnssd://). (shorthand)\n"
         "  -url string\n"
         "    \tURL to connect to (kv://, dnssd://).\n"
         "  -v\tShow version details and exit. (shorthand)\n"
         "  -verbose\n"
         "    \tShow progress and debugging information.\n"
         "  -version\n"
         "    \tShow version details and exit.\n";
}

TEST(App, HelpPrintsUsageAndNotation) {
  for (const char* flag : {"-h", "--help", "-help=true"}) {
    // The extra -version proves that help takes precedence; on its own it would print the version.
    auto r = RunProcess({kBinary, flag, "-version"});
    EXPECT_EQ(r.status, 0) << flag;
    // The two halves of the help go to different streams: the usage to standard error, the
    // notation to standard output.
    EXPECT_EQ(r.err, Usage(kBinary)) << flag;
    EXPECT_EQ(r.out, kRequestNotationHelp) << flag;
  }
  // The notation text, line by line where the layout is easy to get wrong.
  std::string text = kRequestNotationHelp;
  // 21 is one line break, the 18 characters of the heading and two more line breaks.
  EXPECT_EQ(text.substr(0, 21), "\n# Request Notation\n\n");
  // These two searches pin the lines made up of only three spaces or a single tab, which are
  // invisible in a terminal.
  EXPECT_NE(text.find("  ./kvctl build.revision\n   \nTwo simple requests:\n   \n"), std::string::npos);
  EXPECT_NE(text.find("enabled:boolean=true\n\t\nA request"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(App, VersionAndLegal) {
  for (const char* flag : {"-version", "-v", "--v"}) {
    auto r = RunProcess({kBinary, flag});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "kelvane.kvctl v5.10.0\n");
    EXPECT_EQ(r.err, "");
  }
  // -verbose adds nothing here because -legal returns before the logger is set up, hence the empty
  // standard error.
  auto legal = RunProcess({kBinary, "-legal", "-verbose"});
  EXPECT_EQ(legal.status, 0);
  EXPECT_EQ(legal.err, "");
  EXPECT_NE(legal.out.find("Legal Notices"), std::string::npos);
  // Four of the names must stand on a line of their own; nlohmann-json may appear anywhere in the
  // text.
  for (const char* library : {"\nOpenSSL\n", "\nlibcurl\n", "\nuriparser\n", "\npugixml\n", "nlohmann-json"}) {
    EXPECT_NE(legal.out.find(library), std::string::npos) << library;
  }
  EXPECT_NE(legal.out.find("Apache License"), std::string::npos);
}

TEST(App, OptionErrorsPrintTheMessageThenUsage) {
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"-url"}, "flag needs an argument: -url"},
      {{"-verbose=maybe"}, "invalid boolean value \"maybe\" for -verbose: parse error"},
      {{"---url", "x"}, "bad flag syntax: ---url"},
      {{"-=1"}, "bad flag syntax: -=1"},
  };
  for (const auto& c : cases) {
    // The first element only holds the place of the program name; it is replaced by kBinary before
    // the run.
    std::vector<std::string> argv{"./kvctl"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv[0] = kBinary;
    auto r = RunProcess(argv);
    // Status 2 tells an option error from a stop, which gives 1.
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message + "\n" + Usage(kBinary));
  }
}

TEST(App, DebugIsDarwinOnly) {
  // -verbose and the request change nothing: the -debug check returns ahead of both the logger
  // set-up and the parsing of requests, so the bare message is all there is.
  auto r = RunProcess({kBinary, "-debug", "/tmp/x", "-verbose", "build.version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "unsupported: darwin only");
  EXPECT_EQ(r.out, "");
}

// Precedence follows the order of the tests in Run, not the order on the command line; each pair
// below puts the losing option first.
TEST(App, ModesComeInDispatchOrder) {
  // -help before -version; -version before the reserved tools.
  EXPECT_EQ(RunProcess({kBinary, "-version", "-help"}).out, kRequestNotationHelp);
  EXPECT_EQ(RunProcess({kBinary, "-cert-create", "-version"}).out, "kelvane.kvctl v5.10.0\n");
  // -h=false runs the request exchange, which fails quietly without -verbose.
  auto quiet = RunProcess({kBinary, "-h=false", "-url", "/nonexistent/kvctl-test.sock", "build.version"});
  // With the logger discarding its lines, the status is the only sign of the failed connection.
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST(App, ArgumentsAfterTheFirstRequestAreRequests) {
  // -verbose after a request name is a request name: the logger stays silent.
  auto r = RunProcess({kBinary, "-url", "/nonexistent/kvctl-test.sock", "build.version", "-verbose"});
  // The status shows that the run did fail, so the empty standard error means a silent logger and
  // not a success.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

TEST(App, StopsAreLoggedWithVerbose) {
  // "p=1" is a parameter with no request before it, so the run stops while reading its arguments
  // and no connection is tried.
  auto r = RunProcess({kBinary, "-verbose", "p=1", "build.version"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // One log line: date, time, then the message.
  ASSERT_GE(r.err.size(), 20u);
  // A date of 10 characters, a space, a time of 8 and another space make 20, so index 4 is the
  // slash after the year and the message starts at index 20. The size check above keeps substr(20)
  // from throwing.
  EXPECT_EQ(r.err.substr(4, 1), "/");
  EXPECT_EQ(r.err.substr(20), "invalid arguments: illegal parameter without request: p=1\n");
}

// liburiparser, libcurl and the Avahi client library are opened by the
// runs that need them. Here the library found under one name has none of
// its functions (LD_LIBRARY_PATH leads to an empty library): the runs that
// need it stop with the reason, the others do not notice.
TEST(App, LibrariesOpenedByTheRunsThatNeedThem) {
  // Each row pairs a library with a run that needs it.
  struct {
    const char* soname;
    std::vector<std::string> args;
    std::string message;  // the log line's message
    std::string cause;    // part of the dynamic loader's text that follows
  } cases[] = {
      {"liburiparser.so.1", {"-url", "kv:///nowhere.sock", "build.version"},
       "invalid URL: parse \"kv:///nowhere.sock\": parsing URLs requires liburiparser: ",
       "liburiparser.so.1: undefined symbol: uri"},
      {"liburiparser.so.1", {"-to-file-configuration", "-", "x", "p=(plist:file:///nowhere.plist)"},
       "invalid arguments: invalid parameter: parse \"file:///nowhere.plist\": parsing URLs requires liburiparser: ",
       "liburiparser.so.1: undefined symbol: uri"},
      {"libcurl.so.4", {"-to-file-configuration", "-", "x", "p=(plist:http://127.0.0.1:1/p.plist)"},
       "invalid arguments: invalid parameter: get \"http://127.0.0.1:1/p.plist\" requires libcurl: ",
       "libcurl.so.4: undefined symbol: curl_"},
      {"libavahi-client.so.3", {"-browse"}, "invalid: DNS-SD service discovery requires the Avahi client library: ",
       "libavahi-client.so.3: undefined symbol: avahi_"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so that one library at a time is replaced and the others load
    // as usual.
    testing::TempDir dir("kvctl-libraries");
    // The copy takes the library's own file name. The loader searches LD_LIBRARY_PATH before the
    // system directories, so opening succeeds and the lookup of the first function fails.
    std::filesystem::copy_file(KV_EMPTY_LIBRARY, dir.Path(c.soname));
    const std::string env = "LD_LIBRARY_PATH=" + dir.path();
    std::vector<std::string> argv{kBinary, "-verbose"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProcess(argv, "", {env});
    EXPECT_EQ(r.status, 1) << c.message << r.err;
    EXPECT_EQ(r.out, "");
    // The stop is the last line (-browse first says what it waits for).
    EXPECT_TRUE(testing::LastLogLine(r.err).starts_with(c.message)) << r.err;
    // Searched for anywhere in the text, because the loader puts the path of the temporary
    // directory in front of the library name.
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;

    // The counterpart: with the same empty library in place, runs that do not need it must still
    // succeed. Linking one of these libraries at start-up, or opening it too early, would break
    // them.
    auto version = RunProcess({kBinary, "-version"}, "", {env});
    EXPECT_EQ(version.status, 0) << c.soname;
    EXPECT_EQ(version.out, "kelvane.kvctl v5.10.0\n");
    auto written = RunProcess({kBinary, "-to-file-configuration", "-", "build.version"}, "", {env});
    EXPECT_EQ(written.status, 0) << c.soname << written.err;
    // The sun tool reads its question from standard input, which is RunProcess's second argument.
    auto sun = RunProcess({kBinary, "-sun-trigger"}, R"({"at":"sunset","lat":52.5,"long":13.4})", {env});
    EXPECT_EQ(sun.status, 0) << c.soname << sun.err;
  }
}

TEST(App, StopMessagesSayWhatToDo) {
  // Points the system bus at a socket that does not exist, so -browse fails in the same way
  // whether or not the machine runs the Avahi daemon.
  const std::string no_bus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kvctl-test/bus";
  struct {
    std::vector<std::string> args;
    std::string remedy;  // the end of the log line
  } cases[] = {
      {{"x", "v=(json:/tmp/x.json)"}, "; write the link as file:///tmp/x.json"},
      {{"x", "v=(plist:x.plist)"},
       "; a link needs a scheme: file:///absolute/path for a file, http:// or https:// for the web"},
      {{"x", "v=(text:ftp://192.0.2.1/x)"}, "; kvctl reads file:, http: and https: links"},
      {{"x", "enabled:boolean=yes"},
       "; a boolean is written 1, t, T, TRUE, true or True, or 0, f, F, FALSE, false or False"},
      {{"-browse"}, "(Daemon not running); start it, e.g. with systemctl start avahi-daemon"},
  };
  for (const auto& c : cases) {
    // Keeps the cases offline: requests would be written out, not sent, and the bad parameters
    // stop the run before even that. -browse is dispatched earlier, so the prefix does not affect
    // it.
    std::vector<std::string> argv{kBinary, "-verbose", "-to-file-configuration", "-"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProcess(argv, "", {no_bus});
    EXPECT_EQ(r.status, 1) << c.remedy;
    // Only the end is compared; the date, the time and the first part of the message stand before
    // it.
    EXPECT_TRUE(r.err.ends_with(c.remedy + "\n")) << r.err;
  }
}

// Every mode that writes to standard output fails when its output cannot be
// written (here a full device): status 1 and the reason on standard error,
// with no line break from the reserved tools and through the log for the
// modes after its set-up.
TEST(App, OutputThatCannotBeWrittenFailsTheRun) {
  // The second half is the system's text for ENOSPC, the error that each write to /dev/full gives.
  const std::string full = "write standard output: No space left on device";
  const std::string question = R"({"at":"sunset","lat":52.52,"long":13.405,"time":"2024-06-01T12:00:00+02:00"})";
  struct {
    std::vector<std::string> args;
    std::string input;
    std::string err_ends;  // what standard error ends with
  } cases[] = {
      {{"-version"}, "", full + "\n"},
      {{"-v"}, "", full + "\n"},
      {{"-help"}, "", full + "\n"},
      {{"-legal"}, "", full + "\n"},
      {{"-sun-trigger"}, question, full},
      {{"-cert-create"}, "", full},
      {{"-verbose", "-to-file-configuration", "-", "build.version"}, "", "file configuration: " + full + "\n"},
  };
  for (const auto& c : cases) {
    // With sh -c, the first word after the script becomes $0, here kBinary, and the rest become
    // "$@". exec replaces the shell, so the status and standard error are those of kvctl. Only
    // standard output is redirected, which leaves the reason readable.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", kBinary};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProcess(argv, c.input);
    EXPECT_EQ(r.status, 1) << c.args[0] << ": " << r.err;
    // A suffix match, because the logged case starts with a date and time.
    EXPECT_TRUE(r.err.ends_with(c.err_ends)) << c.args[0] << ": " << r.err;
  }
}

}  // namespace
}  // namespace kv::kvctl
