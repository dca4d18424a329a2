// Test helper: sets the process's local time zone (TZ) for a scope.
#ifndef KV_SUNTRIGGER_SCOPED_ZONE_TEST_UTIL_H_
#define KV_SUNTRIGGER_SCOPED_ZONE_TEST_UTIL_H_

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kv::suntrigger {

class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

}  // namespace kv::suntrigger

#endif  // KV_SUNTRIGGER_SCOPED_ZONE_TEST_UTIL_H_
