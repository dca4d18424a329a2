#include "suntrigger/sun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace kv::suntrigger {
namespace {

using plist::Date;
using plist::DateFromFields;
using plist::Zone;

constexpr At kAll[] = {At::kAstronomicalDawn, At::kNauticalDawn, At::kDawn,         At::kSunrise,
                       At::kSunset,           At::kDusk,         At::kNauticalDusk, At::kAstronomicalDusk};

Date UTCDay(int year, int month, int day, int hour = 0) {
  return DateFromFields(year, month, day, hour, 0, 0, 0, Zone::UTC());
}

// Julian century of a UT date and hour.
double Century(int year, int month, int day, double hour) {
  return (julianDay(year, month, day) + hour / 24 - 2451545) / 36525;
}

// The outcome of one computation as text, to compare results and errors alike.
std::string Outcome(const Result<Date>& r) {
  if (!r) return "error: " + r.error().message();
  return plist::FormatRFC3339(*r) + " zone " + std::to_string(static_cast<int>(r->zone.kind)) + " " +
         std::to_string(r->zone.offset);
}

TEST(Sun, JulianDayAtMidnight) {
  struct Case {
    int year, month, day;
    double jd;
  } cases[] = {
      {2000, 1, 1, 2451544.5},  {1957, 10, 4, 2436115.5}, {2024, 3, 1, 2460370.5},
      {1582, 10, 15, 2299160.5}, {1600, 2, 29, 2305506.5}, {2024, 1, 1, 2460310.5},
      {2024, 12, 31, 2460675.5},
  };
  for (const auto& c : cases) EXPECT_EQ(julianDay(c.year, c.month, c.day), c.jd) << c.year << "-" << c.month;
}

TEST(Sun, SolarTermsAtKnownMoments) {
  struct Case {
    const char* what;
    int year, month, day;
    double hour, declination, equationOfTime;
  } cases[] = {
      // Declinations from an almanac; the equation of time near its extremes.
      {"June solstice", 2024, 6, 20, 20.85, 23.4382, -1.79},
      {"March equinox", 2024, 3, 20, 3.1, 0.0, -7.40},
      {"November maximum", 2024, 11, 3, 12, -15.3004, 16.49},
      {"February minimum", 2024, 2, 11, 12, -14.0964, -14.23},
  };
  for (const auto& c : cases) {
    SolarTerms s = solarTerms(Century(c.year, c.month, c.day, c.hour));
    EXPECT_NEAR(s.declination, c.declination, 0.005) << c.what;
    EXPECT_NEAR(s.equationOfTime, c.equationOfTime, 0.02) << c.what;
  }
}

TEST(Sun, RefractionByElevation) {
  struct Case {
    double elevation, arcseconds;
  } cases[] = {
      {90, 0},
      {85, 0},
      {10, 58.1 / std::tan(10 * M_PI / 180) - 0.07 / std::pow(std::tan(10 * M_PI / 180), 3) +
               0.000086 / std::pow(std::tan(10 * M_PI / 180), 5)},
      {5, 574.625},  // the polynomial, 5 itself not being above 5
      {0, 1735},
      {-0.575, -20.774 / std::tan(-0.575 * M_PI / 180)},
      {-18, -20.774 / std::tan(-18 * M_PI / 180)},
  };
  for (const auto& c : cases) EXPECT_NEAR(refraction(c.elevation), c.arcseconds / 3600, 1e-12) << c.elevation;
  EXPECT_GT(refraction(84.9), 0);
  // The horizon refraction the sunrise angle meets: about 31 arc minutes.
  EXPECT_NEAR(refraction(90 - eventKindOf(At::kSunrise).zenith), 0.52244, 1e-5);
}

TEST(Sun, HorizonDip) {
  EXPECT_EQ(horizonDip(0), 0);
  EXPECT_EQ(horizonDip(-100), 0);
  EXPECT_NEAR(horizonDip(1000), 1.016217, 1e-6);
  EXPECT_NEAR(horizonDip(8848), 3.021244, 1e-6);
}

TEST(Sun, EventKinds) {
  struct Case {
    At at;
    Computation computation;
    double zenith;
  } cases[] = {
      {At::kAstronomicalDawn, Computation::kDawn, 108}, {At::kNauticalDawn, Computation::kDawn, 102},
      {At::kDawn, Computation::kDawn, 96},              {At::kSunrise, Computation::kSunrise, 90 + 32.0 / 120},
      {At::kSunset, Computation::kSunset, 90 + 32.0 / 120}, {At::kDusk, Computation::kDusk, 96},
      {At::kNauticalDusk, Computation::kDusk, 102},     {At::kAstronomicalDusk, Computation::kDusk, 108},
  };
  for (const auto& c : cases) {
    EventKind k = eventKindOf(c.at);
    EXPECT_EQ(k.computation, c.computation) << c.at.String();
    EXPECT_EQ(k.zenith, c.zenith) << c.at.String();
  }
  EXPECT_THROW(eventKindOf(At(9)), std::logic_error);
}

TEST(Sun, EventsOfADayAreInOrder) {
  // Berlin, 2024-04-10: every event exists and they follow one another.
  Date previous{};
  for (At at : kAll) {
    Result<Date> r = sunEvent({52.52, 13.405, 0}, UTCDay(2024, 4, 10, 9), eventKindOf(at));
    ASSERT_TRUE(r.has_value()) << at.String() << ": " << r.error().message();
    EXPECT_EQ(r->zone, Zone::UTC());
    EXPECT_TRUE(r->seconds > previous.seconds) << at.String();
    EXPECT_GE(r->nanos, 0);
    EXPECT_LT(r->nanos, 1000000000);
    previous = *r;
  }
}

TEST(Sun, PolarMessages) {
  struct Case {
    double lat;
    Date day;
    At at;
    const char* message;
  } cases[] = {
      {60, UTCDay(2024, 6, 15), At::kAstronomicalDusk, "sun never reaches 18 degrees below the horizon, at this location"},
      {60, UTCDay(2024, 6, 15), At::kAstronomicalDawn, "sun never reaches 18 degrees below the horizon, at this location"},
      {66, UTCDay(2024, 6, 21), At::kNauticalDawn, "sun never reaches 12 degrees below the horizon, at this location"},
      {63, UTCDay(2024, 6, 21), At::kDusk, "sun never reaches 6 degrees below the horizon, at this location"},
      {-63, UTCDay(2024, 12, 21), At::kDawn, "sun never reaches 6 degrees below the horizon, at this location"},
      {80, UTCDay(2024, 12, 15), At::kSunrise, "sun is always below the horizon on this day, at this location"},
      {80, UTCDay(2024, 12, 15), At::kSunset, "sun is always below the horizon on this day, at this location"},
      {-80, UTCDay(2024, 6, 15), At::kSunrise, "sun is always below the horizon on this day, at this location"},
      {80, UTCDay(2024, 6, 15), At::kSunrise, "sun is always above the horizon on this day, at this location"},
      {-80, UTCDay(2024, 12, 15), At::kSunset, "sun is always above the horizon on this day, at this location"},
      // In polar night even the deepest dawn angle can be out of reach.
      {89, UTCDay(2024, 12, 21), At::kAstronomicalDawn,
       "sun never reaches 18 degrees below the horizon, at this location"},
  };
  for (const auto& c : cases) {
    Result<Date> r = sunEvent({c.lat, 10, 0}, c.day, eventKindOf(c.at));
    ASSERT_FALSE(r.has_value()) << c.lat << " " << c.at.String() << " " << Outcome(r);
    EXPECT_EQ(r.error().message(), c.message) << c.lat << " " << c.at.String();
  }
}

TEST(Sun, TheShortDaysBeforePolarNightHaveTheirEvents) {
  // At 67 degrees north around midwinter the sun's upper limb clears the
  // refracted horizon for an hour or two about noon. The sun never reaches
  // the sunrise zenith less refraction there, only the zenith plus
  // refraction; the day still has a sunrise and a sunset, not polar day.
  // Almanac times (PyEphem, NOAA conventions, see next_time_test.cc).
  struct Case {
    Date day;
    At at;
    Date almanac;
  } cases[] = {
      {UTCDay(2024, 1, 1), At::kSunrise, DateFromFields(2024, 1, 1, 9, 59, 0, 0, Zone::UTC())},
      {UTCDay(2024, 1, 1), At::kSunset, DateFromFields(2024, 1, 1, 12, 7, 53, 0, Zone::UTC())},
      {UTCDay(2024, 12, 21), At::kSunrise, DateFromFields(2024, 12, 21, 10, 13, 23, 0, Zone::UTC())},
      {UTCDay(2024, 12, 21), At::kSunset, DateFromFields(2024, 12, 21, 11, 43, 10, 0, Zone::UTC())},
  };
  for (const auto& c : cases) {
    Result<Date> r = sunEvent({67, 15, 0}, c.day, eventKindOf(c.at));
    ASSERT_TRUE(r.has_value()) << c.at.String() << " " << plist::FormatRFC3339(c.day) << ": " << r.error().message();
    // The sun crawls along the horizon here: minutes, not seconds.
    EXPECT_LE(std::abs(r->seconds - c.almanac.seconds), 240) << Outcome(r);
  }
  // The events of 89.8 degrees near the equinox, where the sun circles
  // along the horizon, exist too.
  EXPECT_TRUE(sunEvent({89.8, 0, 0}, UTCDay(2024, 3, 18), eventKindOf(At::kSunrise)).has_value());
}

TEST(Sun, LatitudeIsClampedAt89Point8) {
  // Whatever happens at +-89.8 degrees (an event, or a polar error) happens
  // the same way nearer the pole and beyond it.
  for (int day = 0; day < 366; day += 3) {
    const Date d{UTCDay(2024, 1, 1).seconds + day * 86400, 0, Zone::UTC()};
    for (At at : kAll) {
      for (double sign : {1.0, -1.0}) {
        const std::string want = Outcome(sunEvent({sign * 89.8, 20, 0}, d, eventKindOf(at)));
        for (double lat : {89.81, 89.9, 90.0, 91.0, 1e6}) {
          EXPECT_EQ(Outcome(sunEvent({sign * lat, 20, 0}, d, eventKindOf(at))), want)
              << sign * lat << " " << at.String() << " day " << day;
        }
      }
    }
  }
  // Some of those are events, not only errors.
  EXPECT_TRUE(sunEvent({89.8, 20, 0}, UTCDay(2024, 10, 8), eventKindOf(At::kDawn)).has_value());
}

TEST(Sun, HeightLowersTheHorizon) {
  const Observer sea{47.5, 8.5, 0};
  const Date day = UTCDay(2024, 9, 1);
  for (At at : kAll) {
    const std::string flat = Outcome(sunEvent(sea, day, eventKindOf(at)));
    for (double below : {-1.0, -500.0, -1e9}) {
      EXPECT_EQ(Outcome(sunEvent({sea.lat, sea.lon, below}, day, eventKindOf(at))), flat) << at.String();
    }
  }
  // From a mountain the sun rises earlier and sets later.
  const Observer peak{47.5, 8.5, 3000};
  Result<Date> riseLow = sunEvent(sea, day, eventKindOf(At::kSunrise));
  Result<Date> riseHigh = sunEvent(peak, day, eventKindOf(At::kSunrise));
  Result<Date> setLow = sunEvent(sea, day, eventKindOf(At::kSunset));
  Result<Date> setHigh = sunEvent(peak, day, eventKindOf(At::kSunset));
  ASSERT_TRUE(riseLow && riseHigh && setLow && setHigh);
  // A dip of 1.76 degrees is worth some 8 to 12 minutes at this latitude.
  EXPECT_GT(riseLow->seconds - riseHigh->seconds, 8 * 60);
  EXPECT_LT(riseLow->seconds - riseHigh->seconds, 12 * 60);
  EXPECT_GT(setHigh->seconds - setLow->seconds, 8 * 60);
  EXPECT_LT(setHigh->seconds - setLow->seconds, 12 * 60);
}

TEST(Sun, TheDayComesFromTheUTCDateAndTheInstantFromTheOwnZonesDate) {
  // 2024-03-20T00:30+11:00 is 2024-03-19T13:30Z: the sun is computed for
  // 19 March (UTC), and the minutes are counted from midnight UTC of
  // 20 March (the date in the search date's zone).
  const Date inZone = DateFromFields(2024, 3, 20, 0, 30, 0, 0, Zone::Fixed("", 11 * 3600));
  const Date inUTC = inZone.In(Zone::UTC());
  for (At at : kAll) {
    Result<Date> zoned = sunEvent({-33.87, 151.21, 0}, inZone, eventKindOf(at));
    Result<Date> utc = sunEvent({-33.87, 151.21, 0}, inUTC, eventKindOf(at));
    ASSERT_TRUE(zoned && utc) << at.String();
    EXPECT_EQ(zoned->seconds, utc->seconds + 86400) << at.String();
    EXPECT_EQ(zoned->nanos, utc->nanos);
    EXPECT_EQ(zoned->zone, inZone.zone);
  }
  // Where both dates agree, the zone changes nothing but the display.
  const Date noonZoned = DateFromFields(2024, 3, 20, 12, 0, 0, 0, Zone::Fixed("", 3600));
  Result<Date> a = sunEvent({48.1, 11.6, 0}, noonZoned, eventKindOf(At::kSunset));
  Result<Date> b = sunEvent({48.1, 11.6, 0}, noonZoned.In(Zone::UTC()), eventKindOf(At::kSunset));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->SameInstant(*b));
}

TEST(Sun, TimesBeforeMidnightUTC) {
  // Far east the morning falls on the previous UTC day: the minutes are
  // negative and the instant still has its nanoseconds in range.
  Result<Date> r = sunEvent({35.68, 139.65, 0}, UTCDay(2024, 8, 15, 6), eventKindOf(At::kSunrise));
  ASSERT_TRUE(r.has_value());
  EXPECT_LT(r->seconds, UTCDay(2024, 8, 15).seconds);
  EXPECT_GT(r->seconds, UTCDay(2024, 8, 14, 19).seconds);
  EXPECT_GE(r->nanos, 0);
  EXPECT_LT(r->nanos, 1000000000);
}

TEST(Sun, LongitudesTooWideForAnInstant) {
  for (double lon : {1e12, -1e12}) {
    Result<Date> r = sunEvent({10, lon, 0}, UTCDay(2024, 8, 15), eventKindOf(At::kSunset));
    ASSERT_FALSE(r.has_value()) << lon;
    EXPECT_EQ(r.error().message(), "beyond range");
  }
  // Wider still, the sun's position itself is taken at a meaningless time;
  // the answer is some error, never an instant.
  for (double lon : {1e300, -1e300, 1.7e308}) {
    EXPECT_FALSE(sunEvent({10, lon, 0}, UTCDay(2024, 8, 15), eventKindOf(At::kSunset)).has_value()) << lon;
  }
}

}  // namespace
}  // namespace kv::suntrigger
