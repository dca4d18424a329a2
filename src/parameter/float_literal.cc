/*
 * Turns text into a double in two stages. The text is tried as a word first, then checked as a
 * number and copied without its underscores, and only that copy reaches strtod_l. Forms that
 * strtod takes but this grammar does not, such as leading blanks or "0x1", are therefore refused
 * beforehand.
 */
#include "parameter/float_literal.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string>

#include "api/conv.h"
#include "base/ascii.h"

namespace kv::parameter {
namespace {

using ascii::EqualFold;
using ascii::IsDigit;
using ascii::ToLower;
bool IsHexDigit(char c) { return ascii::HexValue(c) >= 0; }

// The words: [+-]inf, [+-]infinity, nan.
std::optional<double> Special(std::string_view s) {
  double sign = 1;
  // Remembered because a sign is allowed before inf but not before nan.
  bool signed_word = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    signed_word = true;
    s.remove_prefix(1);
  }
  if (EqualFold(s, "inf") || EqualFold(s, "infinity")) return sign * std::numeric_limits<double>::infinity();
  if (!signed_word && EqualFold(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Checks the syntax of a number (not a word) and returns it without its
// underscores, or nothing.
std::optional<std::string> Canonical(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
  bool hex = false;
  // Needs a character after the prefix. A bare "0x" is read as the decimal digit 0, and the
  // leftover "x" fails the length check at the end.
  if (i + 2 < s.size() && s[i] == '0' && ToLower(s[i + 1]) == 'x') {
    hex = true;
    out += "0x";
    i += 2;
  }
  bool underscores = false;
  bool digits = false;
  bool point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      out += c;
    } else if (hex ? IsHexDigit(c) : IsDigit(c)) {
      digits = true;
      out += c;
    } else {
      // In a hexadecimal number "e" is a digit, so "0x1e3" runs to its end here and then fails for
      // want of a "p".
      break;
    }
  }
  if (!digits) return std::nullopt;
  const char exponent = hex ? 'p' : 'e';
  if (i < s.size() && ToLower(s[i]) == exponent) {
    out += exponent;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) out += s[i++];
    // The exponent must open with a digit, which already refuses "1e_5".
    if (i >= s.size() || !IsDigit(s[i])) return std::nullopt;
    for (; i < s.size() && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else {
        out += s[i];
      }
    }
  } else if (hex) {
    return std::nullopt;  // the binary exponent is mandatory
  }
  if (i != s.size()) return std::nullopt;
  // Looks at the original text, since the copy has lost the underscores.
  if (underscores && !api::UnderscoresBetweenDigits(s)) return std::nullopt;
  return out;
}

locale_t CLocale() {
  // Created on the first call and kept for the life of the process.
  static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

}  // namespace

std::optional<double> ParseFloatLiteral(std::string_view text) {
  if (auto special = Special(text)) return special;
  auto canonical = Canonical(text);
  if (!canonical) return std::nullopt;
  // The syntax is checked above; strtod only does the correctly rounded
  // conversion, in the C locale whatever the process's locale is.
  errno = 0;
  char* end = nullptr;
  const double v = strtod_l(canonical->c_str(), &end, CLocale());
  if (end != canonical->c_str() + canonical->size()) return std::nullopt;
  // ERANGE can also report a value that is too small, so infinity is tested too: "1e400" is
  // refused while "1e-400" gives 0.
  if (errno == ERANGE && std::isinf(v)) return std::nullopt;
  return v;
}

}  // namespace kv::parameter
