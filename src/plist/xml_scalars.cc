/*
 * Turns the text of an integer, real or date element into its value. The three public functions
 * strip the surrounding whitespace and hand the rest to parsers that must consume it to the last
 * character, so trailing text fails. Integers and reals rest on std::from_chars, with signs and
 * the 0x prefix handled here because from_chars does not take them in these forms. Dates are read
 * left to right by small helpers that share one position, and the fields are range-checked
 * together before an instant is made of them.
 */
#include "plist/xml_scalars.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

#include "base/ascii.h"
#include "plist/xml_characters.h"

namespace kv::plist {
namespace {

using ascii::EqualFold;

// Unsigned magnitude of a decimal or 0x-hexadecimal integer text.
bool ParseMagnitude(std::string_view s, std::uint64_t* out) {
  int base = 10;
  // A bare "0x" is too short for this branch; it is then read as decimal, stops at the 'x' and
  // fails below.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  // Reached with nothing left after a lone sign.
  if (s.empty()) return false;
  // For an unsigned type from_chars takes no sign at all, so the second '-' of "--1" is refused
  // here.
  const auto r = std::from_chars(s.data(), s.data() + s.size(), *out, base);
  // Both tests are needed: ec reports a number too large for 64 bits, such as
  // 18446744073709551616, and ptr reports text left over, as in "1.5" or "1 2".
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The "C" locale, made on first use and kept for the life of the process. strtod follows the
// current locale's decimal point, so with a comma locale "1.5" would stop at the '.'. May be null
// when newlocale fails.
locale_t CLocale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

bool ParseReal(std::string_view s, double* out) {
  // The sign is taken off first because from_chars rejects a leading '+'.
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    *out = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (EqualFold(body, "nan")) {
    if (body.size() != s.size()) return false;  // no sign on nan
    *out = std::nan("");
    return true;
  }
  // from_chars would accept a '-' here, and "+-1" would read as a number.
  if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  auto format = std::chars_format::general;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
    // from_chars wants hexadecimal without its prefix: "0x1p3" goes in as "1p3" and gives 1 * 2^3
    // = 8.
    format = std::chars_format::hex;
    body.remove_prefix(2);
    if (body.empty() || body[0] == '+' || body[0] == '-') return false;
  }
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v, format);
  // Comes before the range check so that trailing text fails even when the number before it is out
  // of range.
  if (r.ptr != body.data() + body.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Underflow reads as the nearest value (zero or a subnormal); overflow
    // fails. from_chars leaves no value either way, so ask strtod.
    const std::string copy(s);
    // The copy still has its sign and any 0x, which strtod reads itself, so v is stored below
    // without being negated.
    const locale_t c = CLocale();
    v = c != static_cast<locale_t>(nullptr) ? strtod_l(copy.c_str(), nullptr, c) : std::strtod(copy.c_str(), nullptr);
    // "1e400" ends here as infinity, while "1e-400" goes on as 0.
    if (std::isinf(v)) return false;
    *out = v;
    return true;
  }
  if (r.ec != std::errc()) return false;
  *out = negative ? -v : v;
  return true;
}

// A fixed number of decimal digits at *pos.
bool Digits(std::string_view s, std::size_t* pos, int count, int* out) {
  // Needs *pos to be at most s.size(), or the unsigned subtraction wraps. On failure neither *pos
  // nor *out has changed.
  if (s.size() - *pos < static_cast<std::size_t>(count)) return false;
  int v = 0;
  for (int i = 0; i < count; ++i) {
    const char c = s[*pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *pos += count;
  *out = v;
  return true;
}

// Consumes c if it is next and otherwise leaves *pos alone, which lets callers use it to probe for
// optional parts.
bool Take(std::string_view s, std::size_t* pos, char c) {
  if (*pos < s.size() && s[*pos] == c) {
    ++*pos;
    return true;
  }
  return false;
}

// The year: four digits, or the wider form the writer gives years outside
// 0 to 9999 (a minus sign and at least three digits, "-001", or five
// digits and more, "10000"), up to ten digits so that every date stays in
// range.
bool Year(std::string_view s, std::size_t* pos, std::int64_t* out) {
  const bool negative = Take(s, pos, '-');
  std::size_t end = *pos;
  while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
  const std::size_t digits = end - *pos;
  // Refuses "12345678901" for its length, "-01" for having fewer than three digits, and "02024"
  // for a leading zero in the wide form.
  if (digits > 10 || digits < (negative ? 3u : 4u) || (!negative && digits > 4 && s[*pos] == '0')) return false;
  std::int64_t v = 0;
  for (; *pos < end; ++*pos) v = v * 10 + (s[*pos] - '0');
  if (!negative && digits > 4 && v <= 9999) return false;
  *out = negative ? -v : v;
  return true;
}

// YYYY[-MM[-DD[Thh[:mm[:ss[.fraction]]]]]] then Z or ±hh:mm.
bool ParseDate(std::string_view s, Date* out) {
  std::size_t pos = 0;
  std::int64_t year = 0;
  // Parts left out keep these values, so "2024Z" is midnight on January 1.
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  if (!Year(s, &pos, &year)) return false;
  // Nested so that a part can follow only the one before it; the first separator not found ends
  // the fields and leaves the zone to be read.
  if (Take(s, &pos, '-')) {
    if (!Digits(s, &pos, 2, &month)) return false;
    if (Take(s, &pos, '-')) {
      if (!Digits(s, &pos, 2, &day)) return false;
      if (Take(s, &pos, 'T')) {
        if (!Digits(s, &pos, 2, &hour)) return false;
        if (Take(s, &pos, ':')) {
          if (!Digits(s, &pos, 2, &minute)) return false;
          if (Take(s, &pos, ':')) {
            if (!Digits(s, &pos, 2, &second)) return false;
            if (Take(s, &pos, '.') || Take(s, &pos, ',')) {
              int digits = 0;
              while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
                // Nine digits are all that nanoseconds hold; further ones are consumed and
                // dropped, not rounded, which also keeps nanos within 32 bits.
                if (digits < 9) nanos = nanos * 10 + (s[pos] - '0');
                ++digits;
                ++pos;
              }
              if (digits == 0) return false;
              // Scales a short fraction up: ".25" leaves nanos at 25 after two digits, and seven
              // more tens make 250000000.
              for (int i = digits; i < 9; ++i) nanos *= 10;
            }
          }
        }
      }
    }
  }
  // The month is tested before DaysInMonth is called with it. A second of 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  if (Take(s, &pos, 'Z')) {
    if (pos != s.size()) return false;
    *out = DateFromFields(year, month, day, hour, minute, second, nanos, Zone::UTC());
    return true;
  }
  // A date without a zone fails.
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return false;
  const int sign = s[pos++] == '-' ? -1 : 1;
  int zh = 0, zm = 0;
  if (!Digits(s, &pos, 2, &zh) || !Take(s, &pos, ':') || !Digits(s, &pos, 2, &zm) || pos != s.size() ||
      zh > 23 || zm > 59) {
    return false;
  }
  // Seconds east of UTC, so "+01:00" is 3600. Both "+00:00" and "-00:00" give 0 and become UTC.
  const int offset = sign * (zh * 3600 + zm * 60);
  *out = DateFromFields(year, month, day, hour, minute, second, nanos,
                        offset == 0 ? Zone::UTC() : Zone::Fixed("", offset));
  return true;
}

}  // namespace

XMLIntegerText ParseXMLInteger(std::string_view text, Value* out) {
  std::string_view s = TrimXMLSpace(text);
  // Remembered before the sign is stripped, as "-0" must still come out as Int64.
  const bool negative = !s.empty() && s[0] == '-';
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  std::uint64_t magnitude = 0;
  if (!ParseMagnitude(s, &magnitude)) return XMLIntegerText::kInvalid;
  if (!negative) {
    *out = Value::UInt64(magnitude);
    return XMLIntegerText::kValid;
  }
  // 2^63 itself passes, being the magnitude of the smallest Int64. Negating in unsigned arithmetic
  // keeps that case from overflowing: 0 - 2^63 wraps to 2^63, whose bits are -9223372036854775808.
  if (magnitude > (std::uint64_t{1} << 63)) return XMLIntegerText::kOutOfRange;
  *out = Value::Int64(static_cast<std::int64_t>(0 - magnitude));
  return XMLIntegerText::kValid;
}

bool ParseXMLReal(std::string_view text, double* out) { return ParseReal(TrimXMLSpace(text), out); }

bool ParseXMLDate(std::string_view text, Date* out) { return ParseDate(TrimXMLSpace(text), out); }

}  // namespace kv::plist
