/*
 * Turns instants into calendar fields and back, and writes dates as text. The formatters go
 * through Date::Fields, which adds the zone's offset and splits the sum into days and a time of
 * day; the two builders run the other way. Offsets of local dates come from LocalZone::Current(),
 * which reads one atomic pointer and falls back to the C library's zone when that is null.
 * ZoneName, the name a fixed zone carries, packs short names into a single word and owns a heap
 * string for longer ones.
 */
#include "plist/date.h"

#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace kv::plist {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Floor division that rounds toward negative infinity.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The process's zone through the C library: localtime_r for an instant,
// tzname for the standard and daylight-saving names.
class ProcessZone final : public LocalZone {
 public:
  std::optional<Reading> At(int64_t seconds) const override {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    // localtime_r gives null when the year does not fit in struct tm; that becomes "cannot tell"
    // for the caller.
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    return Reading{static_cast<int>(tm.tm_gmtoff), tm.tm_zone != nullptr ? tm.tm_zone : ""};
  }

  std::optional<int> OffsetOfName(std::string_view abbreviation) const override {
    // tzname, timezone and daylight are filled in by tzset, so it has to run before they are read.
    tzset();
    // `timezone` counts seconds west of UTC, hence the negation: for central Europe it is -3600,
    // so "CET" gives 3600 and "CEST", an hour more, 7200.
    if (tzname[0] != nullptr && abbreviation == tzname[0]) return static_cast<int>(-timezone);
    if (daylight != 0 && tzname[1] != nullptr && abbreviation == tzname[1]) {
      return static_cast<int>(-timezone) + 3600;
    }
    return std::nullopt;
  }
};

// Null stands for the process's zone. The pointer is borrowed and is not deleted here.
std::atomic<const LocalZone*> g_local_zone{nullptr};

// The local zone's offset at an instant.
bool LocalOffset(int64_t seconds, int* offset) {
  auto reading = LocalZone::Current().At(seconds);
  // On failure `*offset` keeps the caller's value, which LocalDateFromFields relies on for its
  // starting offset of 0.
  if (!reading) return false;
  *offset = reading->offset;
  return true;
}

// The sign is split off first so that the divisions work on a magnitude: -5400 gives "-0130", or
// "-01:30" with a colon. Seconds beyond a whole minute are dropped.
std::string OffsetText(int offset, bool colon) {
  char sign = offset < 0 ? '-' : '+';
  int a = offset < 0 ? -offset : offset;
  char buf[16];
  std::snprintf(buf, sizeof buf, colon ? "%c%02d:%02d" : "%c%02d%02d", sign, a / 3600, a / 60 % 60);
  return buf;
}

std::string DateTimeText(const Civil& c, char separator) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d%c%02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, separator, c.hour, c.minute, c.second);
  return buf;
}

std::string FractionText(int32_t nanos) {
  // Besides giving no fraction for zero, this ensures a nonzero digit that stops the trimming loop
  // below: 250000000 becomes ".250000000", then ".25".
  if (nanos == 0) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, ".%09d", nanos);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  return s;
}

}  // namespace

ZoneName::ZoneName(std::string_view text) {
  if (text.empty()) return;
  if (text.size() > kInline) {
    word_ = reinterpret_cast<std::uintptr_t>(new std::string(text));
    return;
  }
  // The length goes in the byte of lowest value with the low bit set as the tag: "CET" gives 3 * 2
  // + 1 = 7. The characters must be copied after this, since the assignment overwrites the whole
  // word.
  word_ = text.size() * 2 + 1;
  std::memcpy(reinterpret_cast<unsigned char*>(&word_) + kFirstByte, text.data(), text.size());
}

// The word is copied first, which is enough for a short name. A held string is then replaced by
// one of this object's own, so that two destructors do not delete the same string.
ZoneName::ZoneName(const ZoneName& o) : word_(o.word_) {
  if (const std::string* held = o.Held()) word_ = reinterpret_cast<std::uintptr_t>(new std::string(*held));
}

ZoneName& ZoneName::operator=(const ZoneName& o) {
  // The copy is made before the old name is released, so a failed allocation leaves this object
  // unchanged.
  if (this != &o) *this = ZoneName(o);
  return *this;
}

ZoneName& ZoneName::operator=(ZoneName&& o) noexcept {
  // Without this test a self-move would delete the held string and leave the name empty. Otherwise
  // the source ends as the empty name and owns nothing.
  if (this != &o) {
    delete Held();
    word_ = std::exchange(o.word_, 0);
  }
  return *this;
}

ZoneName::~ZoneName() { delete Held(); }

// Null for an inline name and also for the empty one, whose word is 0; the destructor and view()
// both depend on that.
const std::string* ZoneName::Held() const {
  return Inline() ? nullptr : reinterpret_cast<const std::string*>(static_cast<std::uintptr_t>(word_));
}

// For a short name the view points into this object, so it must not outlive the object or a change
// to it.
std::string_view ZoneName::view() const {
  if (Inline()) {
    return {reinterpret_cast<const char*>(&word_) + kFirstByte, static_cast<std::size_t>((word_ & 0xFF) / 2)};
  }
  const std::string* held = Held();
  return held != nullptr ? std::string_view(*held) : std::string_view();
}

const LocalZone& LocalZone::Process() {
  static const ProcessZone zone;
  return zone;
}

const LocalZone& LocalZone::Current() {
  // Loaded once, so the null test and the use see the same pointer even if another thread calls
  // Use between them.
  const LocalZone* zone = g_local_zone.load();
  return zone != nullptr ? *zone : Process();
}

const LocalZone* LocalZone::Use(const LocalZone* zone) { return g_local_zone.exchange(zone); }

int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For 1970-01-01 that gives year 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // The corrections remove the leap days so that dividing by 365 does not tip into the next year.
  // On the last day of a 400-year era, doe 146096, this is (146096 - 100 + 4 - 1) / 365 = 399;
  // without the final term it would be 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2);
}

int DaysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

int Date::Offset() const {
  switch (zone.kind) {
    case Zone::Kind::kUTC:
      return 0;
    case Zone::Kind::kFixed:
      return zone.offset;
    case Zone::Kind::kLocal: {
      int offset = 0;
      // A local zone that cannot tell counts as offset 0, and Abbreviation answers "UTC" in the
      // same case, so the two agree.
      return LocalOffset(seconds, &offset) ? offset : 0;
    }
  }
  return 0;
}

std::string Date::Abbreviation() const {
  switch (zone.kind) {
    case Zone::Kind::kUTC:
      return "UTC";
    case Zone::Kind::kFixed:
      return zone.name.str();
    case Zone::Kind::kLocal: {
      auto reading = LocalZone::Current().At(seconds);
      return reading ? reading->abbreviation : "UTC";
    }
  }
  return "";
}

Civil Date::Fields() const {
  const int64_t local = seconds + Offset();
  // Flooring keeps the time of day non-negative before 1970: -1 second in UTC is day -1 with 86399
  // seconds left, or 23:59:59 on 1969-12-31.
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t rest = local - days * kSecondsPerDay;
  Civil c;
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.nanos = nanos;
  // The remainder lies in -6..6, and adding 11 makes it positive: day 0 gives 4, Thursday, and day
  // -1 gives 3, Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return c;
}

Date DateFromFields(int64_t year, int month, int day, int hour, int minute, int second, int32_t nanos,
                    Zone zone) {
  // Only a fixed zone shifts the result; a local zone counts as 0 here, so local fields belong in
  // LocalDateFromFields. The offset is read before `zone` is moved away.
  const int offset = zone.kind == Zone::Kind::kFixed ? zone.offset : 0;
  const int64_t local =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return Date{local - offset, nanos, std::move(zone)};
}

Date LocalDateFromFields(int64_t year, int month, int day, int hour, int minute, int second,
                         int32_t nanos) {
  const int64_t local =
      DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // Try the offsets in force a day either side of the guess; the first one
  // that maps back onto the same local time wins.
  int offset = 0;
  // The first guess reads the local time as if it were UTC. It stands if no probe below agrees, as
  // for a time skipped by a clock change.
  LocalOffset(local, &offset);
  int64_t utc = local - offset;
  int check = 0;
  // The earlier day is probed first, so a repeated local time gets the offset in force before the
  // change. When clocks go back from +7200 to +3600 at 01:00 UTC, 02:30 maps to 00:30 UTC, where
  // +7200 still holds, and the search ends there.
  for (int64_t probe : {utc - kSecondsPerDay, utc, utc + kSecondsPerDay}) {
    if (LocalOffset(probe, &check) && LocalOffset(local - check, &offset) && offset == check) {
      utc = local - check;
      break;
    }
  }
  return Date{utc, nanos, Zone::Local()};
}

// The fraction is dropped, not rounded.
std::string FormatISO8601UTC(const Date& d) { return DateTimeText(d.In(Zone::UTC()).Fields(), 'T') + "Z"; }

std::string FormatRFC3339(const Date& d) {
  const int offset = d.Offset();
  std::string s = DateTimeText(d.Fields(), 'T') + FractionText(d.nanos);
  // A zero offset is written as "Z" whatever the zone, including a fixed or local one.
  return s + (offset == 0 ? "Z" : OffsetText(offset, true));
}

std::string FormatDateText(const Date& d) {
  const int offset = d.Offset();
  std::string abbreviation = d.Abbreviation();
  // A bare offset of an hour thus ends the text with "+0100 +0100".
  if (abbreviation.empty()) abbreviation = OffsetText(offset, false);
  return DateTimeText(d.Fields(), ' ') + FractionText(d.nanos) + " " + OffsetText(offset, false) + " " +
         abbreviation;
}

}  // namespace kv::plist
