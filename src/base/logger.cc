#include "base/logger.h"

#include <time.h>

#include <atomic>

#include "base/mutex.h"
#include "base/visible_text.h"

namespace kv::log {
namespace {

Mutex mu;
std::FILE* output KV_GUARDED_BY(mu) = stderr;
std::atomic<bool> enabled{true};  // output != nullptr, readable without the lock

}  // namespace

void SetOutput(std::FILE* out) {
  MutexLock lock(mu);
  output = out;
  enabled.store(out != nullptr, std::memory_order_relaxed);
}

bool Enabled() { return enabled.load(std::memory_order_relaxed); }

void Discard() { SetOutput(nullptr); }

std::string Prefix(long long seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

void Line(std::string_view message) {
  MutexLock lock(mu);
  if (output == nullptr) return;
  std::string line = Prefix(time(nullptr));
  // Lines carry daemon and network texts (in stop messages, say): every
  // control in them is shown as an escape, and so are a line feed or tab
  // within them, so that none of them starts a line of its own
  // (base/visible_text.h).
  if (message.ends_with('\n')) message.remove_suffix(1);
  line.append(OneLineText(message));
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), output);
  std::fflush(output);
}

}  // namespace kv::log
