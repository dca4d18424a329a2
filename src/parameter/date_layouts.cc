#include "parameter/date_layouts.h"

#include <time.h>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kv::parameter {
namespace {

using plist::Date;
using plist::Zone;

enum class Field {
  kLiteral,
  kYear4,         // YYYY
  kYear2,         // YY
  kMonth2,        // MM
  kMonthName,     // Mon
  kDay2,          // DD
  kDayPadded,     // _D
  kHour,          // hh
  kHour12,        // h
  kMinute,        // mm
  kSecond,        // ss
  kWeekdayShort,  // Wdy
  kWeekdayLong,   // Weekday
  kOffset,        // ±hhmm
  kOffsetColon,   // ±hh:mm
  kZOrOffsetColon,  // Z|±hh:mm
  kZOrOffset,     // Z|±hhmm
  kZoneName,      // ZONE
  kFraction,      // .fraction, optional, any number of digits
  kFraction3,     // .fff
  kFraction6,     // .ffffff
  kFraction9,     // .fffffffff
  kMeridiem,      // AM or PM
};

struct Token {
  Field field;
  std::string literal;  // kLiteral only
};

using Layout = std::vector<Token>;

// Layouts are written with their fields in braces; everything else stands
// for itself.
Layout Compile(std::string_view notation) {
  static constexpr std::pair<std::string_view, Field> kFields[] = {
      {"YYYY", Field::kYear4},        {"YY", Field::kYear2},
      {"MM", Field::kMonth2},         {"Mon", Field::kMonthName},
      {"DD", Field::kDay2},           {"_D", Field::kDayPadded},
      {"hh", Field::kHour},           {"h", Field::kHour12},
      {"mm", Field::kMinute},         {"ss", Field::kSecond},
      {"Wdy", Field::kWeekdayShort},  {"Weekday", Field::kWeekdayLong},
      {"+hhmm", Field::kOffset},      {"+hh:mm", Field::kOffsetColon},
      {"Z+hh:mm", Field::kZOrOffsetColon}, {"Z+hhmm", Field::kZOrOffset},
      {"ZONE", Field::kZoneName},     {".fraction", Field::kFraction},
      {".fff", Field::kFraction3},    {".ffffff", Field::kFraction6},
      {".fffffffff", Field::kFraction9}, {"AMPM", Field::kMeridiem},
  };
  Layout layout;
  while (!notation.empty()) {
    if (notation[0] == '{') {
      const std::size_t close = notation.find('}');
      const std::string_view name = notation.substr(1, close - 1);
      for (const auto& [text, field] : kFields) {
        if (text == name) layout.push_back({field, ""});
      }
      notation.remove_prefix(close + 1);
    } else {
      const std::size_t open = notation.find('{');
      layout.push_back({Field::kLiteral, std::string(notation.substr(0, open))});
      notation.remove_prefix(open == std::string_view::npos ? notation.size() : open);
    }
  }
  return layout;
}

const std::vector<Layout>& Layouts() {
  static const std::vector<Layout> layouts = [] {
    constexpr std::string_view kNotations[kDateLayoutCount] = {
        "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{Z+hh:mm}",
        "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}",
        "{Wdy}, {DD} {Mon} {YYYY} {hh}:{mm}:{ss} {+hhmm}",
        "{Wdy}, {DD} {Mon} {YYYY} {hh}:{mm}:{ss} {ZONE}",
        "{DD} {Mon} {YY} {hh}:{mm} {+hhmm}",
        "{DD} {Mon} {YY} {hh}:{mm} {ZONE}",
        "{Weekday}, {DD}-{Mon}-{YY} {hh}:{mm}:{ss} {ZONE}",
        "{Wdy} {Mon} {_D} {hh}:{mm}:{ss} {YYYY}",
        "{Wdy} {Mon} {_D} {hh}:{mm}:{ss} {ZONE} {YYYY}",
        "{Wdy} {Mon} {DD} {hh}:{mm}:{ss} {+hhmm} {YYYY}",
        "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{.fraction} {+hhmm} {ZONE}",
        "{YYYY}-{MM}-{DD}",
        "{DD} {Mon} {YYYY}",
        "{YYYY}-{MM}-{DD}T{hh}:{mm}:{ss}{+hhmm}",
        "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss} {+hh:mm}",
        "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss} {+hhmm}",
        "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{Z+hh:mm}",
        "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}{Z+hhmm}",
        "{YYYY}-{MM}-{DD} {hh}:{mm}:{ss}",
        "{h}:{mm}{AMPM}",
        "{Mon} {_D} {hh}:{mm}:{ss}",
        "{Mon} {_D} {hh}:{mm}:{ss}{.fff}",
        "{Mon} {_D} {hh}:{mm}:{ss}{.ffffff}",
        "{Mon} {_D} {hh}:{mm}:{ss}{.fffffffff}",
    };
    std::vector<Layout> out;
    for (std::string_view n : kNotations) out.push_back(Compile(n));
    return out;
  }();
  return layouts;
}

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
char Lower(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The text being read, consumed from the front.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  bool empty() const { return s_.empty(); }
  std::string_view rest() const { return s_; }
  char peek(std::size_t i = 0) const { return i < s_.size() ? s_[i] : '\0'; }
  void skip(std::size_t n) { s_.remove_prefix(n); }

  bool Literal(std::string_view lit) {
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }
  // Exactly n digits.
  bool Fixed(std::size_t n, int* out) {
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
    if (IsDigit(peek(1))) return Fixed(2, out);
    return Fixed(1, out);
  }
  // A name from the table, in any letter case; returns its index.
  template <std::size_t N>
  bool Name(const std::array<std::string_view, N>& table, int* out) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = table[i];
      if (s_.size() < name.size()) continue;
      bool same = true;
      for (std::size_t j = 0; j < name.size() && same; ++j) same = Lower(s_[j]) == Lower(name[j]);
      if (same) {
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
    if (digits == 0 ? n == 0 : n < digits) return false;
    if (digits != 0) n = digits;
    int32_t v = 0;
    for (std::size_t i = 0; i < 9; ++i) v = v * 10 + (i < n ? s_[i + 1] - '0' : 0);
    *nanos = v;
    s_.remove_prefix(n + 1);
    return true;
  }
  // ±hhmm or ±hh:mm; hours up to 24, minutes below 60.
  bool Offset(bool colon, int* out) {
    const char sign = peek();
    if (sign != '+' && sign != '-') return false;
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
  if (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST") return 4;
  const auto signed_hours = [](std::string_view t) -> std::size_t {
    if (t.empty() || (t[0] != '+' && t[0] != '-')) return 0;
    std::size_t n = 1;
    while (n < t.size() && n < 3 && IsDigit(t[n])) ++n;
    if (n == 1 || (n < t.size() && IsDigit(t[n]))) return 0;
    const int hours = n == 2 ? t[1] - '0' : (t[1] - '0') * 10 + (t[2] - '0');
    return hours <= 23 ? n : 0;
  };
  if (s.substr(0, 3) == "GMT") return 3 + signed_hours(s.substr(3));
  if (s[0] == '+' || s[0] == '-') return signed_hours(s);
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

// The offset an abbreviation written as "GMT+h", "+h" and the like stands
// for; GMT alone is zero.
std::optional<int> AbbreviationOffset(std::string_view name) {
  if (name.substr(0, 3) == "GMT") name.remove_prefix(3);
  if (name.empty()) return 0;
  if (name[0] != '+' && name[0] != '-') return std::nullopt;
  int hours = 0;
  for (char c : name.substr(1)) hours = hours * 10 + (c - '0');
  return (name[0] == '-' ? -1 : 1) * hours * 3600;
}

struct LocalReading {
  std::string name;
  int offset = 0;
};

bool LocalAt(int64_t seconds, LocalReading* out) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  if (localtime_r(&t, &tm) == nullptr) return false;
  out->offset = static_cast<int>(tm.tm_gmtoff);
  out->name = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return true;
}

// The offset the local zone gives one of its abbreviations around a time
// (the clock reading taken as UTC). The abbreviation in force at that time
// wins; otherwise any use of it within a year or so, otherwise the zone's
// standard and daylight names.
std::optional<int> LocalAbbreviationOffset(const std::string& name, int64_t clock) {
  constexpr int64_t kMonth = 30 * 86400;
  std::vector<LocalReading> seen;
  for (int k = -13; k <= 13; ++k) {
    LocalReading r;
    if (LocalAt(clock + k * kMonth, &r) && r.name == name) seen.push_back(r);
  }
  for (const LocalReading& r : seen) {
    LocalReading then;
    if (LocalAt(clock - r.offset, &then) && then.name == name) return then.offset;
  }
  if (!seen.empty()) return seen.front().offset;
  tzset();
  if (tzname[0] != nullptr && name == tzname[0]) return static_cast<int>(-timezone);
  if (daylight != 0 && tzname[1] != nullptr && name == tzname[1]) return static_cast<int>(-timezone) + 3600;
  return std::nullopt;
}

struct Reading {
  int64_t year = 0;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int32_t nanos = 0;
  bool pm = false, am = false;
  bool utc = false;              // "Z" or the abbreviation UTC
  std::optional<int> offset;     // a numeric offset
  std::string zone_name;         // an abbreviation other than UTC
};

std::optional<Date> Build(const Reading& r) {
  int hour = r.hour;
  if (r.pm && hour < 12) hour += 12;
  if (r.am && hour == 12) hour = 0;
  if (r.day < 1 || r.day > plist::DaysInMonth(r.year, r.month)) return std::nullopt;

  const Date clock = plist::DateFromFields(r.year, r.month, r.day, hour, r.minute, r.second, r.nanos, Zone::UTC());
  if (r.offset) {
    const int offset = *r.offset;
    const int64_t instant = clock.seconds - offset;
    if (offset == 0 && r.zone_name.empty() && r.utc) return Date{instant, r.nanos, Zone::UTC()};
    LocalReading local;
    if (LocalAt(instant, &local) && local.offset == offset &&
        ((r.zone_name.empty() && !r.utc) || local.name == r.zone_name)) {
      return Date{instant, r.nanos, Zone::Local()};
    }
    return Date{instant, r.nanos, Zone::Fixed(r.utc ? "UTC" : r.zone_name, offset)};
  }
  if (r.utc) return clock;
  if (!r.zone_name.empty()) {
    if (auto local = LocalAbbreviationOffset(r.zone_name, clock.seconds)) {
      return Date{clock.seconds - *local, r.nanos, Zone::Local()};
    }
    const int offset = AbbreviationOffset(r.zone_name).value_or(0);
    return Date{clock.seconds - offset, r.nanos, Zone::Fixed(r.zone_name, offset)};
  }
  return clock;
}

std::optional<Date> Read(const Layout& layout, std::string_view text) {
  Reader in(text);
  Reading r;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    const Token& t = layout[i];
    int v = 0;
    switch (t.field) {
      case Field::kLiteral:
        if (!in.Literal(t.literal)) return std::nullopt;
        break;
      case Field::kYear4:
        if (!in.Fixed(4, &v)) return std::nullopt;
        r.year = v;
        break;
      case Field::kYear2:
        if (!in.Fixed(2, &v)) return std::nullopt;
        r.year = v >= 69 ? 1900 + v : 2000 + v;
        break;
      case Field::kMonth2:
        if (!in.Fixed(2, &v) || v < 1 || v > 12) return std::nullopt;
        r.month = v;
        break;
      case Field::kMonthName:
        if (!in.Name(kMonths, &v)) return std::nullopt;
        r.month = v + 1;
        break;
      case Field::kDay2:
        if (!in.Fixed(2, &v) || v > 31) return std::nullopt;
        r.day = v;
        break;
      case Field::kDayPadded:
        if (in.peek() == ' ') in.skip(1);
        if (!in.Short(&v) || v > 31) return std::nullopt;
        r.day = v;
        break;
      case Field::kHour:
        if (!in.Short(&v) || v >= 24) return std::nullopt;
        r.hour = v;
        break;
      case Field::kHour12:
        if (!in.Short(&v) || v > 12) return std::nullopt;
        r.hour = v;
        break;
      case Field::kMinute:
        if (!in.Fixed(2, &v) || v >= 60) return std::nullopt;
        r.minute = v;
        break;
      case Field::kSecond: {
        if (!in.Fixed(2, &v) || v >= 60) return std::nullopt;
        r.second = v;
        // A fraction may follow the seconds even where the layout shows
        // none.
        const bool layout_fraction =
            i + 1 < layout.size() &&
            (layout[i + 1].field == Field::kFraction || layout[i + 1].field == Field::kFraction3 ||
             layout[i + 1].field == Field::kFraction6 || layout[i + 1].field == Field::kFraction9);
        if (!layout_fraction && (in.peek() == '.' || in.peek() == ',') && IsDigit(in.peek(1))) {
          in.Fraction(0, &r.nanos);
        }
        break;
      }
      case Field::kWeekdayShort:
        if (!in.Name(kShortDays, &v)) return std::nullopt;
        break;
      case Field::kWeekdayLong:
        if (!in.Name(kLongDays, &v)) return std::nullopt;
        break;
      case Field::kOffset:
      case Field::kOffsetColon:
        if (!in.Offset(t.field == Field::kOffsetColon, &v)) return std::nullopt;
        r.offset = v;
        break;
      case Field::kZOrOffset:
      case Field::kZOrOffsetColon:
        if (in.peek() == 'Z') {
          in.skip(1);
          r.utc = true;
          break;
        }
        if (!in.Offset(t.field == Field::kZOrOffsetColon, &v)) return std::nullopt;
        r.offset = v;
        break;
      case Field::kZoneName: {
        if (in.rest().substr(0, 3) == "UTC") {
          in.skip(3);
          r.utc = true;
          break;
        }
        const std::size_t n = AbbreviationLength(in.rest());
        if (n == 0) return std::nullopt;
        r.zone_name = std::string(in.rest().substr(0, n));
        in.skip(n);
        break;
      }
      case Field::kFraction:
        if ((in.peek() == '.' || in.peek() == ',') && IsDigit(in.peek(1))) in.Fraction(0, &r.nanos);
        break;
      case Field::kFraction3:
      case Field::kFraction6:
      case Field::kFraction9: {
        const std::size_t digits = t.field == Field::kFraction3 ? 3 : t.field == Field::kFraction6 ? 6 : 9;
        if (!in.Fraction(digits, &r.nanos)) return std::nullopt;
        break;
      }
      case Field::kMeridiem:
        if (in.Literal("PM")) {
          r.pm = true;
        } else if (in.Literal("AM")) {
          r.am = true;
        } else {
          return std::nullopt;
        }
        break;
    }
  }
  if (!in.empty()) return std::nullopt;
  return Build(r);
}

}  // namespace

std::optional<Date> ParseDateLayout(int number, std::string_view text) {
  if (number < 1 || number > kDateLayoutCount) return std::nullopt;
  return Read(Layouts()[number - 1], text);
}

Result<Date> ParseDateText(std::string_view text) {
  for (const Layout& layout : Layouts()) {
    if (auto d = Read(layout, text)) return *d;
  }
  return Fail("unable to parse date: " + std::string(text));
}

}  // namespace kv::parameter
