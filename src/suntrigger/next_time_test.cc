#include "suntrigger/next_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "testing/scoped_zone.h"

namespace kv::suntrigger {
namespace {

using kv::testing::ScopedZone;
using plist::Date;

constexpr const char* kUTC = "UTC0";
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kKolkata = "IST-5:30";

// The answer to a question: the date-time text without its quotes, or
// "error: " and the message.
std::string Ask(const std::string& json) {
  Result<std::string> r = NextTime(json);
  if (!r) return "error: " + r.error().message();
  EXPECT_GE(r->size(), 2u);
  EXPECT_EQ(r->front(), '"');
  EXPECT_EQ(r->back(), '"');
  EXPECT_EQ(r->find('\n'), std::string::npos);
  return r->substr(1, r->size() - 2);
}

Date Instant(const std::string& text) {
  Result<Date> d = ParseRFC3339(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(Date{});
}

std::string Question(const std::string& at, double lat, double lon, const std::string& time,
                     const std::string& extra = "") {
  return "{\"at\":\"" + at + "\",\"lat\":" + std::to_string(lat) + ",\"long\":" + std::to_string(lon) +
         ",\"time\":\"" + time + "\"" + extra + "}";
}

// The same instant moved by some seconds, as answer text in its zone.
std::string Shift(const std::string& text, int64_t seconds) {
  Date d = Instant(text);
  d.seconds += seconds;
  return formatAnswer(d);
}

class NextTimeTest : public ::testing::Test {
 protected:
  ScopedZone zone_{kUTC};
};

// Reference times to compare with: computed with PyEphem 4.1 (the Debian
// python3-ephem package) using the NOAA Solar Calculator's conventions: no
// atmosphere model (pressure 0), the sun's centre at -0.8333 degrees for
// sunrise and sunset (upper limb plus 34' of standard refraction) and at
// -6, -12 and -18 degrees for the twilights, observer at sea level; the next
// rising or setting after the question's time, rounded to the second. The
// NOAA calculator prints minutes, so agreement within a minute is what is
// asked of the computation. The morning questions are put at noon of the
// day before, the evening ones at noon of the day, so that the question's
// local date is its UTC date.
struct Known {
  const char* place;
  double lat, lon;
  const char* time;
  const char* at;
  const char* want;
};
constexpr Known kKnown[] = {
    {"London", 51.5074, -0.1278, "2024-06-20T12:00:00+01:00", "sunrise", "2024-06-21T04:43:12+01:00"},
    {"London", 51.5074, -0.1278, "2024-06-21T12:00:00+01:00", "sunset", "2024-06-21T21:21:38+01:00"},
    {"London", 51.5074, -0.1278, "2024-06-20T12:00:00+01:00", "dawn", "2024-06-21T03:55:25+01:00"},
    {"London", 51.5074, -0.1278, "2024-06-21T12:00:00+01:00", "nautical dusk", "2024-06-21T23:24:01+01:00"},
    {"New York", 40.7128, -74.006, "2024-12-20T12:00:00-05:00", "sunrise", "2024-12-21T07:16:48-05:00"},
    {"New York", 40.7128, -74.006, "2024-12-21T12:00:00-05:00", "sunset", "2024-12-21T16:32:01-05:00"},
    {"New York", 40.7128, -74.006, "2024-12-20T12:00:00-05:00", "dawn", "2024-12-21T06:45:48-05:00"},
    {"New York", 40.7128, -74.006, "2024-12-21T12:00:00-05:00", "nautical dusk", "2024-12-21T17:37:31-05:00"},
    {"New York", 40.7128, -74.006, "2024-12-20T12:00:00-05:00", "astronomical dawn", "2024-12-21T05:37:57-05:00"},
    {"New York", 40.7128, -74.006, "2024-12-21T12:00:00-05:00", "astronomical dusk", "2024-12-21T18:10:53-05:00"},
    {"Sydney", -33.8688, 151.2093, "2024-03-19T12:00:00+11:00", "sunrise", "2024-03-20T06:58:21+11:00"},
    {"Sydney", -33.8688, 151.2093, "2024-03-20T12:00:00+11:00", "sunset", "2024-03-20T19:06:18+11:00"},
    {"Sydney", -33.8688, 151.2093, "2024-03-19T12:00:00+11:00", "dawn", "2024-03-20T06:33:25+11:00"},
    {"Sydney", -33.8688, 151.2093, "2024-03-20T12:00:00+11:00", "nautical dusk", "2024-03-20T20:00:13+11:00"},
    {"Sydney", -33.8688, 151.2093, "2024-03-19T12:00:00+11:00", "astronomical dawn", "2024-03-20T05:34:53+11:00"},
    {"Sydney", -33.8688, 151.2093, "2024-03-20T12:00:00+11:00", "astronomical dusk", "2024-03-20T20:29:35+11:00"},
    {"Quito", -0.1807, -78.4678, "2024-09-21T12:00:00-05:00", "sunrise", "2024-09-22T06:03:05-05:00"},
    {"Quito", -0.1807, -78.4678, "2024-09-22T12:00:00-05:00", "sunset", "2024-09-22T18:09:33-05:00"},
    {"Quito", -0.1807, -78.4678, "2024-09-21T12:00:00-05:00", "dawn", "2024-09-22T05:42:25-05:00"},
    {"Quito", -0.1807, -78.4678, "2024-09-22T12:00:00-05:00", "nautical dusk", "2024-09-22T18:54:12-05:00"},
    {"Quito", -0.1807, -78.4678, "2024-09-21T12:00:00-05:00", "astronomical dawn", "2024-09-22T04:54:26-05:00"},
    {"Quito", -0.1807, -78.4678, "2024-09-22T12:00:00-05:00", "astronomical dusk", "2024-09-22T19:18:12-05:00"},
    {"Reykjavik", 64.1466, -21.9426, "2024-01-31T12:00:00Z", "sunrise", "2024-02-01T10:09:42Z"},
    {"Reykjavik", 64.1466, -21.9426, "2024-02-01T12:00:00Z", "sunset", "2024-02-01T17:13:44Z"},
    {"Reykjavik", 64.1466, -21.9426, "2024-01-31T12:00:00Z", "dawn", "2024-02-01T09:12:31Z"},
    {"Reykjavik", 64.1466, -21.9426, "2024-02-01T12:00:00Z", "nautical dusk", "2024-02-01T19:10:09Z"},
    {"Reykjavik", 64.1466, -21.9426, "2024-01-31T12:00:00Z", "astronomical dawn", "2024-02-01T07:17:44Z"},
    {"Reykjavik", 64.1466, -21.9426, "2024-02-01T12:00:00Z", "astronomical dusk", "2024-02-01T20:05:59Z"},
    {"Tokyo", 35.6762, 139.6503, "2024-08-14T12:00:00+09:00", "sunrise", "2024-08-15T05:00:21+09:00"},
    {"Tokyo", 35.6762, 139.6503, "2024-08-15T12:00:00+09:00", "sunset", "2024-08-15T18:30:50+09:00"},
    {"Tokyo", 35.6762, 139.6503, "2024-08-14T12:00:00+09:00", "dawn", "2024-08-15T04:33:16+09:00"},
    {"Tokyo", 35.6762, 139.6503, "2024-08-15T12:00:00+09:00", "nautical dusk", "2024-08-15T19:30:15+09:00"},
    {"Tokyo", 35.6762, 139.6503, "2024-08-14T12:00:00+09:00", "astronomical dawn", "2024-08-15T03:26:32+09:00"},
    {"Tokyo", 35.6762, 139.6503, "2024-08-15T12:00:00+09:00", "astronomical dusk", "2024-08-15T20:04:18+09:00"},
    {"Cape Town", -33.9249, 18.4241, "2024-06-20T12:00:00+02:00", "sunrise", "2024-06-21T07:51:25+02:00"},
    {"Cape Town", -33.9249, 18.4241, "2024-06-21T12:00:00+02:00", "sunset", "2024-06-21T17:45:00+02:00"},
    {"Cape Town", -33.9249, 18.4241, "2024-06-20T12:00:00+02:00", "dawn", "2024-06-21T07:23:40+02:00"},
    {"Cape Town", -33.9249, 18.4241, "2024-06-21T12:00:00+02:00", "nautical dusk", "2024-06-21T18:44:01+02:00"},
    {"Cape Town", -33.9249, 18.4241, "2024-06-20T12:00:00+02:00", "astronomical dawn", "2024-06-21T06:21:54+02:00"},
    {"Cape Town", -33.9249, 18.4241, "2024-06-21T12:00:00+02:00", "astronomical dusk", "2024-06-21T19:14:31+02:00"},
    {"Honolulu", 21.3069, -157.8583, "2024-01-14T12:00:00-10:00", "sunrise", "2024-01-15T07:11:32-10:00"},
    {"Honolulu", 21.3069, -157.8583, "2024-01-15T12:00:00-10:00", "sunset", "2024-01-15T18:10:14-10:00"},
    {"Honolulu", 21.3069, -157.8583, "2024-01-14T12:00:00-10:00", "dawn", "2024-01-15T06:47:43-10:00"},
    {"Honolulu", 21.3069, -157.8583, "2024-01-15T12:00:00-10:00", "nautical dusk", "2024-01-15T19:01:21-10:00"},
    {"Honolulu", 21.3069, -157.8583, "2024-01-14T12:00:00-10:00", "astronomical dawn", "2024-01-15T05:53:26-10:00"},
    {"Honolulu", 21.3069, -157.8583, "2024-01-15T12:00:00-10:00", "astronomical dusk", "2024-01-15T19:28:19-10:00"},
};

TEST_F(NextTimeTest, AgreesWithTheAlmanacWithinAMinute) {
  for (const Known& k : kKnown) {
    const std::string got = Ask(Question(k.at, k.lat, k.lon, k.time));
    const std::string want = k.want;
    ASSERT_EQ(got.size(), want.size()) << k.place << " " << k.at << ": " << got;
    // Same zone text, and the instants a minute apart at most.
    EXPECT_EQ(got.substr(19), want.substr(19)) << k.place << " " << k.at;
    const int64_t diff = Instant(got).seconds - Instant(want).seconds;
    EXPECT_LE(std::abs(diff), 60) << k.place << " " << k.at << ": " << got << " against " << want;
  }
  // Where the almanac has no event, neither has the computation.
  EXPECT_EQ(Ask(Question("astronomical dawn", 51.5074, -0.1278, "2024-06-20T12:00:00+01:00")),
            "error: sun never reaches 18 degrees below the horizon, at this location");
}

TEST_F(NextTimeTest, AnEventAtTheReferenceTimeIsNotTheAnswer) {
  const std::string today = Ask(Question("sunset", 52.52, 13.405, "2024-06-01T12:00:00+02:00"));
  ASSERT_TRUE(today.starts_with("2024-06-01T21:")) << today;
  // Passing an answer back gives the following event.
  const std::string tomorrow = Ask(Question("sunset", 52.52, 13.405, today));
  ASSERT_TRUE(tomorrow.starts_with("2024-06-02T21:")) << tomorrow;
  const int64_t day = Instant(tomorrow).seconds - Instant(today).seconds;
  EXPECT_GT(day, 86400);  // Berlin's sunsets get later in June
  EXPECT_LT(day, 86400 + 120);
  // Two seconds earlier the same sunset is still ahead.
  EXPECT_EQ(Ask(Question("sunset", 52.52, 13.405, Shift(today, -2))), today);
}

TEST_F(NextTimeTest, SunsetAtNoonAndOneSecondAfterSunset) {
  const std::string noon = Ask(Question("sunset", 48.8566, 2.3522, "2024-09-10T12:00:00+02:00"));
  ASSERT_TRUE(noon.starts_with("2024-09-10T20:")) << noon;
  const std::string after = Ask(Question("sunset", 48.8566, 2.3522, Shift(noon, 1)));
  EXPECT_TRUE(after.starts_with("2024-09-11T20:")) << after;
  // Right after local midnight it is still 9 September in UTC: the sun is
  // taken for that date, and the minutes are counted from 10 September, so
  // the answer is the same evening, a couple of minutes off the noon answer.
  const std::string early = Ask(Question("sunset", 48.8566, 2.3522, "2024-09-10T00:00:01+02:00"));
  EXPECT_TRUE(early.starts_with("2024-09-10T20:")) << early;
  EXPECT_LE(std::abs(Instant(early).seconds - Instant(noon).seconds), 180) << early;
}

TEST_F(NextTimeTest, OffsetAndLimitAroundSunset) {
  const double lat = 40.4168, lon = -3.7038;  // Madrid
  const std::string sunset = Ask(Question("sunset", lat, lon, "2024-05-05T12:00:00+02:00"));
  const std::string next = Ask(Question("sunset", lat, lon, sunset));
  ASSERT_TRUE(sunset.starts_with("2024-05-05T21:")) << sunset;
  ASSERT_TRUE(next.starts_with("2024-05-06T21:")) << next;
  struct Case {
    int64_t asked;  // seconds from today's sunset
    int offset, limit;
    std::string want;
  } cases[] = {
      // Ten minutes before sunset, fifteen minutes early: today's shifted
      // time has passed, with or without the limit.
      {-600, -900, 0, Shift(next, -900)},
      {-600, -900, 1, Shift(next, -900)},
      // Ten minutes after sunset, thirty minutes late: the limit lets
      // today's sunset count.
      {600, 1800, 0, Shift(next, 1800)},
      {600, 1800, 7, Shift(sunset, 1800)},
      {600, 1800, -1, Shift(sunset, 1800)},
      // Twenty minutes before, fifteen early: today's, either way.
      {-1200, -900, 0, Shift(sunset, -900)},
      {-1200, -900, 1, Shift(sunset, -900)},
      // No offset: the limit changes nothing.
      {-600, 0, 0, sunset},
      {-600, 0, 1, sunset},
      {600, 0, 1, next},
      // Later still.
      {-600, 300, 0, Shift(sunset, 300)},
      {600, -300, 1, Shift(next, -300)},
  };
  for (const auto& c : cases) {
    const std::string extra = ",\"offset\":" + std::to_string(c.offset) + ",\"limit\":" + std::to_string(c.limit);
    EXPECT_EQ(Ask(Question("sunset", lat, lon, Shift(sunset, c.asked), extra)), c.want)
        << "asked " << c.asked << " offset " << c.offset << " limit " << c.limit;
  }
}

TEST_F(NextTimeTest, PolarDayAndNightAreReported) {
  EXPECT_EQ(Ask(Question("astronomical dusk", 60, 10, "2024-06-15T12:00:00Z")),
            "error: sun never reaches 18 degrees below the horizon, at this location");
  EXPECT_EQ(Ask(Question("sunrise", 80, 10, "2024-12-15T12:00:00Z")),
            "error: sun is always below the horizon on this day, at this location");
  EXPECT_EQ(Ask(Question("sunset", 80, 10, "2024-06-15T12:00:00Z")),
            "error: sun is always above the horizon on this day, at this location");
  // Reported on the first search date even though later dates have the event
  // (the sun rises again at 70 degrees north late in January).
  EXPECT_EQ(Ask(Question("sunrise", 70, 20, "2024-12-20T12:00:00Z")),
            "error: sun is always below the horizon on this day, at this location");
  EXPECT_TRUE(Ask(Question("sunrise", 70, 20, "2025-01-25T12:00:00Z")).starts_with("2025-01-2"));
}

TEST_F(NextTimeTest, TheAnswerKeepsTheQuestionsZone) {
  struct Case {
    const char* time;
    const char* suffix;
  } cases[] = {
      {"2024-06-01T12:00:00+02:00", "+02:00"}, {"2024-06-01T10:00:00Z", "Z"},
      {"2024-06-01T06:30:00-03:30", "-03:30"}, {"2024-06-01T10:00:00+00:00", "Z"},
      {"2024-06-01T10:00:00-00:00", "Z"},      {"2024-06-01T23:45:00+14:00", "+14:00"},
  };
  for (const auto& c : cases) {
    const std::string got = Ask(Question("sunset", 52.52, 13.405, c.time));
    EXPECT_TRUE(got.ends_with(c.suffix)) << c.time << " -> " << got;
    EXPECT_EQ(got.size(), std::string("2024-06-01T21:19:39").size() + std::string(c.suffix).size()) << got;
  }
  // Fractions of a second in the question are fine; the answer has none.
  const std::string got = Ask(Question("sunset", 52.52, 13.405, "2024-06-01T12:00:00.999999999+02:00"));
  EXPECT_EQ(got.find('.'), std::string::npos) << got;
}

TEST_F(NextTimeTest, TheLocalZoneFollowsItsClockChanges) {
  const std::string q = Question("sunset", 52.52, 13.405, "2024-10-26T20:00:00+02:00");
  // Under UTC the offset is a fixed one.
  EXPECT_TRUE(Ask(q).ends_with("+02:00")) << Ask(q);
  // In Berlin +02:00 is the local zone, which is an hour behind by the next
  // evening.
  ScopedZone berlin(kBerlin);
  const std::string local = Ask(q);
  EXPECT_TRUE(local.starts_with("2024-10-27T16:")) << local;
  EXPECT_TRUE(local.ends_with("+01:00")) << local;
}

TEST_F(NextTimeTest, WithoutATimeTheSearchStartsNowInTheLocalZone) {
  for (const char* tz : {kKolkata, kUTC}) {
    ScopedZone zone(tz);
    for (const char* json : {R"({"at":"sunset","lat":19.07,"long":72.88})",
                             R"({"at":"sunset","lat":19.07,"long":72.88,"time":null})",
                             R"({"at":"sunset","lat":19.07,"long":72.88,"time":"0001-01-01T00:00:00Z"})",
                             R"({"at":"sunset","lat":19.07,"long":72.88,"time":"0001-01-01T05:00:00+05:00"})"}) {
      const int64_t before = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
      const std::string got = Ask(json);
      EXPECT_TRUE(got.ends_with(tz == kUTC ? "Z" : "+05:30")) << json << " -> " << got;
      const int64_t at = Instant(got).seconds;
      EXPECT_GE(at, before - 1) << got;
      EXPECT_LT(at, before + 2 * 86400) << got;
    }
  }
}

TEST_F(NextTimeTest, LatitudesBeyond89Point8AreThatLatitude) {
  struct Case {
    const char* at;
    const char* time;
  } cases[] = {
      {"dawn", "2024-10-08T00:00:00Z"},
      {"sunrise", "2024-03-18T00:00:00Z"},
      {"astronomical dusk", "2024-06-18T00:00:00+02:00"},
  };
  for (const auto& c : cases) {
    for (double sign : {1.0, -1.0}) {
      const std::string want = Ask(Question(c.at, sign * 89.8, 45, c.time));
      for (double lat : {89.85, 90.0, 120.0}) {
        EXPECT_EQ(Ask(Question(c.at, sign * lat, 45, c.time)), want) << c.at << " " << sign * lat;
      }
    }
  }
  EXPECT_TRUE(Ask(Question("dawn", 89.8, 45, "2024-10-08T00:00:00Z")).starts_with("2024-10-08T")) << "an event";
}

TEST_F(NextTimeTest, NegativeHeightIsSeaLevel) {
  for (const char* at : {"sunrise", "sunset", "dusk", "astronomical dawn"}) {
    const std::string sea = Ask(Question(at, 46.2, 6.14, "2024-07-01T12:00:00+02:00"));
    EXPECT_EQ(Ask(Question(at, 46.2, 6.14, "2024-07-01T12:00:00+02:00", ",\"elev\":-120")), sea) << at;
    EXPECT_EQ(Ask(Question(at, 46.2, 6.14, "2024-07-01T12:00:00+02:00", ",\"elev\":0")), sea) << at;
    EXPECT_NE(Ask(Question(at, 46.2, 6.14, "2024-07-01T12:00:00+02:00", ",\"elev\":1500")), sea) << at;
  }
}

TEST_F(NextTimeTest, TheSearchEndsAfter366Dates) {
  // At the equator sunset stays near 18:00 UTC all year. Shifted back by 365
  // days less five hours, only the sunset of the last search date (reference
  // plus exactly 365 days) lands after the reference.
  const std::string lastDate = Ask(Question("sunset", 0, 0, "2024-12-31T12:00:00Z"));
  ASSERT_TRUE(lastDate.starts_with("2024-12-31T18:")) << lastDate;
  const int offset = -(365 * 86400 + 5 * 3600);
  EXPECT_EQ(Ask(Question("sunset", 0, 0, "2024-01-01T12:00:00Z", ",\"limit\":1,\"offset\":" + std::to_string(offset))),
            Shift(lastDate, offset));
  // A day more and nothing qualifies.
  EXPECT_EQ(Ask(Question("sunset", 0, 0, "2024-01-01T12:00:00Z",
                         ",\"limit\":1,\"offset\":" + std::to_string(offset - 86400))),
            "error: beyond range");
  EXPECT_EQ(Ask(Question("sunset", 0, 0, "2024-01-01T12:00:00Z", ",\"offset\":-40000000")), "error: beyond range");
  EXPECT_EQ(Ask(Question("sunset", 0, 0, "2024-01-01T12:00:00Z", ",\"offset\":-2147483648,\"limit\":1")),
            "error: beyond range");
  // A large positive offset is simply added.
  const std::string first = Ask(Question("sunset", 0, 0, "2024-01-01T12:00:00Z"));
  EXPECT_EQ(Ask(Question("sunset", 0, 0, "2024-01-01T12:00:00Z", ",\"offset\":2147483647")),
            Shift(first, 2147483647));
}

TEST_F(NextTimeTest, ReadingErrorsAreTheAnswer) {
  EXPECT_EQ(Ask(R"({"at":"Dusk","time":"2024-06-01T12:00:00Z"})"), "error: [At] unknown string value:Dusk");
  EXPECT_EQ(Ask(R"({"at":3})").substr(0, 7), "error: ");
  EXPECT_EQ(Ask(R"({"offset":1.5})").substr(0, 7), "error: ");
  EXPECT_EQ(Ask(R"({"time":"2024-06-01"})").substr(0, 7), "error: ");
  EXPECT_EQ(Ask("").substr(0, 7), "error: ");
}

TEST_F(NextTimeTest, DefaultsAreAstronomicalDawnAtZeroZero) {
  EXPECT_EQ(Ask(R"({"time":"2024-03-01T12:00:00Z"})"),
            Ask(R"({"at":"astronomical dawn","lat":0,"long":0,"elev":0,"offset":0,"limit":0,
                    "time":"2024-03-01T12:00:00Z"})"));
  EXPECT_TRUE(Ask(R"({"time":"2024-03-01T12:00:00Z"})").starts_with("2024-03-02T04:"));
}

TEST_F(NextTimeTest, WithoutAReferenceTimeThereIsNoSearch) {
  Result<Date> r = nextTime(Parameters{});
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace kv::suntrigger
