// Test support: local zones given as tables, put in the place of the
// process's zone (plist::LocalZone) for a scope, so that tests of zone
// resolution neither set TZ nor need a zone database.
#ifndef KV_TESTING_FAKE_LOCAL_ZONE_H_
#define KV_TESTING_FAKE_LOCAL_ZONE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "plist/date.h"

namespace kv::testing {

// A zone with a standard time and, over the listed periods, a
// daylight-saving time; outside them the standard time holds.
class FakeLocalZone final : public plist::LocalZone {
 public:
  struct Period {
    std::int64_t from = 0, until = 0;  // instants: from <= t < until
  };

  explicit FakeLocalZone(Reading standard) : standard_(std::move(standard)) {}
  FakeLocalZone(Reading standard, Reading daylight_saving, std::vector<Period> periods)
      : standard_(std::move(standard)), daylight_(std::move(daylight_saving)), periods_(std::move(periods)) {}

  std::optional<Reading> At(std::int64_t seconds) const override {
    for (const Period& p : periods_) {
      if (p.from <= seconds && seconds < p.until) return daylight_;
    }
    return standard_;
  }

  std::optional<int> OffsetOfName(std::string_view abbreviation) const override {
    if (abbreviation == standard_.abbreviation) return standard_.offset;
    if (daylight_ && abbreviation == daylight_->abbreviation) return daylight_->offset;
    return std::nullopt;
  }

 private:
  Reading standard_;
  std::optional<Reading> daylight_;
  std::vector<Period> periods_;
};

// The instant of a UTC date and hour.
inline std::int64_t UTCHour(std::int64_t year, int month, int day, int hour) {
  return plist::DaysFromCivil(year, month, day) * 86400 + hour * 3600;
}

// New York, 2023 to 2025: EST (-0500) and, from 2:00 on the second Sunday
// of March to 2:00 on the first Sunday of November, EDT (-0400).
inline FakeLocalZone EasternZone() {
  return FakeLocalZone({-5 * 3600, "EST"}, {-4 * 3600, "EDT"},
                       {{UTCHour(2023, 3, 12, 7), UTCHour(2023, 11, 5, 6)},
                        {UTCHour(2024, 3, 10, 7), UTCHour(2024, 11, 3, 6)},
                        {UTCHour(2025, 3, 9, 7), UTCHour(2025, 11, 2, 6)}});
}

// Berlin, 2023 to 2025: CET (+0100) and, from 1:00 UTC on the last Sunday of
// March to 1:00 UTC on the last Sunday of October, CEST (+0200).
inline FakeLocalZone CentralEuropeanZone() {
  return FakeLocalZone({3600, "CET"}, {2 * 3600, "CEST"},
                       {{UTCHour(2023, 3, 26, 1), UTCHour(2023, 10, 29, 1)},
                        {UTCHour(2024, 3, 31, 1), UTCHour(2024, 10, 27, 1)},
                        {UTCHour(2025, 3, 30, 1), UTCHour(2025, 10, 26, 1)}});
}

// UTC all year.
inline FakeLocalZone UTCZone() { return FakeLocalZone({0, "UTC"}); }

// Puts a zone in the place of the process's for a scope.
class ScopedLocalZone {
 public:
  explicit ScopedLocalZone(const plist::LocalZone& zone) : previous_(plist::LocalZone::Use(&zone)) {}
  ~ScopedLocalZone() { plist::LocalZone::Use(previous_); }
  ScopedLocalZone(const ScopedLocalZone&) = delete;
  ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

 private:
  const plist::LocalZone* previous_;
};

}  // namespace kv::testing

#endif  // KV_TESTING_FAKE_LOCAL_ZONE_H_
