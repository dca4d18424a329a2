/*
 * Runs kvd-sim in the background, giving the program and BackgroundProcess the same ready path, so
 * that one writes the file the other reads.
 */
#include "testing/kvd_sim_process.h"

#include <filesystem>

#include "base/file.h"

namespace kv::testing {

KvdSimProcess::KvdSimProcess(const std::string& program, const std::string& dir, std::vector<std::string> args)
    : log_file_(dir + "/kvd-sim.log") {
  args.insert(args.begin(), program);
  args.push_back("-ready");
  args.push_back(dir + "/ready");
  std::filesystem::remove(log_file_);
  process_ = std::make_unique<BackgroundProcess>(args, dir + "/ready", log_file_);
}

// Reads the file afresh on each call; an unreadable log gives empty text.
std::string KvdSimProcess::log() const { return ReadFile(log_file_).value_or(""); }

}  // namespace kv::testing
