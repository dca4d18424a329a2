#include "parameter/date_layouts.h"

#include <algorithm>
#include <string>

#include "parameter/date_fields.h"
#include "parameter/date_zone.h"

namespace kv::parameter {
namespace {

using plist::Date;

// The layouts, tried in this order; the first one that reads the whole text
// gives the date. A layout is written with these field names:
//
//   YYYY four-digit year          hh hour 0-23 (one or two digits)
//   YY two-digit year             h hour 0-12 (one or two digits)
//   MM two-digit month            mm, ss two-digit minutes and seconds
//   Mon three-letter month name   .fraction optional fraction of a second
//   DD two-digit day              .fff, .ffffff, .fffffffff exactly 3, 6, 9
//   _D day of one or two digits,    fraction digits
//      optionally after one more  AM|PM the letters AM or PM
//      space                      ±hhmm, ±hh:mm numeric offsets
//   Wdy three-letter weekday name Z|±hhmm, Z|±hh:mm the letter Z or an offset
//   Weekday full weekday name     ZONE a zone abbreviation
//
// The characters of kLiteralCharacters stand for themselves; anything else
// that is not a field name is an error, found at compile time.
constexpr std::string_view kLayouts[kDateLayoutCount] = {
    "YYYY-MM-DDThh:mm:ssZ|±hh:mm",             //  1
    "YYYY-MM-DDThh:mm:ss",                     //  2
    "Wdy, DD Mon YYYY hh:mm:ss ±hhmm",         //  3
    "Wdy, DD Mon YYYY hh:mm:ss ZONE",          //  4
    "DD Mon YY hh:mm ±hhmm",                   //  5
    "DD Mon YY hh:mm ZONE",                    //  6
    "Weekday, DD-Mon-YY hh:mm:ss ZONE",        //  7
    "Wdy Mon _D hh:mm:ss YYYY",                //  8
    "Wdy Mon _D hh:mm:ss ZONE YYYY",           //  9
    "Wdy Mon DD hh:mm:ss ±hhmm YYYY",          // 10
    "YYYY-MM-DD hh:mm:ss.fraction ±hhmm ZONE", // 11
    "YYYY-MM-DD",                              // 12
    "DD Mon YYYY",                             // 13
    "YYYY-MM-DDThh:mm:ss±hhmm",                // 14
    "YYYY-MM-DD hh:mm:ss ±hh:mm",              // 15
    "YYYY-MM-DD hh:mm:ss ±hhmm",               // 16
    "YYYY-MM-DD hh:mm:ssZ|±hh:mm",             // 17
    "YYYY-MM-DD hh:mm:ssZ|±hhmm",              // 18
    "YYYY-MM-DD hh:mm:ss",                     // 19
    "h:mmAM|PM",                               // 20
    "Mon _D hh:mm:ss",                         // 21
    "Mon _D hh:mm:ss.fff",                     // 22
    "Mon _D hh:mm:ss.ffffff",                  // 23
    "Mon _D hh:mm:ss.fffffffff",               // 24
};

constexpr std::string_view kLiteralCharacters = " -:,T";

struct FieldName {
  std::string_view name;
  DateField field;
};

constexpr FieldName kFieldNames[] = {
    {"YYYY", DateField::kYear4},
    {"YY", DateField::kYear2},
    {"MM", DateField::kMonth2},
    {"Mon", DateField::kMonthName},
    {"DD", DateField::kDay2},
    {"_D", DateField::kDayPadded},
    {"hh", DateField::kHour},
    {"h", DateField::kHour12},
    {"mm", DateField::kMinute},
    {"ss", DateField::kSecond},
    {"Wdy", DateField::kWeekdayShort},
    {"Weekday", DateField::kWeekdayLong},
    {"±hhmm", DateField::kOffset},
    {"±hh:mm", DateField::kOffsetColon},
    {"Z|±hh:mm", DateField::kZOrOffsetColon},
    {"Z|±hhmm", DateField::kZOrOffset},
    {"ZONE", DateField::kZoneName},
    {".fraction", DateField::kFraction},
    {".fff", DateField::kFraction3},
    {".ffffff", DateField::kFraction6},
    {".fffffffff", DateField::kFraction9},
    {"AM|PM", DateField::kMeridiem},
};

// One piece of a layout: a field, or characters that stand for themselves.
struct Token {
  std::string_view text;  // as the layout writes it
  bool literal = false;
  DateField field = DateField::kYear4;  // when not literal
};

// The token at the front of a layout: a run of literal characters, or the
// longest field name there. Nothing when neither is there.
constexpr std::optional<Token> NextToken(std::string_view layout) {
  const std::size_t literal = std::min(layout.find_first_not_of(kLiteralCharacters), layout.size());
  if (literal > 0) return Token{layout.substr(0, literal), true};
  std::optional<Token> longest;
  for (const FieldName& f : kFieldNames) {
    if (layout.starts_with(f.name) && (!longest || f.name.size() > longest->text.size())) {
      longest = Token{f.name, false, f.field};
    }
  }
  return longest;
}

// Whether the layout is made of field names and literal characters only.
constexpr bool Valid(std::string_view layout) {
  while (!layout.empty()) {
    const auto token = NextToken(layout);
    if (!token) return false;
    layout.remove_prefix(token->text.size());
  }
  return true;
}

static_assert(std::ranges::all_of(kLayouts, Valid), "a layout names a field that does not exist");
static_assert(!Valid("YYYY-MM-DD hh:mm:ss ZONES") && !Valid("YYYYY") && Valid("DDThh"));

constexpr bool IsFraction(DateField f) {
  return f == DateField::kFraction || f == DateField::kFraction3 || f == DateField::kFraction6 ||
         f == DateField::kFraction9;
}

std::optional<Date> Read(std::string_view layout, std::string_view text) {
  DateFields fields;
  while (!layout.empty()) {
    const Token token = *NextToken(layout);
    layout.remove_prefix(token.text.size());
    if (token.literal) {
      if (!text.starts_with(token.text)) return std::nullopt;
      text.remove_prefix(token.text.size());
      continue;
    }
    if (!ReadDateField(token.field, &text, &fields)) return std::nullopt;
    if (token.field == DateField::kSecond) {
      // A fraction may follow the seconds even where the layout shows none.
      const auto next = NextToken(layout);
      if (!next || next->literal || !IsFraction(next->field)) ReadDateField(DateField::kFraction, &text, &fields);
    }
  }
  if (!text.empty() || !CompleteDateFields(&fields)) return std::nullopt;
  return ResolveDate(fields, plist::LocalZone::Current());
}

}  // namespace

std::optional<Date> ParseDateLayout(int number, std::string_view text) {
  if (number < 1 || number > kDateLayoutCount) return std::nullopt;
  return Read(kLayouts[number - 1], text);
}

Result<Date> ParseDateText(std::string_view text) {
  for (std::string_view layout : kLayouts) {
    if (auto d = Read(layout, text)) return *d;
  }
  return Fail("unable to parse date: " + std::string(text));
}

}  // namespace kv::parameter
