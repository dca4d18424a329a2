// Reading of dates written as text, the text form that "date" coercion
// accepts.
//
// The layouts are the table in date_layouts.cc, written in the notation
// described there (layout 1 is "YYYY-MM-DDThh:mm:ssZ|±hh:mm"), tried in
// order; the first one that reads the whole text gives the date. The fields
// are read by date_fields.h, the zone resolved by date_zone.h against the
// local zone (plist::LocalZone::Current()).
//
// Reading rules for every layout:
//  - month and weekday names match in any letter case; a weekday name must
//    be a valid name but is not checked against the date;
//  - right after the seconds the text may carry a fraction ("." or ","
//    and digits) even where the layout shows none; digits after the ninth
//    are ignored. Layouts 22-24 want exactly 3, 6 or 9 digits;
//  - month 1-12, day within its month, hour below 24 (12-hour: 0-12),
//    minutes and seconds below 60;
//  - a missing year is year 0, a missing month and day January 1;
//  - the zone: see date_zone.h; an abbreviation is three to five capitals,
//    the last a "T" when there are more than three, "GMT", "GMT+h",
//    "GMT-h", "+h" or "-h" (hours 0-23).
#ifndef KV_PARAMETER_DATE_LAYOUTS_H_
#define KV_PARAMETER_DATE_LAYOUTS_H_

#include <optional>
#include <string_view>

#include "base/error.h"
#include "plist/date.h"

namespace kv::parameter {

inline constexpr int kDateLayoutCount = 24;

// Reads the text with the first layout that takes it whole; fails with
// "unable to parse date: %s".
[[nodiscard]] Result<plist::Date> ParseDateText(std::string_view text);

// Reads the text with one layout, numbered 1 to kDateLayoutCount in the
// table's order.
std::optional<plist::Date> ParseDateLayout(int number, std::string_view text);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_DATE_LAYOUTS_H_
