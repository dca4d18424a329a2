// NextTime: when a sun event next happens at a place, after a reference time,
// shifted by an offset.
#ifndef KV_SUNTRIGGER_NEXT_TIME_H_
#define KV_SUNTRIGGER_NEXT_TIME_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "plist/date.h"
#include "suntrigger/parameters.h"

namespace kv::suntrigger {

// The search found no qualifying event within 366 search dates.
inline const Error kErrBeyondRange{"beyond range"};

// Reads a JSON question (see ReadParameters) and answers with a JSON string
// holding the event's RFC 3339 date-time, in whole seconds, in the zone of
// the question's "time" ("Z" when that zone's offset is zero). The reference
// is "time" plus one second; without a time (absent, null, or
// 0001-01-01T00:00:00Z) it is the current time in the local zone.
[[nodiscard]] Result<std::string> NextTime(std::string_view json);

// The search behind NextTime, with the reference time in p.Time (which must
// be set). Tries the search dates reference, reference + 86400 s, ... up to
// and including reference + 365 days, and returns the first event that
// qualifies: when Limit is zero the event and the event shifted by Offset
// seconds must both lie after the reference; otherwise only the shifted one.
// An error of the sun computation is returned at once.
[[nodiscard]] Result<plist::Date> nextTime(const Parameters& p);

// The answer text for an instant: whole seconds, in the instant's zone.
std::string formatAnswer(const plist::Date& d);

}  // namespace kv::suntrigger

#endif  // KV_SUNTRIGGER_NEXT_TIME_H_
