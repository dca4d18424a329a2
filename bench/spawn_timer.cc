// Times programs' whole runs, start to exit, interleaved: each round runs
// every command once, in the order given, and the median of each command's
// wall times is printed in milliseconds, one line per command:
//
//   spawn_timer ROUNDS 'label<TAB>stdin-file<TAB>program arg...' ...
//
// Arguments are split at spaces; the stdin file may be "-" for /dev/null.
// Output and error output go to /dev/null. A run that exits with a failure
// stops the timer.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string label;
  std::string input;
  std::vector<std::string> argv;
  std::vector<double> ms;
};

Command ParseSpec(const std::string& spec) {
  Command c;
  const std::size_t tab1 = spec.find('\t');
  const std::size_t tab2 = tab1 == std::string::npos ? tab1 : spec.find('\t', tab1 + 1);
  if (tab2 == std::string::npos) {
    std::fprintf(stderr, "spawn_timer: bad command spec: %s\n", spec.c_str());
    std::exit(2);
  }
  c.label = spec.substr(0, tab1);
  c.input = spec.substr(tab1 + 1, tab2 - tab1 - 1);
  std::istringstream words(spec.substr(tab2 + 1));
  for (std::string w; words >> w;) c.argv.push_back(w);
  return c;
}

double RunOnce(const Command& c) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, c.input == "-" ? "/dev/null" : c.input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "spawn_timer: %s failed (status %d)\n", c.label.c_str(), status);
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn_timer ROUNDS 'label\\tstdin\\tprogram arg...' ...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<Command> commands;
  for (int i = 2; i < argc; ++i) commands.push_back(ParseSpec(argv[i]));
  for (Command& c : commands) RunOnce(c);  // warm-up, not counted
  for (int r = 0; r < rounds; ++r) {
    for (Command& c : commands) c.ms.push_back(RunOnce(c));
  }
  for (Command& c : commands) {
    std::sort(c.ms.begin(), c.ms.end());
    const std::size_t n = c.ms.size();
    const double median = n % 2 ? c.ms[n / 2] : (c.ms[n / 2 - 1] + c.ms[n / 2]) / 2;
    std::printf("%s\t%.3f\n", c.label.c_str(), median);
  }
  return 0;
}
