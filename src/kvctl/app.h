// The entry of kvctl: declares the options, parses the command line, runs
// exactly one mode and returns the process exit status.
#ifndef KV_KVCTL_APP_H_
#define KV_KVCTL_APP_H_

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kv::flags {
class FlagSet;
}

namespace kv::kvctl {

struct Options;

// Declares kvctl's options on the set, each bound to its field of o.
void DeclareOptions(flags::FlagSet* set, Options* o);

// argv[0] is the program path as invoked. Reads in only for the modes that
// take standard input. Returns 0 when a mode finished, 1 for a stop with a
// message (logged only with -verbose) and 2 for an option error. The
// arguments are wiped once parsed: the URL may hold a password.
int Run(std::vector<std::string> argv, std::FILE* in, std::FILE* out, std::FILE* err);
// The same with another deadline for each request.
int Run(std::vector<std::string> argv, std::FILE* in, std::FILE* out, std::FILE* err,
        std::chrono::milliseconds request_timeout);

// The whole process: descriptors 0 to 2 that were closed at start opened
// on /dev/null before anything else is opened (a socket or file opened
// later never becomes standard input or an output stream), then Run on the
// process's streams, then standard output flushed: output that did not
// arrive whole fails a run that had finished. Returns the exit status.
int Main(int argc, char** argv, std::chrono::milliseconds request_timeout);

// The request-notation text that -help prints on standard output.
extern const char* const kRequestNotationHelp;

}  // namespace kv::kvctl

#endif  // KV_KVCTL_APP_H_
