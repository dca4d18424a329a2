/*
 * Reads one named field at a time from the front of a date's text into a DateFields record.
 * ReadDateField wraps the text in a Reader, Read chooses the parsing method and range check for
 * the field, and the shortened text goes back to the caller only on success. Fields may come in
 * any order, so what depends on several of them, the 12-hour clock and the length of the month,
 * waits for CompleteDateFields, to be called after the last field and before the zone is resolved.
 */
#include "parameter/date_fields.h"

#include <array>

#include "base/ascii.h"
#include "plist/date.h"

namespace kv::parameter {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

using ascii::IsDigit;
using ascii::IsUpper;

// The text being read, consumed from the front.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::string_view rest() const { return s_; }
  // Past the end this gives NUL, which is no digit, sign or separator, so callers can look ahead
  // without checking the length.
  char peek(std::size_t i = 0) const { return i < s_.size() ? s_[i] : '\0'; }
  // n must not exceed the text left, as remove_prefix is undefined beyond it; callers have looked
  // at those characters first.
  void skip(std::size_t n) { s_.remove_prefix(n); }

  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // Exactly n digits.
  bool Fixed(std::size_t n, int* out) {
    // Must come before the loop, which indexes s_ unchecked. On failure neither the text nor *out
    // changes.
    if (s_.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!IsDigit(s_[i])) return false;
      v = v * 10 + (s_[i] - '0');
    }
    *out = v;
    s_.remove_prefix(n);
    return true;
  }
  // One or two digits.
  bool Short(int* out) {
    if (!IsDigit(peek())) return false;
    // Takes two digits whenever two are there and does not fall back to one: "32" as a day is 32
    // and fails the caller's range check, rather than 3 with a "2" left over.
    if (IsDigit(peek(1))) return Fixed(2, out);
    return Fixed(1, out);
  }
  // A name from the table, in any letter case; returns its index.
  template <std::size_t N>
  bool Name(const std::array<std::string_view, N>& table, int* out) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = table[i];
      if (ascii::EqualFold(s_.substr(0, name.size()), name)) {
        *out = static_cast<int>(i);
        s_.remove_prefix(name.size());
        return true;
      }
    }
    return false;
  }
  // "." or "," and digits: all of them when digits is 0, else exactly that
  // many. Digits after the ninth are ignored.
  bool Fraction(std::size_t digits, int32_t* nanos) {
    if (peek() != '.' && peek() != ',') return false;
    std::size_t n = 0;
    while (n + 1 < s_.size() && IsDigit(s_[n + 1])) ++n;
    // n counts the digits after the separator. For an exact count of 3, ".12" fails here, while
    // ".1234" gives 123000000 and leaves "4" for whatever reads next.
    if (digits == 0 ? n == 0 : n < digits) return false;
    if (digits != 0) n = digits;
    int32_t v = 0;
    // Nine rounds pad short fractions with zeros, so ".5" becomes 500000000, and cut long ones
    // without rounding. The largest result, 999999999, fits in int32_t.
    for (std::size_t i = 0; i < 9; ++i) v = v * 10 + (i < n ? s_[i + 1] - '0' : 0);
    *nanos = v;
    // Drops the separator and the n digits, including those after the ninth that did not count.
    s_.remove_prefix(n + 1);
    return true;
  }
  // ±hhmm or ±hh:mm; hours up to 24, minutes below 60.
  bool Offset(bool colon, int* out) {
    const char sign = peek();
    if (sign != '+' && sign != '-') return false;
    // A failure after this point leaves the reader partly advanced; ReadDateField then discards
    // it, so its caller's text stays whole.
    skip(1);
    int hours = 0, minutes = 0;
    if (!Fixed(2, &hours)) return false;
    if (colon && !Literal(":")) return false;
    if (!Fixed(2, &minutes)) return false;
    if (hours > 24 || minutes > 59) return false;
    *out = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
    return true;
  }

 private:
  std::string_view s_;
};

// Length of a zone abbreviation at the front of the text, or 0.
std::size_t AbbreviationLength(std::string_view s) {
  if (s.size() < 3) return 0;
  // These two contain lower-case letters, so the count of capitals below would turn them down.
  if (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST") return 4;
  // Length of a sign and one or two digits up to 23, else 0: "+2" gives 2, while "+24" and "+123"
  // give 0.
  const auto signed_hours = [](std::string_view t) -> std::size_t {
    if (t.empty() || (t[0] != '+' && t[0] != '-')) return 0;
    std::size_t n = 1;
    while (n < t.size() && n < 3 && IsDigit(t[n])) ++n;
    if (n == 1 || (n < t.size() && IsDigit(t[n]))) return 0;
    const int hours = n == 2 ? t[1] - '0' : (t[1] - '0') * 10 + (t[2] - '0');
    return hours <= 23 ? n : 0;
  };
  // With hours out of range only "GMT" is taken: "GMT+24" gives 3 and "+24" stays in the text.
  if (s.substr(0, 3) == "GMT") return 3 + signed_hours(s.substr(3));
  if (s[0] == '+' || s[0] == '-') return signed_hours(s);
  // Counting stops at six, enough to send longer runs to the default case instead of cutting them
  // to a shorter name.
  std::size_t upper = 0;
  while (upper < s.size() && upper < 6 && IsUpper(s[upper])) ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return (s[3] == 'T' || s.substr(0, 4) == "WITA") ? 4 : 0;
    case 5:
      return s[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

// The zone a name read by AbbreviationLength designates: "GMT" and a
// signed hour count, after "GMT" or alone, give an offset; anything else is
// an abbreviation.
void DesignateName(std::string_view name, ZoneDesignator* zone) {
  // Stored before the prefix is stripped, so "GMT+2" keeps its full spelling as the zone's name.
  zone->abbreviation = std::string(name);
  if (name.substr(0, 3) == "GMT") name.remove_prefix(3);
  if (!name.empty() && name[0] != '+' && name[0] != '-') {
    zone->name = ZoneDesignator::Name::kAbbreviation;
    return;
  }
  int hours = 0;
  if (!name.empty()) {
    // AbbreviationLength has already made sure that only digits follow the sign. "GMT-3" ends with
    // a name_offset of -10800, plain "GMT" with 0.
    for (char c : name.substr(1)) hours = hours * 10 + (c - '0');
  }
  zone->name = ZoneDesignator::Name::kGMTOffset;
  zone->name_offset = (!name.empty() && name[0] == '-' ? -1 : 1) * hours * 3600;
}

// Each case writes to r only after its checks pass, so a refused field leaves the record as it
// was, though the reader may have moved.
bool Read(DateField field, Reader& in, DateFields& r) {
  int v = 0;
  switch (field) {
    case DateField::kYear4:
      if (!in.Fixed(4, &v)) return false;
      r.year = v;
      return true;
    case DateField::kYear2:
      if (!in.Fixed(2, &v)) return false;
      r.year = v >= 69 ? 1900 + v : 2000 + v;
      return true;
    case DateField::kMonth2:
      if (!in.Fixed(2, &v) || v < 1 || v > 12) return false;
      r.month = v;
      return true;
    case DateField::kMonthName:
      if (!in.Name(kMonths, &v)) return false;
      r.month = v + 1;
      return true;
    case DateField::kDay2:
      // Zero and days past the month's end pass here, since the month or year may still be unread;
      // CompleteDateFields rejects them.
      if (!in.Fixed(2, &v) || v > 31) return false;
      r.day = v;
      return true;
    case DateField::kDayPadded:
      if (in.peek() == ' ') in.skip(1);
      if (!in.Short(&v) || v > 31) return false;
      r.day = v;
      return true;
    case DateField::kHour:
      if (!in.Short(&v) || v >= 24) return false;
      r.hour = v;
      return true;
    case DateField::kHour12:
      if (!in.Short(&v) || v > 12) return false;
      r.hour = v;
      return true;
    case DateField::kMinute:
      if (!in.Fixed(2, &v) || v >= 60) return false;
      r.minute = v;
      return true;
    case DateField::kSecond:
      if (!in.Fixed(2, &v) || v >= 60) return false;
      r.second = v;
      return true;
    case DateField::kWeekdayShort:
      // The index is dropped: the name has to be a real weekday but is not compared with the date.
      return in.Name(kShortDays, &v);
    case DateField::kWeekdayLong:
      return in.Name(kLongDays, &v);
    case DateField::kOffset:
    case DateField::kOffsetColon:
      if (!in.Offset(field == DateField::kOffsetColon, &v)) return false;
      r.zone.offset = v;
      return true;
    case DateField::kZOrOffset:
    case DateField::kZOrOffsetColon:
      if (in.peek() == 'Z') {
        in.skip(1);
        r.zone.name = ZoneDesignator::Name::kUTC;
        return true;
      }
      if (!in.Offset(field == DateField::kZOrOffsetColon, &v)) return false;
      r.zone.offset = v;
      return true;
    case DateField::kZoneName: {
      // Has to precede AbbreviationLength, which would accept "UTC" as three capitals and have it
      // recorded as an ordinary abbreviation.
      if (in.rest().substr(0, 3) == "UTC") {
        in.skip(3);
        r.zone.name = ZoneDesignator::Name::kUTC;
        return true;
      }
      const std::size_t n = AbbreviationLength(in.rest());
      if (n == 0) return false;
      DesignateName(in.rest().substr(0, n), &r.zone);
      in.skip(n);
      return true;
    }
    case DateField::kFraction:
      // Succeeds even when nothing is read, so it can be tried after any seconds. A separator
      // without a digit stays in the text for the next piece to refuse.
      if ((in.peek() == '.' || in.peek() == ',') && IsDigit(in.peek(1))) in.Fraction(0, &r.nanos);
      return true;
    case DateField::kFraction3:
      return in.Fraction(3, &r.nanos);
    case DateField::kFraction6:
      return in.Fraction(6, &r.nanos);
    case DateField::kFraction9:
      return in.Fraction(9, &r.nanos);
    case DateField::kMeridiem:
      if (in.Literal("PM")) {
        r.meridiem = DateFields::Meridiem::kPM;
      } else if (in.Literal("AM")) {
        r.meridiem = DateFields::Meridiem::kAM;
      } else {
        return false;
      }
      return true;
  }
  return false;
}

}  // namespace

bool ReadDateField(DateField field, std::string_view* text, DateFields* fields) {
  Reader in(*text);
  if (!Read(field, in, *fields)) return false;
  *text = in.rest();
  return true;
}

bool CompleteDateFields(DateFields* fields) {
  if (fields->meridiem == DateFields::Meridiem::kPM && fields->hour < 12) fields->hour += 12;
  if (fields->meridiem == DateFields::Meridiem::kAM && fields->hour == 12) fields->hour = 0;
  fields->meridiem = DateFields::Meridiem::kNone;
  // Relies on month being 1 to 12, which the default and the checks in Read ensure.
  return fields->day >= 1 && fields->day <= plist::DaysInMonth(fields->year, fields->month);
}

}  // namespace kv::parameter
