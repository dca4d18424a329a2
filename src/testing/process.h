// Test support: runs a program with arguments and standard input, and
// collects its standard output, standard error and exit status.
#ifndef KV_TESTING_PROCESS_H_
#define KV_TESTING_PROCESS_H_

#include <string>
#include <vector>

namespace kv::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// argv[0] is the path to run and is passed as it is. extra_env entries
// ("NAME=value") are added to the environment.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& extra_env = {});

}  // namespace kv::testing

#endif  // KV_TESTING_PROCESS_H_
