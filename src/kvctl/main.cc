#include <cstdio>
#include <cstdlib>

#include "base/process.h"
#include "kvctl/app.h"

int main(int argc, char** argv) {
  // Descriptors 0 to 2 that were closed at start are opened on /dev/null
  // before anything else is opened: a socket or file opened later never
  // becomes standard input (where an answer would be read from it) or an
  // output stream.
  if (!kv::OpenStandardDescriptors()) std::_Exit(1);
  int status = kv::kvctl::Run(std::vector<std::string>(argv, argv + argc), stdin, stdout, stderr);
  // A run ends at once: the connection and its tasks end with the process.
  // Output that did not arrive whole fails a run that had finished.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) {
    std::fputs("write standard output: incomplete\n", stderr);
    status = 1;
  }
  std::fflush(stderr);
  std::_Exit(status);
}
