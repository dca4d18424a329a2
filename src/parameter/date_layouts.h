// Reading of dates written as text, the text form that "date" coercion
// accepts.
//
// The layouts, tried in this order; the first one that reads the whole text
// gives the date. Notation: YYYY four-digit year; YY two-digit year (69-99
// are 1969-1999, 00-68 are 2000-2068); MM two-digit month; Mon three-letter
// month name; DD two-digit day; _D day of one or two digits, optionally
// after one more space; hh hour 0-23 (one or two digits); h hour 0-12 (one
// or two digits) followed by AM or PM; mm, ss two-digit minutes and seconds;
// Wdy three-letter weekday name; Weekday full weekday name; ±hhmm, ±hh:mm
// numeric offsets; Z|±hh:mm the letter Z or an offset; ZONE a zone
// abbreviation.
//
//    1  YYYY-MM-DDThh:mm:ssZ|±hh:mm          13  DD Mon YYYY
//    2  YYYY-MM-DDThh:mm:ss                  14  YYYY-MM-DDThh:mm:ss±hhmm
//    3  Wdy, DD Mon YYYY hh:mm:ss ±hhmm      15  YYYY-MM-DD hh:mm:ss ±hh:mm
//    4  Wdy, DD Mon YYYY hh:mm:ss ZONE       16  YYYY-MM-DD hh:mm:ss ±hhmm
//    5  DD Mon YY hh:mm ±hhmm                17  YYYY-MM-DD hh:mm:ssZ|±hh:mm
//    6  DD Mon YY hh:mm ZONE                 18  YYYY-MM-DD hh:mm:ssZ|±hhmm
//    7  Weekday, DD-Mon-YY hh:mm:ss ZONE     19  YYYY-MM-DD hh:mm:ss
//    8  Wdy Mon _D hh:mm:ss YYYY             20  h:mmAM, h:mmPM
//    9  Wdy Mon _D hh:mm:ss ZONE YYYY        21  Mon _D hh:mm:ss
//   10  Wdy Mon DD hh:mm:ss ±hhmm YYYY       22  Mon _D hh:mm:ss.fff
//   11  YYYY-MM-DD hh:mm:ss.fraction ±hhmm ZONE (fraction optional)
//   12  YYYY-MM-DD                          23  Mon _D hh:mm:ss.ffffff
//                                           24  Mon _D hh:mm:ss.fffffffff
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
//  - without a zone the time is UTC; "Z" and the abbreviation "UTC" mean
//    UTC; a numeric offset fixes the offset (the local zone when it has that
//    offset then, a fixed zone otherwise); an abbreviation of the local zone
//    takes the local zone's offset for that abbreviation; "GMT+h", "GMT-h",
//    "+h" and "-h" (hours 0-23) give that offset; any other abbreviation
//    (three to five capitals, the last a "T" when there are more than three)
//    is kept as the zone's name with an offset of zero.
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
Result<plist::Date> ParseDateText(std::string_view text);

// Reads the text with one layout, numbered 1 to kDateLayoutCount as above.
std::optional<plist::Date> ParseDateLayout(int number, std::string_view text);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_DATE_LAYOUTS_H_
