// Parameters: one sun-trigger question, read from a JSON object.
#ifndef KV_SUNTRIGGER_PARAMETERS_H_
#define KV_SUNTRIGGER_PARAMETERS_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "plist/date.h"
#include "suntrigger/at.h"

namespace kv::suntrigger {

struct Parameters {
  suntrigger::At At;                  // "at": which event
  double Long = 0;                    // "long": degrees, east positive
  double Lat = 0;                     // "lat": degrees, north positive
  double Elev = 0;                    // "elev": observer height in metres
  std::optional<plist::Date> Time;    // "time": the time after which the event is wanted
  int32_t Offset = 0;                 // "offset": seconds added to the event
  int32_t Limit = 0;                  // "limit": non-zero applies the offset before the check
};

// Reads one JSON object into a Parameters record.
//
// Keys are matched to the fields exactly, else without regard to ASCII letter
// case; unknown keys are ignored and a later duplicate wins. A null leaves
// the field untouched. "at" must be a string naming an event, "long", "lat"
// and "elev" numbers, "offset" and "limit" integers (no fraction or exponent)
// within the signed 32-bit range, and "time" an RFC 3339 date-time string.
// The zone of "time" is kept: "Z" is UTC; a numeric offset is that fixed
// offset, or the local zone when the local zone has exactly that offset at
// that instant.
//
// Malformed JSON fails first; otherwise an unreadable "at" text or "time"
// value fails before a value of the wrong kind or range.
[[nodiscard]] Result<Parameters> ReadParameters(std::string_view json);

// Parses an RFC 3339 date-time (YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm),
// years 0000 to 9999, fraction digits past the ninth ignored) with the zone
// rule above.
[[nodiscard]] Result<plist::Date> ParseRFC3339(std::string_view text);

}  // namespace kv::suntrigger

#endif  // KV_SUNTRIGGER_PARAMETERS_H_
