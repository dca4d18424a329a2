#include "parameter/date_zone.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::parameter {
namespace {

using plist::Date;
using plist::LocalZone;
using plist::Zone;

// The offset the local zone gives one of its abbreviations around a time
// (the clock reading taken as UTC). The abbreviation in force at that time
// wins; otherwise any use of it within a year or so, otherwise the zone's
// standard and daylight names.
std::optional<int> LocalAbbreviationOffset(const LocalZone& local, const std::string& name, int64_t clock) {
  constexpr int64_t kMonth = 30 * 86400;
  std::vector<LocalZone::Reading> seen;
  for (int k = -13; k <= 13; ++k) {
    auto r = local.At(clock + k * kMonth);
    if (r && r->abbreviation == name) seen.push_back(*r);
  }
  for (const LocalZone::Reading& r : seen) {
    auto then = local.At(clock - r.offset);
    if (then && then->abbreviation == name) return then->offset;
  }
  if (!seen.empty()) return seen.front().offset;
  return local.OffsetOfName(name);
}

}  // namespace

Date ResolveDate(const DateFields& f, const LocalZone& local) {
  const Date clock = plist::DateFromFields(f.year, f.month, f.day, f.hour, f.minute, f.second, f.nanos, Zone::UTC());
  const ZoneDesignator& z = f.zone;
  const bool utc = z.name == ZoneDesignator::Name::kUTC;
  const std::string& name = z.abbreviation;  // empty unless a name other than UTC
  if (z.offset) {
    const int offset = *z.offset;
    const int64_t instant = clock.seconds - offset;
    if (offset == 0 && name.empty() && utc) return Date{instant, f.nanos, Zone::UTC()};
    const auto then = local.At(instant);
    if (then && then->offset == offset && ((name.empty() && !utc) || then->abbreviation == name)) {
      return Date{instant, f.nanos, Zone::Local()};
    }
    return Date{instant, f.nanos, Zone::Fixed(utc ? "UTC" : name, offset)};
  }
  if (utc || name.empty()) return clock;
  if (auto named = LocalAbbreviationOffset(local, name, clock.seconds)) {
    return Date{clock.seconds - *named, f.nanos, Zone::Local()};
  }
  const int offset = z.name == ZoneDesignator::Name::kGMTOffset ? z.name_offset : 0;
  return Date{clock.seconds - offset, f.nanos, Zone::Fixed(name, offset)};
}

}  // namespace kv::parameter
