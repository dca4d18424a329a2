/*
 * Answers a JSON question by trying one date after another. NextTime reads the question and
 * settles the reference time, then nextTime asks sunEvent about each date until an event
 * qualifies. An error from either step ends the work and is passed on.
 */
#include "suntrigger/next_time.h"

#include <chrono>

#include "suntrigger/sun.h"

namespace kv::suntrigger {
namespace {

constexpr int64_t kStep = 86400;             // one search date to the next
constexpr int64_t kSearchSpan = 365 * kStep;  // reference to the search end

plist::Date addSeconds(plist::Date d, int64_t seconds) {
  d.seconds += seconds;
  return d;
}

bool after(const plist::Date& a, const plist::Date& b) {
  return a.seconds != b.seconds ? a.seconds > b.seconds : a.nanos > b.nanos;
}

plist::Date now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  int64_t seconds = ns / 1000000000;
  int64_t rest = ns % 1000000000;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest: -1 ns becomes -1
  // s and 999999999 ns.
  if (rest < 0) {
    rest += 1000000000;
    --seconds;
  }
  return plist::Date{seconds, static_cast<int32_t>(rest), plist::Zone::Local()};
}

// 0001-01-01T00:00:00Z, the time a question without one carries.
bool isZero(const plist::Date& d) {
  return d.seconds == plist::DaysFromCivil(1, 1, 1) * 86400 && d.nanos == 0;
}

}  // namespace

Result<plist::Date> nextTime(const Parameters& p) {
  if (!p.Time) return Fail("no reference time");
  const plist::Date reference = *p.Time;
  const EventKind kind = eventKindOf(p.At);
  const Observer observer{p.Lat, p.Long, p.Elev};

  plist::Date search = reference;
  const plist::Date end = addSeconds(reference, kSearchSpan);
  for (;;) {
    Result<plist::Date> event = sunEvent(observer, search, kind);
    if (!event) return Fail(event.error());
    // With the event 600 s before the reference and an Offset of 1800, a nonzero Limit gives
    // reference + 1200 s; a zero Limit moves on to the next date.
    if (p.Limit != 0 || after(*event, reference)) {
      plist::Date shifted = p.Offset != 0 ? addSeconds(*event, p.Offset) : *event;
      if (after(shifted, reference)) return shifted;
    }
    search = addSeconds(search, kStep);
    // Also ends the loop when a large negative Offset keeps every shifted event in the past.
    if (after(search, end)) return Fail(kErrBeyondRange);
  }
}

std::string formatAnswer(const plist::Date& d) {
  plist::Date whole = d;
  whole.nanos = 0;  // cut off, not rounded
  return plist::FormatRFC3339(whole);
}

Result<std::string> NextTime(std::string_view json) {
  Result<Parameters> p = ReadParameters(json);
  if (!p) return Fail(p.error());
  if (p->Time && !isZero(*p->Time)) {
    // Answers lose their fraction, so an event may lie just after its printed time; the extra
    // second keeps a question that passes an answer back from finding it again.
    p->Time = addSeconds(*p->Time, 1);
  } else {
    p->Time = now();
  }
  Result<plist::Date> event = nextTime(*p);
  if (!event) return Fail(event.error());
  std::string answer = "\"";
  answer += formatAnswer(*event);
  answer += '"';
  return answer;
}

}  // namespace kv::suntrigger
