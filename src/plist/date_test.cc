/*
 * Checks calendar arithmetic, date text forms, zone names and local-zone lookup against fixed
 * expected results. Dates are built either from Unix seconds, nanoseconds and a zone, or from
 * calendar fields, and then compared by text, fields or equality. The zone-name test works on the
 * name type alone and takes it through copies, moves and assignments. The local-zone test needs
 * its scoped overrides in place before a date is built from local fields.
 */
#include "plist/date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "testing/fake_local_zone.h"
#include "testing/scoped_zone.h"

namespace kv::plist {
namespace {

TEST(Date, CivilRoundTripsAcrossEras) {
  // The days run from 0000-01-01 (-719528) over the eve of the epoch (-1) to 9999-12-31 (2932896),
  // so counts of both signs go there and back.
  for (int64_t days : {-719528LL, -1LL, 0LL, 19783LL, 2932896LL}) {
    int64_t y;
    int m, d;
    CivilFromDays(days, &y, &m, &d);
    EXPECT_EQ(DaysFromCivil(y, m, d), days);
  }
  // A round trip would still pass if both functions were off by the same amount, so known dates
  // pin the count itself.
  EXPECT_EQ(DaysFromCivil(1970, 1, 1), 0);
  EXPECT_EQ(DaysFromCivil(2024, 3, 1), 19783);
  EXPECT_EQ(DaysFromCivil(0, 1, 1), -719528);
}

TEST(Date, TextForms) {
  // 1709285400 is 19783 days of 86400 seconds plus 34200 seconds, which is 09:30 on 2024-03-01.
  Date utc{1709285400, 0, Zone::UTC()};
  EXPECT_EQ(FormatISO8601UTC(utc), "2024-03-01T09:30:00Z");
  EXPECT_EQ(FormatRFC3339(utc), "2024-03-01T09:30:00Z");
  EXPECT_EQ(FormatDateText(utc), "2024-03-01 09:30:00 +0000 UTC");

  // With an empty zone name the offset stands in for it, hence +0200 twice. Half a second prints
  // as .5 without trailing zeros, while the ISO 8601 form goes back to UTC and drops the fraction.
  Date fixed{1709285400, 500000000, Zone::Fixed("", 2 * 3600)};
  EXPECT_EQ(FormatRFC3339(fixed), "2024-03-01T11:30:00.5+02:00");
  EXPECT_EQ(FormatDateText(fixed), "2024-03-01 11:30:00.5 +0200 +0200");
  EXPECT_EQ(FormatISO8601UTC(fixed), "2024-03-01T09:30:00Z");

  Date named{1709285400, 0, Zone::Fixed("EST", -5 * 3600)};
  EXPECT_EQ(FormatDateText(named), "2024-03-01 04:30:00 -0500 EST");

  Date year0 = DateFromFields(0, 1, 1, 21, 30, 0, 0, Zone::UTC());
  EXPECT_EQ(FormatRFC3339(year0), "0000-01-01T21:30:00Z");
}

// Names that fit in the object and names that do not read, copy, move
// and compare alike.
TEST(ZoneName, HoldsShortAndLongNamesAlike) {
  using namespace std::string_view_literals;
  const std::string_view long_name = "Central European Summer Time";
  // The embedded NUL in "A\0B" has to count as an ordinary character; the sv suffix keeps its
  // length at 3.
  for (std::string_view text : {""sv, "Z"sv, "CET"sv, "GMT+10"sv, "ABCDEFG"sv, "ABCDEFGH"sv, "A\0B"sv, long_name}) {
    SCOPED_TRACE(std::string(text));
    const ZoneName name(text);
    EXPECT_EQ(name.view(), text);
    EXPECT_EQ(name.size(), text.size());
    EXPECT_EQ(name.empty(), text.empty());
    EXPECT_EQ(name.str(), std::string(text));

    ZoneName copy = name;
    EXPECT_EQ(copy, name);
    EXPECT_EQ(copy.view(), text);
    // A name that fits is held in the object itself: no heap block.
    const auto first = reinterpret_cast<std::uintptr_t>(&name);
    const auto at = reinterpret_cast<std::uintptr_t>(name.view().data());
    // Nothing is required of where the view of an empty name points.
    if (!text.empty()) {
      EXPECT_EQ(at >= first && at < first + sizeof name, text.size() <= ZoneName::kInline);
    }

    ZoneName moved = std::move(copy);
    EXPECT_EQ(moved.view(), text);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): a moved-from name is empty

    // Assignment over a short and over a long name, and to itself.
    for (std::string_view before : {"EST"sv, long_name}) {
      ZoneName target(before);
      target = name;
      EXPECT_EQ(target.view(), text);
      ZoneName other(before);
      target = std::move(other);
      EXPECT_EQ(target.view(), before);
      const ZoneName& same = target;
      // The reference makes this a copy of the object onto itself; an assignment that released its
      // old block before reading the source would lose the text.
      target = same;
      EXPECT_EQ(target.view(), before);
    }
    EXPECT_EQ(name == ZoneName("EST"), text == "EST");
    EXPECT_EQ(name == ZoneName(long_name), text == long_name);
  }
}

TEST(Date, ZoneOfAnyNameLength) {
  const Date cest{1720000000, 0, Zone::Fixed("Central European Summer Time", 2 * 3600)};
  EXPECT_EQ(FormatDateText(cest), "2024-07-03 11:46:40 +0200 Central European Summer Time");
  EXPECT_EQ(cest.Abbreviation(), "Central European Summer Time");
  const Date copy = cest.In(cest.zone);
  EXPECT_EQ(copy, cest);
  // Same instant and same offset, but the name is a prefix of the other, so equality must compare
  // whole names. The next check keeps the name and changes the offset.
  EXPECT_NE(copy, cest.In(Zone::Fixed("Central European Summer", 2 * 3600)));
  EXPECT_NE(cest.In(Zone::Fixed("CEST", 2 * 3600)), cest.In(Zone::Fixed("CEST", 3600)));
  EXPECT_EQ(Date{}.zone, Zone::UTC());
  EXPECT_NE(Zone::UTC(), Zone::Local());
  EXPECT_NE(Zone::UTC(), Zone::Fixed("", 0));
}

// Berlin's rules from a table, and from the process's zone set by TZ.
TEST(Date, LocalZoneFollowsTheRules) {
  const kv::testing::FakeLocalZone table = kv::testing::CentralEuropeanZone();
  kv::testing::ScopedZone tz("Europe/Berlin");
  // The cast gives both elements one pointer type, without which the type of the braced list could
  // not be deduced.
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
  // The day before the epoch is a Wednesday: (4 - 1) mod 7 = 3, with Sunday as 0. Negative seconds
  // must therefore round down to a day.
  EXPECT_EQ((Date{-86400, 0, Zone::UTC()}.Fields().weekday), 3);
}

}  // namespace
}  // namespace kv::plist
