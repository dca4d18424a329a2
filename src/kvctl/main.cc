#include <cstdlib>

#include "kvctl/app.h"
#include "kvctl/options.h"

// A run ends at once: the connection and its tasks end with the process.
int main(int argc, char** argv) { std::_Exit(kv::kvctl::Main(argc, argv, kv::kvctl::requestTimeout)); }
