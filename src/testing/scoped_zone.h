// Test support: sets the process's local time zone (TZ) for a scope and puts
// the previous setting back afterwards.
#ifndef KV_TESTING_SCOPED_ZONE_H_
#define KV_TESTING_SCOPED_ZONE_H_

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kv::testing {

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

// New York's rules written out, so that the tests need no zone database:
// EST (-0500) and, from the second Sunday of March to the first Sunday of
// November, EDT (-0400).
inline constexpr const char* kEasternRules = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace kv::testing

#endif  // KV_TESTING_SCOPED_ZONE_H_
