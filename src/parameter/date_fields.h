// Reading of a date's text one field at a time: the fields a date layout
// names (date_layouts.cc), read from the front of the text into a record of
// the calendar fields and the zone as written. The zone is resolved apart
// (date_zone.h).
#ifndef KV_PARAMETER_DATE_FIELDS_H_
#define KV_PARAMETER_DATE_FIELDS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::parameter {

enum class DateField {
  kYear4,           // four-digit year
  kYear2,           // two-digit year: 69-99 are 1969-1999, 00-68 2000-2068
  kMonth2,          // two-digit month
  kMonthName,       // three-letter month name, any letter case
  kDay2,            // two-digit day
  kDayPadded,       // one or two digits, optionally after one more space
  kHour,            // 0-23, one or two digits
  kHour12,          // 0-12, one or two digits
  kMinute,          // two digits
  kSecond,          // two digits
  kWeekdayShort,    // three-letter weekday name, any letter case
  kWeekdayLong,     // full weekday name, any letter case
  kOffset,          // ±hhmm
  kOffsetColon,     // ±hh:mm
  kZOrOffsetColon,  // Z or ±hh:mm
  kZOrOffset,       // Z or ±hhmm
  kZoneName,        // a zone abbreviation
  kFraction,        // "." or "," and digits, when there
  kFraction3,       // "." or "," and exactly 3 digits
  kFraction6,       // ... 6 digits
  kFraction9,       // ... 9 digits
  kMeridiem,        // AM or PM
};

// The zone as the text gives it: a numeric offset, a name, both or neither.
struct ZoneDesignator {
  enum class Name {
    kNone,
    kUTC,           // "Z" or "UTC"
    kAbbreviation,  // any other abbreviation, such as "CET"
    kGMTOffset,     // "GMT", "GMT+h", "GMT-h", "+h" or "-h" (hours 0-23)
  };
  std::optional<int> offset;  // ±hhmm or ±hh:mm, seconds east of UTC
  Name name = Name::kNone;
  std::string abbreviation;  // kAbbreviation and kGMTOffset: as written
  int name_offset = 0;       // kGMTOffset: the offset it stands for
};

struct DateFields {
  std::int64_t year = 0;  // a missing year is year 0, a missing month and day
  int month = 1;          // January 1
  int day = 1;
  int hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  enum class Meridiem { kNone, kAM, kPM } meridiem = Meridiem::kNone;
  ZoneDesignator zone;
};

// Reads one field from the front of the text into the record and drops it
// from the text; false when the text there is not that field.
bool ReadDateField(DateField field, std::string_view* text, DateFields* fields);

// Puts the hour of a 12-hour clock on the 24-hour clock and checks the day
// against its month; false when the day is not in it.
bool CompleteDateFields(DateFields* fields);

}  // namespace kv::parameter

#endif  // KV_PARAMETER_DATE_FIELDS_H_
