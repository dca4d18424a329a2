/*
 * Checks how a clock reading and the zone written beside it become an instant and a zone to show
 * it in. One table feeds ResolveDate with no zone, an offset, an offset with a name, and a name
 * alone. The local zone is a fake passed in as an argument, so the results do not depend on the
 * zone of the machine.
 */
#include "parameter/date_zone.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/fake_local_zone.h"

namespace kv::parameter {
namespace {

using kv::testing::UTCHour;
using plist::Date;
using plist::Zone;
using Name = ZoneDesignator::Name;

TEST(DateZoneTest, ResolvesTheZoneAsWritten) {
  const kv::testing::FakeLocalZone berlin = kv::testing::CentralEuropeanZone();
  struct Case {
    const char* name;
    std::int64_t year;
    int month;
    ZoneDesignator zone;
    // The instant is the clock reading minus the offset: 12:00 at +0200 is 10:00 UTC.
    std::int64_t want_seconds;
    // Checked beside the instant because equal instants can differ here: 7200 with "CEST" is the
    // local zone, 7200 with "EET" a fixed one.
    Zone want_zone;
  };
  // Each date is 12:00 on the first of its month as written; Berlin keeps
  // CET (+0100) in January and CEST (+0200) in July.
  const Case kCases[] = {
      {"no zone: UTC", 2024, 7, {}, UTCHour(2024, 7, 1, 12), Zone::UTC()},
      {"Z", 2024, 7, {.name = Name::kUTC}, UTCHour(2024, 7, 1, 12), Zone::UTC()},
      {"zero offset and UTC", 2024, 7, {.offset = 0, .name = Name::kUTC}, UTCHour(2024, 7, 1, 12), Zone::UTC()},
      {"the local offset then", 2024, 7, {.offset = 7200}, UTCHour(2024, 7, 1, 10), Zone::Local()},
      {"the local offset and its name", 2024, 7,
       {.offset = 7200, .name = Name::kAbbreviation, .abbreviation = "CEST"}, UTCHour(2024, 7, 1, 10),
       Zone::Local()},
      {"the local offset, another name", 2024, 7,
       {.offset = 7200, .name = Name::kAbbreviation, .abbreviation = "EET"}, UTCHour(2024, 7, 1, 10),
       Zone::Fixed("EET", 7200)},
      {"the local offset at another time", 2024, 7, {.offset = 3600}, UTCHour(2024, 7, 1, 11),
       Zone::Fixed("", 3600)},
      {"a zero offset alone", 2024, 7, {.offset = 0}, UTCHour(2024, 7, 1, 12), Zone::Fixed("", 0)},
      {"an offset and UTC", 2024, 1, {.offset = 3600, .name = Name::kUTC}, UTCHour(2024, 1, 1, 11),
       Zone::Fixed("UTC", 3600)},
      {"a local name in its season", 2024, 1, {.name = Name::kAbbreviation, .abbreviation = "CET"},
       UTCHour(2024, 1, 1, 11), Zone::Local()},
      {"a local name out of its season", 2024, 7, {.name = Name::kAbbreviation, .abbreviation = "CET"},
       UTCHour(2024, 7, 1, 11), Zone::Local()},
      {"a local name past the zone's table", 2030, 7, {.name = Name::kAbbreviation, .abbreviation = "CEST"},
       UTCHour(2030, 7, 1, 10), Zone::Local()},
      {"GMT and hours", 2024, 7,
       {.name = Name::kGMTOffset, .abbreviation = "GMT+3", .name_offset = 10800}, UTCHour(2024, 7, 1, 9),
       Zone::Fixed("GMT+3", 10800)},
      {"another zone's name", 2024, 7, {.name = Name::kAbbreviation, .abbreviation = "EST"},
       UTCHour(2024, 7, 1, 12), Zone::Fixed("EST", 0)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DateFields f;
    f.year = c.year;
    f.month = c.month;
    f.hour = 12;
    // A nonzero value shows that the nanoseconds survive on each path a row takes.
    f.nanos = 250;
    f.zone = c.zone;
    const Date want{c.want_seconds, 250, c.want_zone};
    // On failure the message adds the error in seconds, so 3600 means the instant came out an hour
    // late.
    EXPECT_EQ(ResolveDate(f, berlin), want) << ResolveDate(f, berlin).seconds - c.want_seconds;
  }
}

}  // namespace
}  // namespace kv::parameter
