#include <cstdio>
#include <cstdlib>

#include "kvctl/app.h"

int main(int argc, char** argv) {
  const int status = kv::kvctl::Run(std::vector<std::string>(argv, argv + argc), stdin, stdout, stderr);
  // A run ends at once: the connection and its tasks end with the process.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
