#include "plist/date.h"

#include <gtest/gtest.h>

#include "testing/fake_local_zone.h"
#include "testing/scoped_zone.h"

namespace kv::plist {
namespace {

TEST(Date, CivilRoundTripsAcrossEras) {
  for (int64_t days : {-719528LL, -1LL, 0LL, 19783LL, 2932896LL}) {
    int64_t y;
    int m, d;
    CivilFromDays(days, &y, &m, &d);
    EXPECT_EQ(DaysFromCivil(y, m, d), days);
  }
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(2024, 3, 1), 19783);
  EXPECT_EQ(DaysFromCivil(0, 1, 1), -719528);
}

TEST(Date, TextForms) {
  Date utc{1709285400, 0, Zone::UTC()};
  EXPECT_EQ(FormatISO8601UTC(utc), "2024-03-01T09:30:00Z");
  EXPECT_EQ(FormatRFC3339(utc), "2024-03-01T09:30:00Z");
  EXPECT_EQ(FormatDateText(utc), "2024-03-01 09:30:00 +0000 UTC");

  Date fixed{1709285400, 500000000, Zone::Fixed("", 2 * 3600)};
  EXPECT_EQ(FormatRFC3339(fixed), "2024-03-01T11:30:00.5+02:00");
  EXPECT_EQ(FormatDateText(fixed), "2024-03-01 11:30:00.5 +0200 +0200");
  EXPECT_EQ(FormatISO8601UTC(fixed), "2024-03-01T09:30:00Z");

  Date named{1709285400, 0, Zone::Fixed("EST", -5 * 3600)};
  EXPECT_EQ(FormatDateText(named), "2024-03-01 04:30:00 -0500 EST");

  Date year0 = DateFromFields(0, 1, 1, 21, 30, 0, 0, Zone::UTC());
  EXPECT_EQ(FormatRFC3339(year0), "0000-01-01T21:30:00Z");
}

// Berlin's rules from a table, and from the process's zone set by TZ.
TEST(Date, LocalZoneFollowsTheRules) {
  const kv::testing::FakeLocalZone table = kv::testing::CentralEuropeanZone();
  kv::testing::ScopedZone tz("Europe/Berlin");
  for (const LocalZone* zone : {static_cast<const LocalZone*>(&table), &LocalZone::Process()}) {
    kv::testing::ScopedLocalZone local(*zone);
    Date winter = LocalDateFromFields(2024, 1, 15, 12, 0, 0, 0);
    EXPECT_EQ(winter.Offset(), 3600);
    EXPECT_EQ(winter.Abbreviation(), "CET");
    Date summer = LocalDateFromFields(2024, 7, 15, 12, 0, 0, 0);
    EXPECT_EQ(summer.Offset(), 7200);
    EXPECT_EQ(FormatDateText(summer), "2024-07-15 12:00:00 +0200 CEST");
  }
}

TEST(Date, WeekdayOfFields) {
  EXPECT_EQ((Date{0, 0, Zone::UTC()}.Fields().weekday), 4);           // Thursday
  EXPECT_EQ((Date{1709285400, 0, Zone::UTC()}.Fields().weekday), 5);  // Friday
  EXPECT_EQ((Date{-86400, 0, Zone::UTC()}.Fields().weekday), 3);
}

}  // namespace
}  // namespace kv::plist
