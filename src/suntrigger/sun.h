// The sun computation: the time of a sun event on one day at one place, by
// the NOAA Solar Calculator equations with a refraction correction and a
// horizon dip for the observer's height.
#ifndef KV_SUNTRIGGER_SUN_H_
#define KV_SUNTRIGGER_SUN_H_

#include <cstdint>

#include "base/error.h"
#include "plist/date.h"
#include "suntrigger/at.h"

namespace kv::suntrigger {

// Where the event is watched from.
struct Observer {
  double lat = 0;   // degrees, north positive
  double lon = 0;   // degrees, east positive
  double elev = 0;  // metres; zero or less means no dip
};

enum class Computation { kDawn, kSunrise, kSunset, kDusk };

// How an event is computed: which side of noon and the zenith angle of the
// sun's centre, in degrees, before refraction and dip.
struct EventKind {
  Computation computation;
  double zenith;

  bool setting() const { return computation == Computation::kSunset || computation == Computation::kDusk; }
};

// The computation and zenith angle of an event. For a value outside 0 to 7
// this throws as At::String does.
EventKind eventKindOf(At at);

// The time of the event for the search date `day`: the Julian day comes from
// day's calendar date in UTC, the instant is midnight UTC of day's calendar
// date in day's own zone plus the computed minutes (truncated to whole
// nanoseconds), shown in day's zone.
//
// Fails with "sun never reaches N degrees below the horizon, at this
// location" (dawn and dusk), or "sun is always below the horizon on this day,
// at this location" / "sun is always above the horizon on this day, at this
// location" (sunrise and sunset) when the sun does not reach the angle; and
// with "beyond range" when the time lies too far from the day to be
// represented (which only absurd longitudes give).
[[nodiscard]] Result<plist::Date> sunEvent(const Observer& observer, const plist::Date& day, EventKind kind);

// Pieces of the computation, for tests.

// Julian day at 0h UT of a proleptic Gregorian date (Meeus).
double julianDay(int64_t year, int month, int day);

// Declination of the sun (degrees) and the equation of time (minutes) at
// Julian century t from J2000.0.
struct SolarTerms {
  double declination;
  double equationOfTime;
};
SolarTerms solarTerms(double t);

// Atmospheric refraction, in degrees, for a true elevation in degrees.
double refraction(double elevation);

// Dip of the visible horizon, in degrees, for an observer height in metres.
double horizonDip(double elev);

}  // namespace kv::suntrigger

#endif  // KV_SUNTRIGGER_SUN_H_
