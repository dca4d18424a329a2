/*
 * Checks the reading of single date fields and the completion of a filled record. Two tables feed
 * ReadDateField, one with texts that begin with the field and one with texts that do not, and a
 * third feeds CompleteDateFields with records filled by hand. Each row starts from a fresh
 * DateFields, so an expected record shows the defaults for whatever the field leaves alone.
 * Describe turns the whole record into one string, which lets a single comparison catch a field
 * that was set by mistake.
 */
#include "parameter/date_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kv::parameter {
namespace {

using Name = ZoneDesignator::Name;
using Meridiem = DateFields::Meridiem;

// The record in one line, so that a case states all of it and a failure
// shows what differs.
std::string Describe(const DateFields& f) {
  // Numbers are printed unpadded and nanos as a plain count, so the digits after the dot are not a
  // decimal fraction: half a second prints as ".500000000", and 5 nanoseconds would print as ".5".
  // An untouched record prints as "0-1-1 0:0:0.0".
  std::string s = std::to_string(f.year) + "-" + std::to_string(f.month) + "-" + std::to_string(f.day) + " " +
                  std::to_string(f.hour) + ":" + std::to_string(f.minute) + ":" + std::to_string(f.second) + "." +
                  std::to_string(f.nanos);
  // The optional parts are added only when set, so a row that names none of them also asserts that
  // none was set.
  if (f.meridiem != Meridiem::kNone) s += f.meridiem == Meridiem::kAM ? " AM" : " PM";
  // Tests whether an offset is present, not its value, so an offset of zero would still be
  // printed.
  if (f.zone.offset) s += " offset " + std::to_string(*f.zone.offset);
  switch (f.zone.name) {
    case Name::kNone:
      break;
    case Name::kUTC:
      s += " UTC";
      break;
    case Name::kAbbreviation:
      s += " abbreviation " + f.zone.abbreviation;
      break;
    // The offset a name stands for is kept apart from a numeric offset and printed in seconds:
    // "GMT+3" gives "GMT offset GMT+3 10800", from 3 * 3600.
    case Name::kGMTOffset:
      s += " GMT offset " + f.zone.abbreviation + " " + std::to_string(f.zone.name_offset);
      break;
  }
  return s;
}

// Each row checks the result, the text left over and the record together. Offsets are in seconds,
// so "-0800" is -(8 * 3600) = -28800. Day "00" is accepted here because the check against the
// month belongs to CompleteDateFields.
TEST(DateFieldsTest, ReadsAFieldFromTheFront) {
  struct Case {
    DateField field;
    std::string_view text;
    // What must remain shows how far a field reads. "GMT+24" leaves "+24", since hours end at 23
    // and plain "GMT" still matches. kFraction consumes a tenth digit and ignores it, while
    // kFraction9 leaves it in the text.
    std::string_view rest;
    std::string want;
  };
  const Case kCases[] = {
      {DateField::kYear4, "2024-03", "-03", "2024-1-1 0:0:0.0"},
      {DateField::kYear2, "69", "", "1969-1-1 0:0:0.0"},
      {DateField::kYear2, "99", "", "1999-1-1 0:0:0.0"},
      {DateField::kYear2, "00", "", "2000-1-1 0:0:0.0"},
      {DateField::kYear2, "68", "", "2068-1-1 0:0:0.0"},
      {DateField::kMonth2, "12/", "/", "0-12-1 0:0:0.0"},
      {DateField::kMonthName, "sEp 1", " 1", "0-9-1 0:0:0.0"},
      {DateField::kMonthName, "DEC", "", "0-12-1 0:0:0.0"},
      {DateField::kDay2, "31", "", "0-1-31 0:0:0.0"},
      {DateField::kDay2, "00", "", "0-1-0 0:0:0.0"},
      {DateField::kDayPadded, " 7x", "x", "0-1-7 0:0:0.0"},
      {DateField::kDayPadded, "7 ", " ", "0-1-7 0:0:0.0"},
      {DateField::kDayPadded, "17", "", "0-1-17 0:0:0.0"},
      {DateField::kHour, "9:30", ":30", "0-1-1 9:0:0.0"},
      {DateField::kHour, "23", "", "0-1-1 23:0:0.0"},
      {DateField::kHour12, "12", "", "0-1-1 12:0:0.0"},
      {DateField::kMinute, "59", "", "0-1-1 0:59:0.0"},
      {DateField::kSecond, "07Z", "Z", "0-1-1 0:0:7.0"},
      {DateField::kWeekdayShort, "mon, 2", ", 2", "0-1-1 0:0:0.0"},
      {DateField::kWeekdayShort, "Wednesday", "nesday", "0-1-1 0:0:0.0"},
      {DateField::kWeekdayLong, "wednesday,", ",", "0-1-1 0:0:0.0"},
      {DateField::kOffset, "+0130", "", "0-1-1 0:0:0.0 offset 5400"},
      {DateField::kOffset, "-0800 ", " ", "0-1-1 0:0:0.0 offset -28800"},
      {DateField::kOffset, "+2400", "", "0-1-1 0:0:0.0 offset 86400"},
      {DateField::kOffsetColon, "-05:00", "", "0-1-1 0:0:0.0 offset -18000"},
      {DateField::kZOrOffset, "Z", "", "0-1-1 0:0:0.0 UTC"},
      {DateField::kZOrOffset, "+0100", "", "0-1-1 0:0:0.0 offset 3600"},
      {DateField::kZOrOffsetColon, "Z ", " ", "0-1-1 0:0:0.0 UTC"},
      {DateField::kZOrOffsetColon, "+01:00", "", "0-1-1 0:0:0.0 offset 3600"},
      {DateField::kZoneName, "UTC", "", "0-1-1 0:0:0.0 UTC"},
      {DateField::kZoneName, "CET 2024", " 2024", "0-1-1 0:0:0.0 abbreviation CET"},
      {DateField::kZoneName, "CEST", "", "0-1-1 0:0:0.0 abbreviation CEST"},
      {DateField::kZoneName, "WITA", "", "0-1-1 0:0:0.0 abbreviation WITA"},
      {DateField::kZoneName, "ChST", "", "0-1-1 0:0:0.0 abbreviation ChST"},
      {DateField::kZoneName, "AKST", "", "0-1-1 0:0:0.0 abbreviation AKST"},
      {DateField::kZoneName, "HOVST", "", "0-1-1 0:0:0.0 abbreviation HOVST"},
      {DateField::kZoneName, "GMT", "", "0-1-1 0:0:0.0 GMT offset GMT 0"},
      {DateField::kZoneName, "GMT+3", "", "0-1-1 0:0:0.0 GMT offset GMT+3 10800"},
      {DateField::kZoneName, "GMT-11", "", "0-1-1 0:0:0.0 GMT offset GMT-11 -39600"},
      {DateField::kZoneName, "GMT+24", "+24", "0-1-1 0:0:0.0 GMT offset GMT 0"},
      {DateField::kZoneName, "+7 ", " ", "0-1-1 0:0:0.0 GMT offset +7 25200"},
      {DateField::kFraction, ".5", "", "0-1-1 0:0:0.500000000"},
      {DateField::kFraction, ",1234567891", "", "0-1-1 0:0:0.123456789"},
      {DateField::kFraction, ". ", ". ", "0-1-1 0:0:0.0"},
      {DateField::kFraction, " ", " ", "0-1-1 0:0:0.0"},
      {DateField::kFraction3, ".123456", "456", "0-1-1 0:0:0.123000000"},
      {DateField::kFraction6, ",123456", "", "0-1-1 0:0:0.123456000"},
      {DateField::kFraction9, ".1234567890", "0", "0-1-1 0:0:0.123456789"},
      {DateField::kMeridiem, "PM", "", "0-1-1 0:0:0.0 PM"},
      {DateField::kMeridiem, "AM ", " ", "0-1-1 0:0:0.0 AM"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // The reader moves the front of the view it is given, so it gets a copy and the row keeps its
    // full text.
    std::string_view text = c.text;
    DateFields fields;
    // A failed read ends the test at once, because the remainder and the record say nothing after
    // it.
    ASSERT_TRUE(ReadDateField(c.field, &text, &fields));
    EXPECT_EQ(text, c.rest);
    EXPECT_EQ(Describe(fields), c.want);
  }
}

// Near misses for the fields: values just out of range, too few digits, wrong letter case or a
// wrong separator. Offsets show both limits, "+2500" for the hours and "+0160" for the minutes,
// and among the zone names "ABCD" fails because four letters must end in "T".
TEST(DateFieldsTest, LeavesTheTextWhereItIsNotTheField) {
  struct Case {
    DateField field;
    std::string_view text;
  };
  const Case kCases[] = {
      {DateField::kYear4, "202"},      {DateField::kYear4, "20x4"},      {DateField::kYear2, "7"},
      {DateField::kMonth2, "13"},      {DateField::kMonth2, "00"},       {DateField::kMonth2, "1"},
      {DateField::kMonthName, "Sex"},  {DateField::kDay2, "32"},         {DateField::kDay2, "7"},
      {DateField::kDayPadded, "  7"},  {DateField::kDayPadded, "32"},    {DateField::kHour, "24"},
      {DateField::kHour, "x"},         {DateField::kHour12, "13"},       {DateField::kMinute, "60"},
      {DateField::kMinute, "5"},       {DateField::kSecond, "60"},       {DateField::kWeekdayShort, "Mo"},
      {DateField::kWeekdayLong, "Wed"}, {DateField::kOffset, "+2500"},   {DateField::kOffset, "+0160"},
      {DateField::kOffset, "+01:30"},  {DateField::kOffset, "0130"},     {DateField::kOffsetColon, "+0130"},
      {DateField::kZOrOffset, "z"},    {DateField::kZOrOffsetColon, "+0100"}, {DateField::kZoneName, "Ab"},
      {DateField::kZoneName, "ABCD"},  {DateField::kZoneName, "ABCDEF"}, {DateField::kZoneName, "+123"},
      {DateField::kZoneName, "+24"},   {DateField::kZoneName, "cet"},    {DateField::kFraction3, ".12"},
      {DateField::kFraction3, "123"},  {DateField::kFraction6, ".12345"}, {DateField::kFraction9, ".12345678"},
      {DateField::kMeridiem, "pm"},    {DateField::kMeridiem, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string_view text = c.text;
    DateFields fields;
    EXPECT_FALSE(ReadDateField(c.field, &text, &fields));
    // A refused field must not consume even a part that matched, such as the "20" of "20x4". The
    // record is not checked after a refusal.
    EXPECT_EQ(text, c.text);
  }
}

// Covers the two jobs of CompleteDateFields. On the clock, 12 AM becomes 0, 12 PM stays 12 and 1
// PM becomes 13. For the day, 2000 is a leap year because 400 divides it and 1900 is not, so
// February 29 passes only in the first.
TEST(DateFieldsTest, CompletesTheClockAndChecksTheDay) {
  struct Case {
    const char* name;
    std::int64_t year;
    int month, day, hour;
    Meridiem meridiem;
    // Compared in the refused rows too, where the hour is expected to stay 0.
    int want_hour;
    bool want_ok;
  };
  const Case kCases[] = {
      {"midnight", 2024, 1, 1, 12, Meridiem::kAM, 0, true},
      {"noon", 2024, 1, 1, 12, Meridiem::kPM, 12, true},
      {"afternoon", 2024, 1, 1, 1, Meridiem::kPM, 13, true},
      {"morning", 2024, 1, 1, 11, Meridiem::kAM, 11, true},
      {"24-hour clock", 2024, 1, 1, 15, Meridiem::kNone, 15, true},
      {"leap day", 2024, 2, 29, 0, Meridiem::kNone, 0, true},
      {"leap day of a century", 2000, 2, 29, 0, Meridiem::kNone, 0, true},
      {"no leap day", 2023, 2, 29, 0, Meridiem::kNone, 0, false},
      {"no leap day of a century", 1900, 2, 29, 0, Meridiem::kNone, 0, false},
      {"past a short month", 2024, 4, 31, 0, Meridiem::kNone, 0, false},
      {"the end of a long one", 2024, 12, 31, 0, Meridiem::kNone, 0, true},
      {"day zero", 2024, 5, 0, 0, Meridiem::kNone, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    DateFields f;
    f.year = c.year;
    f.month = c.month;
    f.day = c.day;
    f.hour = c.hour;
    f.meridiem = c.meridiem;
    EXPECT_EQ(CompleteDateFields(&f), c.want_ok);
    EXPECT_EQ(f.hour, c.want_hour);
    // The marker has to be gone once it is applied. Otherwise a second call would see 1 PM,
    // already moved to 13, as still to be shifted.
    EXPECT_EQ(f.meridiem, Meridiem::kNone);
  }
}

}  // namespace
}  // namespace kv::parameter
