// Test support: runs a program with arguments and standard input, and
// collects its standard output, standard error and exit status; or keeps a
// server program running in the background for the length of a test.
#ifndef KV_TESTING_PROCESS_H_
#define KV_TESTING_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// argv[0] is the path to run and is passed as it is. extra_env entries
// ("NAME=value") are added to the environment, in place of any of the same
// name. Unless they name XDG_CONFIG_HOME, it points at a fresh folder for
// this run alone, removed afterwards: every kvctl run starts with no known
// daemons.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input = "",
                         const std::vector<std::string>& extra_env = {});

// A program running in the background until the object goes (SIGTERM,
// then waited for), its standard output discarded and its standard error
// appended to a log file. It is taken as ready once it has created the
// ready file, whose lines it keeps.
class BackgroundProcess {
 public:
  // argv[0] is the path to run. Waits up to ten seconds for the ready file.
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& ready_file, const std::string& log_file);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // The lines of the ready file; none when it never appeared.
  const std::vector<std::string>& ready_lines() const { return ready_lines_; }
  // Its process ID, until the object goes.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::vector<std::string> ready_lines_;
};

}  // namespace kv::testing

#endif  // KV_TESTING_PROCESS_H_
