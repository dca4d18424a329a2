// Test helper: runs a test with a known local time zone and puts the
// previous one back afterwards.
#ifndef KV_PARAMETER_LOCAL_ZONE_FOR_TEST_H_
#define KV_PARAMETER_LOCAL_ZONE_FOR_TEST_H_

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kv::parameter {

class LocalZoneForTest {
 public:
  explicit LocalZoneForTest(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZoneForTest() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  LocalZoneForTest(const LocalZoneForTest&) = delete;
  LocalZoneForTest& operator=(const LocalZoneForTest&) = delete;

 private:
  std::optional<std::string> old_;
};

// New York's rules written out, so that the tests need no zone database:
// EST (-0500) and, from the second Sunday of March to the first Sunday of
// November, EDT (-0400).
inline constexpr const char* kEasternRules = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace kv::parameter

#endif  // KV_PARAMETER_LOCAL_ZONE_FOR_TEST_H_
