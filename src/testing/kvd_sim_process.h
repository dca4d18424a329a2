// Test support: kvd-sim run as a process in a test's folder, as a user runs
// it.
#ifndef KV_TESTING_KVD_SIM_PROCESS_H_
#define KV_TESTING_KVD_SIM_PROCESS_H_

#include <memory>
#include <string>
#include <vector>

#include "testing/process.h"

namespace kv::testing {

// kvd-sim with the arguments given and "-ready DIR/ready", its standard
// error in DIR/kvd-sim.log (a log left there by an earlier one is removed
// first); stopped with SIGTERM when the object goes.
class KvdSimProcess {
 public:
  KvdSimProcess(const std::string& program, const std::string& dir, std::vector<std::string> args);

  // The kvctl -url values it listens at, Unix-domain socket first, as its
  // ready file lists them; none when it did not come up.
  const std::vector<std::string>& urls() const { return process_->ready_lines(); }
  // What it has logged so far.
  std::string log() const;
  // Its process ID, for what /proc tells of it.
  pid_t pid() const { return process_->pid(); }

 private:
  std::string log_file_;
  std::unique_ptr<BackgroundProcess> process_;
};

}  // namespace kv::testing

#endif  // KV_TESTING_KVD_SIM_PROCESS_H_
