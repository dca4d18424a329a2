#include "suntrigger/sun.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

namespace kv::suntrigger {
namespace {

constexpr double kEarthRadius = 6356900;  // metres
constexpr double kMaxLatitude = 89.8;
constexpr double kJ2000 = 2451545;
constexpr double kDaysPerCentury = 36525;

double rad(double degrees) { return degrees * std::numbers::pi / 180; }
double deg(double radians) { return radians * 180 / std::numbers::pi; }

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Hour angle in degrees at which the sun's centre stands at zenith angle
// `zenith`, or nothing when it never does that day.
std::optional<double> hourAngle(double lat, double declination, double zenith) {
  const double phi = rad(lat), delta = rad(declination);
  const double arg = (std::cos(rad(zenith)) - std::sin(phi) * std::sin(delta)) / (std::cos(phi) * std::cos(delta));
  if (!(arg >= -1 && arg <= 1)) return std::nullopt;
  return deg(std::acos(arg));
}

std::string shortest(double v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// The error for a day on which the sun does not reach the event's angle.
// For sunrise and sunset it tells polar night from polar day by the sun's
// apparent zenith angle at solar noon.
Error neverReaches(EventKind kind, double lat, double lon, double jd, double equationOfTime) {
  if (kind.computation == Computation::kDawn || kind.computation == Computation::kDusk) {
    return Error("sun never reaches " + shortest(kind.zenith - 90) + " degrees below the horizon, at this location");
  }
  const double noon = 720 - 4 * lon - equationOfTime;
  const double t = (jd + noon / 1440 - kJ2000) / kDaysPerCentury;
  const double zenith = std::abs(lat - solarTerms(t).declination);
  const double apparent = zenith - refraction(90 - zenith);
  if (apparent > 90) return Error("sun is always below the horizon on this day, at this location");
  return Error("sun is always above the horizon on this day, at this location");
}

}  // namespace

EventKind eventKindOf(At at) {
  switch (at.value()) {
    case At::kAstronomicalDawn:
      return {Computation::kDawn, 108};
    case At::kNauticalDawn:
      return {Computation::kDawn, 102};
    case At::kDawn:
      return {Computation::kDawn, 96};
    case At::kSunrise:
      return {Computation::kSunrise, 90 + 32.0 / 120};
    case At::kSunset:
      return {Computation::kSunset, 90 + 32.0 / 120};
    case At::kDusk:
      return {Computation::kDusk, 96};
    case At::kNauticalDusk:
      return {Computation::kDusk, 102};
    case At::kAstronomicalDusk:
      return {Computation::kDusk, 108};
  }
  (void)at.String();  // throws for a value with no meaning
  return {Computation::kDawn, 108};
}

double julianDay(int64_t year, int month, int day) {
  if (month <= 2) {
    year -= 1;
    month += 12;
  }
  const double a = std::floor(static_cast<double>(year) / 100);
  const double b = 2 - a + std::floor(a / 4);
  return std::floor(365.25 * static_cast<double>(year + 4716)) + std::floor(30.6001 * (month + 1)) + day + b - 1524.5;
}

SolarTerms solarTerms(double t) {
  // Geometric mean longitude and anomaly of the sun, eccentricity of the
  // earth's orbit.
  double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360);
  if (l0 < 0) l0 += 360;
  const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
  const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
  // Equation of centre, true and apparent longitude.
  const double mr = rad(m);
  const double c = std::sin(mr) * (1.914602 - t * (0.004817 + 0.000014 * t)) +
                   std::sin(2 * mr) * (0.019993 - 0.000101 * t) + std::sin(3 * mr) * 0.000289;
  const double trueLong = l0 + c;
  const double omega = 125.04 - 1934.136 * t;
  const double lambda = trueLong - 0.00569 - 0.00478 * std::sin(rad(omega));
  // Mean obliquity of the ecliptic and its correction.
  const double seconds = 21.448 - t * (46.8150 + t * (0.00059 - t * 0.001813));
  const double epsilon0 = 23 + (26 + seconds / 60) / 60;
  const double epsilon = epsilon0 + 0.00256 * std::cos(rad(omega));

  const double declination = deg(std::asin(std::sin(rad(epsilon)) * std::sin(rad(lambda))));

  const double y = std::pow(std::tan(rad(epsilon) / 2), 2);
  const double l0r = rad(l0);
  const double eot = y * std::sin(2 * l0r) - 2 * e * std::sin(mr) + 4 * e * y * std::sin(mr) * std::cos(2 * l0r) -
                     0.5 * y * y * std::sin(4 * l0r) - 1.25 * e * e * std::sin(2 * mr);
  return {declination, 4 * deg(eot)};
}

double refraction(double elevation) {
  if (elevation >= 85) return 0;
  const double t = std::tan(rad(elevation));
  double arcseconds;
  if (elevation > 5) {
    arcseconds = 58.1 / t - 0.07 / (t * t * t) + 0.000086 / (t * t * t * t * t);
  } else if (elevation > -0.575) {
    const double e = elevation;
    arcseconds = 1735 + e * (-518.2 + e * (103.4 + e * (-12.79 + 0.711 * e)));
  } else {
    arcseconds = -20.774 / t;
  }
  return arcseconds / 3600;
}

double horizonDip(double elev) {
  if (!(elev > 0)) return 0;
  return deg(std::acos(kEarthRadius / (kEarthRadius + elev)));
}

Result<plist::Date> sunEvent(const Observer& observer, const plist::Date& day, EventKind kind) {
  const double lat = std::clamp(observer.lat, -kMaxLatitude, kMaxLatitude);
  const double lon = observer.lon;
  const double zenith = kind.zenith + horizonDip(observer.elev);
  const double r = refraction(90 - zenith);

  const plist::Civil utc = day.In(plist::Zone::UTC()).Fields();
  const double jd = julianDay(utc.year, utc.month, utc.day);

  // First pass, at 0h UT of the day, for an approximate time.
  const double t = (jd - kJ2000) / kDaysPerCentury;
  const SolarTerms first = solarTerms(t);
  std::optional<double> h = hourAngle(lat, first.declination, zenith - r);
  // This pass only estimates the time of day. Near polar night the sun can
  // reach the event's angle (zenith plus refraction, as the second pass asks)
  // and yet stay short of the zenith less refraction; the day has its event
  // all the same, so the estimate is taken at the second pass's angle.
  if (!h) h = hourAngle(lat, first.declination, zenith + r);
  if (!h) return Fail(neverReaches(kind, lat, lon, jd, first.equationOfTime));
  const double m = 720 + 4 * (-lon - (kind.setting() ? -*h : *h)) - first.equationOfTime;

  // Second pass, at that time.
  const double t2 = ((kDaysPerCentury * t + kJ2000) + m / 1440 - kJ2000) / kDaysPerCentury;
  const SolarTerms second = solarTerms(t2);
  h = hourAngle(lat, second.declination, zenith + r);
  if (!h) return Fail(neverReaches(kind, lat, lon, jd, second.equationOfTime));
  const double m2 = 720 + 4 * (-lon - (kind.setting() ? -*h : *h)) - second.equationOfTime;

  const double nanos = m2 * 60 * 1e9;
  // Only longitudes tens of millions of degrees wide land outside the
  // nanosecond range (about 292 years).
  if (!(std::abs(nanos) < 9.2e18)) return Fail("beyond range");
  const int64_t ns = static_cast<int64_t>(nanos);  // truncates toward zero

  const plist::Civil local = day.Fields();
  const int64_t midnight = plist::DaysFromCivil(local.year, local.month, local.day) * 86400;
  const int64_t whole = floorDiv(ns, 1000000000);
  return plist::Date{midnight + whole, static_cast<int32_t>(ns - whole * 1000000000), day.zone};
}

}  // namespace kv::suntrigger
