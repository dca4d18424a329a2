/*
 * These tests feed JSON text to ReadParameters and check the record or the error that comes back.
 * One helper expects success and hands on the record, the other expects failure and hands on the
 * message, so a test body is mainly a list of inputs and results. The local time zone is shared
 * process state that decides how a numeric offset in "time" is read. It is therefore pinned before
 * reading, by the fixture or, in the zone test, by hand.
 */
#include "suntrigger/parameters.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scoped_zone.h"

namespace kv::suntrigger {
namespace {

using kv::testing::ScopedZone;
using plist::Date;
using plist::Zone;

constexpr const char* kUTC = "UTC0";
// A POSIX TZ rule, whose sign runs opposite to ISO offsets: CET-1 is one hour east of UTC. Summer
// time runs from the last Sunday of March to the last Sunday of October at 03:00.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

class ReadParametersTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the zone is set before the body runs.
  // With UTC as local zone, an offset such as +02:00 can only come out as a fixed zone.
  ScopedZone zone_{kUTC};
};

// A failed read is recorded without stopping the test; the default record returned then keeps the
// caller's field checks from touching an absent value.
Parameters MustRead(std::string_view json) {
  Result<Parameters> p = ReadParameters(json);
  EXPECT_TRUE(p.has_value()) << json << ": " << (p ? "" : p.error().message());
  return p.value_or(Parameters{});
}

// An unexpected success is recorded and gives an empty string, so callers that want a non-empty
// message fail on it as well.
std::string ErrorOf(std::string_view json) {
  Result<Parameters> p = ReadParameters(json);
  EXPECT_FALSE(p.has_value()) << json;
  return p ? "" : p.error().message();
}

TEST_F(ReadParametersTest, ReadsEveryField) {
  // Each value differs from its field's default, so a key that was not read would show up below.
  Parameters p = MustRead(R"({"at":"sunset","long":13.405,"lat":52.52,"elev":34.5,
      "time":"2024-06-01T03:30:00Z","offset":-900,"limit":1})");
  EXPECT_EQ(p.At, At::kSunset);
  EXPECT_EQ(p.Long, 13.405);
  EXPECT_EQ(p.Lat, 52.52);
  EXPECT_EQ(p.Elev, 34.5);
  ASSERT_TRUE(p.Time.has_value());
  EXPECT_EQ(*p.Time, plist::DateFromFields(2024, 6, 1, 3, 30, 0, 0, Zone::UTC()));
  EXPECT_EQ(p.Offset, -900);
  EXPECT_EQ(p.Limit, 1);
}

TEST_F(ReadParametersTest, AbsentKeysAndNullsKeepTheDefaults) {
  for (const char* json : {"{}", " { } ", R"({"at":null,"long":null,"lat":null,"elev":null,"time":null,
      "offset":null,"limit":null})"}) {
    Parameters p = MustRead(json);
    // The default event is a real one, so the record alone cannot tell an absent "at" from a
    // request for astronomical dawn. An absent "time" does show, as an empty optional.
    EXPECT_EQ(p.At, At::kAstronomicalDawn) << json;
    EXPECT_EQ(p.Long, 0);
    EXPECT_EQ(p.Lat, 0);
    EXPECT_EQ(p.Elev, 0);
    EXPECT_FALSE(p.Time.has_value());
    EXPECT_EQ(p.Offset, 0);
    EXPECT_EQ(p.Limit, 0);
  }
  // A null after a value leaves that value.
  Parameters p = MustRead(R"({"lat":5,"lat":null,"at":"dusk","at":null,"time":"2024-06-01T03:30:00Z","time":null})");
  EXPECT_EQ(p.Lat, 5);
  EXPECT_EQ(p.At, At::kDusk);
  EXPECT_TRUE(p.Time.has_value());
}

TEST_F(ReadParametersTest, KeysMatchWithoutRegardToCaseAndLaterDuplicatesWin) {
  Parameters p = MustRead(R"({"AT":"dusk","Lat":1.5,"LONG":-2,"eLeV":3,"TIME":"2024-06-01T03:30:00Z",
      "Offset":60,"LIMIT":7})");
  EXPECT_EQ(p.At, At::kDusk);
  EXPECT_EQ(p.Lat, 1.5);
  EXPECT_EQ(p.Long, -2);
  EXPECT_EQ(p.Elev, 3);
  EXPECT_TRUE(p.Time.has_value());
  EXPECT_EQ(p.Offset, 60);
  EXPECT_EQ(p.Limit, 7);

  // The two orders together show that position decides: a later "LAT" beats an earlier exact
  // "lat", and the reverse.
  EXPECT_EQ(MustRead(R"({"lat":1,"LAT":2})").Lat, 2);
  EXPECT_EQ(MustRead(R"({"LAT":2,"lat":1})").Lat, 1);
  EXPECT_EQ(MustRead(R"({"at":"dawn","At":"sunrise","at":"dusk"})").At, At::kDusk);
  // Near misses are other keys.
  EXPECT_EQ(MustRead(R"({"lat ":5,"latitude":6,"la":7})").Lat, 0);
}

TEST_F(ReadParametersTest, UnknownKeysAreIgnoredWhateverTheyHold) {
  // The "lat" and "at" inside "x" and "y" must not reach the outer record; the nested "at":3 would
  // be an error if it were taken for the field.
  Parameters p = MustRead(R"({"x":{"lat":5,"at":3},"lat":1,"y":[1,{"at":"nope"},[null]],"z":"dusk",
      "w":true,"v":-1.5e300,"u":null})");
  EXPECT_EQ(p.Lat, 1);
  EXPECT_EQ(p.At, At::kAstronomicalDawn);
}

TEST_F(ReadParametersTest, NumbersForTheRealFields) {
  Parameters p = MustRead(R"({"long":-180,"lat":1e1,"elev":-2.5E-1})");
  EXPECT_EQ(p.Long, -180);
  EXPECT_EQ(p.Lat, 10);
  EXPECT_EQ(p.Elev, -0.25);
  // This is 2^64, and the next value is one below the smallest signed 64-bit integer. Whole
  // numbers too big for an integer type must still be read as doubles.
  EXPECT_EQ(MustRead(R"({"long":18446744073709551616})").Long, 18446744073709551616.0);
  EXPECT_EQ(MustRead(R"({"long":-9223372036854775809})").Long, -9223372036854775809.0);
}

TEST_F(ReadParametersTest, WholeNumbersForOffsetAndLimit) {
  // The rows straddle both ends of the 32-bit range. 1.0 and 1e2 fail although their values are
  // whole, because the written form counts. For failing rows `want` is not looked at.
  struct Case {
    const char* value;
    bool ok;
    int32_t want;
  } cases[] = {
      {"-900", true, -900},         {"0", true, 0},
      {"-0", true, 0},              {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},     {"-2147483649", false, 0},
      {"1.5", false, 0},            {"1.0", false, 0},
      {"1e2", false, 0},            {"18446744073709551616", false, 0},
      {"\"5\"", false, 0},          {"true", false, 0},
      {"[1]", false, 0},            {"{}", false, 0},
  };
  for (const auto& c : cases) {
    for (const char* key : {"offset", "limit"}) {
      const std::string json = std::string("{\"") + key + "\":" + c.value + "}";
      Result<Parameters> p = ReadParameters(json);
      // This must be an ASSERT: the lines below dereference p, which is valid only when it holds a
      // value.
      ASSERT_EQ(p.has_value(), c.ok) << json;
      if (c.ok) {
        EXPECT_EQ(key[0] == 'o' ? p->Offset : p->Limit, c.want) << json;
      }
    }
  }
}

TEST_F(ReadParametersTest, ValuesOfTheWrongKindFail) {
  // Every text here is well-formed JSON, so only the kind of the value can cause the failure.
  // 1717212600 is 03:30 UTC on 2024-06-01 in Unix seconds, and is refused all the same.
  for (const char* json : {R"({"at":3})", R"({"at":true})", R"({"at":["dusk"]})", R"({"at":{}})",
                           R"({"lat":"1"})", R"({"long":false})", R"({"elev":[]})", R"({"lat":{"lat":1}})",
                           R"({"time":1717212600})", R"({"time":["2024-06-01T03:30:00Z"]})",
                           R"({"time":true})"}) {
    EXPECT_FALSE(ErrorOf(json).empty()) << json;
  }
}

TEST_F(ReadParametersTest, AnUnknownEventFailsWithItsOwnMessage) {
  // Key names ignore letter case, but event names do not.
  EXPECT_EQ(ErrorOf(R"({"at":"Dusk"})"), "[At] unknown string value:Dusk");
  EXPECT_EQ(ErrorOf(R"({"at":"civil\tdawn"})"), "[At] unknown string value:civil\tdawn");
  EXPECT_EQ(ErrorOf(R"({"at":""})"), "[At] unknown string value:");
  EXPECT_EQ(ErrorOf(R"({"at":"sunrise "})"), "[At] unknown string value:sunrise ");
  // Escapes are resolved before the text is looked up.
  EXPECT_EQ(MustRead(R"({"at":"sun\u0073et"})").At, At::kSunset);
  // The event text is reported before a value of the wrong kind, wherever it
  // stands; malformed JSON is reported before both.
  EXPECT_EQ(ErrorOf(R"({"offset":1.5,"at":"Dusk"})"), "[At] unknown string value:Dusk");
  // The syntax error stands after the bad event name, so the name may be reported only once the
  // whole text has proved well formed.
  const std::string syntax = ErrorOf(R"({"at":"Dusk","lat":})");
  EXPECT_NE(syntax, "[At] unknown string value:Dusk");
  EXPECT_FALSE(syntax.empty());
}

TEST_F(ReadParametersTest, MalformedJSONFails) {
  // 1e400 fits the JSON grammar but exceeds the largest double, about 1.8e308. The \xff byte is
  // invalid UTF-8 and fails even inside an unknown key.
  for (const char* json : {"", " ", "{", "}", "{\"at\":}", "{\"at\" \"dusk\"}", "{\"at\":\"dusk\",}",
                           "{'at':'dusk'}", "{} x", "{}{}", "{\"lat\":01}", "{\"lat\":.5}", "{\"lat\":NaN}",
                           "{\"lat\":1e400}", "{\"at\":\"dusk", "{\"at\":\"\\x\"}", "{\"a\xff\":1}", "[1,"}) {
    EXPECT_FALSE(ErrorOf(json).empty()) << json;
  }
}

TEST_F(ReadParametersTest, OnlyAnObjectIsAQuestion) {
  // A top-level null fails, unlike a null held by a field.
  for (const char* json : {"[]", "[{\"at\":\"dusk\"}]", "3", "\"dusk\"", "true", "null"}) {
    EXPECT_FALSE(ErrorOf(json).empty()) << json;
  }
}

TEST_F(ReadParametersTest, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // The brackets balance, so depth alone is the reason for refusal.
  const std::string deep = "{\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  EXPECT_FALSE(ErrorOf(deep).empty());
  const std::string unclosed = "{\"x\":" + std::string(1000000, '{');
  EXPECT_FALSE(ErrorOf(unclosed).empty());
  // Moderate nesting in an ignored key is fine.
  const std::string moderate = "{\"x\":" + std::string(500, '[') + std::string(500, ']') + ",\"lat\":3}";
  EXPECT_EQ(MustRead(moderate).Lat, 3);
}

TEST_F(ReadParametersTest, TimesKeepTheirZone) {
  Parameters p = MustRead(R"({"time":"2024-06-01T05:30:00+02:00"})");
  ASSERT_TRUE(p.Time.has_value());
  EXPECT_EQ(p.Time->zone, Zone::Fixed("", 7200));
  EXPECT_TRUE(p.Time->SameInstant(plist::DateFromFields(2024, 6, 1, 3, 30, 0, 0, Zone::UTC())));

  p = MustRead(R"({"time":"2024-06-01T03:30:00Z"})");
  EXPECT_EQ(p.Time->zone, Zone::UTC());

  // Digits past the ninth are dropped, leaving 123456789 nanoseconds. The offset is -34200
  // seconds, so 03:30 local is 13:00 UTC.
  p = MustRead(R"({"time":"2024-06-01T03:30:00.123456789123-09:30"})");
  EXPECT_EQ(p.Time->zone, Zone::Fixed("", -(9 * 3600 + 1800)));
  EXPECT_EQ(p.Time->nanos, 123456789);
  EXPECT_TRUE(p.Time->SameInstant(plist::DateFromFields(2024, 6, 1, 13, 0, 0, 123456789, Zone::UTC())));
}

// A plain TEST needs its own suite name, since GoogleTest does not allow TEST and TEST_F to share
// one.
TEST(ReadParametersZone, TheLocalZoneStandsInForItsOwnOffset) {
  {
    ScopedZone berlin(kBerlin);
    // Summer time: +02:00 is the local offset then, +01:00 is not.
    EXPECT_EQ(MustRead(R"({"time":"2024-06-01T12:00:00+02:00"})").Time->zone, Zone::Local());
    EXPECT_EQ(MustRead(R"({"time":"2024-06-01T12:00:00+01:00"})").Time->zone, Zone::Fixed("", 3600));
    // The same +01:00 that was a fixed zone in June is the local zone in January: the comparison
    // uses the local offset at the given instant, not today's.
    EXPECT_EQ(MustRead(R"({"time":"2024-01-15T12:00:00+01:00"})").Time->zone, Zone::Local());
    EXPECT_EQ(MustRead(R"({"time":"2024-01-15T12:00:00+02:00"})").Time->zone, Zone::Fixed("", 7200));
    // "Z" is always UTC.
    EXPECT_EQ(MustRead(R"({"time":"2024-01-15T12:00:00Z"})").Time->zone, Zone::UTC());
  }
  ScopedZone utc(kUTC);
  // A written zero offset follows the local-zone rule, so here it gives the local zone, where "Z"
  // would give UTC.
  EXPECT_EQ(MustRead(R"({"time":"2024-01-15T12:00:00+00:00"})").Time->zone, Zone::Local());
  EXPECT_EQ(MustRead(R"({"time":"2024-01-15T12:00:00-00:00"})").Time->zone, Zone::Local());
}

TEST_F(ReadParametersTest, MalformedTimesFail) {
  // The list covers field widths, separators, calendar limits and trailing text. Lower-case t and
  // z and second 60 are refused, and so are full-width digits.
  for (const char* text : {"", "2024-06-01", "2024-06-01T03:30:00", "2024-06-01 03:30:00Z", "2024-06-01t03:30:00Z",
                           "2024-06-01T03:30:00z", "2024-06-01T3:30:00Z", "2024-6-01T03:30:00Z",
                           "2024-13-01T03:30:00Z", "2024-00-01T03:30:00Z", "2023-02-29T03:30:00Z",
                           "2024-04-31T03:30:00Z", "2024-06-01T24:00:00Z", "2024-06-01T23:60:00Z",
                           "2024-06-01T23:59:60Z", "2024-06-01T03:30:00.Z", "2024-06-01T03:30:00,5Z",
                           "2024-06-01T03:30:00+24:00", "2024-06-01T03:30:00+02:60", "2024-06-01T03:30:00+0200",
                           "2024-06-01T03:30:00+02", "2024-06-01T03:30:00Z ", "+2024-06-01T03:30:00Z",
                           "2024-06-01T03:30:00ZZ", "１９７０-01-01T00:00:00Z"}) {
    const std::string json = std::string(R"({"time":")") + text + "\"}";
    EXPECT_FALSE(ErrorOf(json).empty()) << text;
  }
  // Leap day and the ends of the year range are fine.
  EXPECT_TRUE(ReadParameters(R"({"time":"2024-02-29T00:00:00Z"})").has_value());
  EXPECT_TRUE(ReadParameters(R"({"time":"0000-01-01T00:00:00Z"})").has_value());
  // +23:59 is the largest offset accepted; +24:00 is in the failing list above.
  EXPECT_TRUE(ReadParameters(R"({"time":"9999-12-31T23:59:59.999999999+23:59"})").has_value());
}

}  // namespace
}  // namespace kv::suntrigger
