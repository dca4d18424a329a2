/*
 * Formats reals by first reducing them to their shortest digits and then laying those digits out.
 * ShortestDigits takes sign, digits and decimal point from std::to_chars, and AppendPlain or
 * AppendExponent writes them. AppendG and AppendECMAScript deal with non-finite values and zero
 * themselves, then differ in the exponent range they give to plain notation. They are templates so
 * that a float keeps its own, shorter digits.
 */
#include "plist/real_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kv::plist {
namespace {

// The shortest decimal digits of a finite value: value = 0.d1d2...dn × 10^point
// (so point is the number of digits before the decimal point).
struct Digits {
  // The digits are not NUL-terminated; count gives their length. A count of 0 means zero, whose
  // sign is still held in negative.
  bool negative = false;
  char digits[32];
  int count = 0;
  int point = 0;
};

// For 1234567 the text is 1.234567e+06, which gives the digits 1234567, exponent 6 and point 7.
template <typename F>
Digits ShortestDigits(F v) {
  // Scientific shortest form: "-d.dddde+XX".
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = result.ptr;
  Digits d;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  // from_chars rejects a leading plus, so that sign is stepped over, while a minus is left for it
  // to read.
  if (p < end) std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  // Drop trailing zeros (the shortest form has none, except for zero itself).
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  if (d.count == 1 && d.digits[0] == '0') {
    d.count = 0;
    d.point = 0;
    return d;
  }
  d.point = exponent + 1;
  return d;
}

// Point 3 with the digit 1 pads to 100; point 3 with 12345 gives 123.45; point -2 with 15 gives
// 0.0015.
void AppendPlain(std::string* out, const Digits& d) {
  if (d.negative) out->push_back('-');
  if (d.point <= 0) {
    out->push_back('0');
  } else {
    for (int i = 0; i < d.point; ++i) out->push_back(i < d.count ? d.digits[i] : '0');
  }
  if (d.count > d.point) {
    out->push_back('.');
    for (int i = d.point; i < 0; ++i) out->push_back('0');
    for (int i = d.point < 0 ? 0 : d.point; i < d.count; ++i) out->push_back(d.digits[i]);
  }
}

// Needs at least one digit, so callers handle zero first. Padding only fills up to the minimum: 5
// becomes 05, while 100 keeps its three digits.
void AppendExponent(std::string* out, const Digits& d, int min_exponent_digits) {
  if (d.negative) out->push_back('-');
  out->push_back(d.digits[0]);
  if (d.count > 1) {
    out->push_back('.');
    out->append(d.digits + 1, d.digits + d.count);
  }
  out->push_back('e');
  int exponent = d.point - 1;
  out->push_back(exponent < 0 ? '-' : '+');
  if (exponent < 0) exponent = -exponent;
  char buf[8];
  const auto r = std::to_chars(buf, buf + sizeof buf, exponent);
  for (int i = static_cast<int>(r.ptr - buf); i < min_exponent_digits; ++i) out->push_back('0');
  out->append(buf, r.ptr);
}

template <typename F>
void AppendG(std::string* out, F v) {
  if (std::isnan(v)) {
    out->append("nan");
    return;
  }
  if (std::isinf(v)) {
    out->append(v > 0 ? "inf" : "-inf");
    return;
  }
  const Digits d = ShortestDigits(v);
  if (d.count == 0) {  // zero
    out->append(d.negative ? "-0" : "0");
    return;
  }
  const int exponent = d.point - 1;
  // The exponent is that of the shortest digits, with no rounding to six places, so 999999.5 stays
  // plain where printf's %g would give 1e+06.
  if (exponent < -4 || exponent >= 6) {
    AppendExponent(out, d, 2);
  } else {
    AppendPlain(out, d);
  }
}

template <typename F>
void AppendECMAScript(std::string* out, F v) {
  if (!std::isfinite(v)) {  // callers reject these; keep the output defined
    out->append(std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity");
    return;
  }
  const Digits d = ShortestDigits(v);
  if (d.count == 0) {
    out->append(d.negative ? "-0" : "0");
    return;
  }
  // Plain for 1e-6 <= |v| < 1e21: the first digit's exponent in [-6, 20].
  if (d.point > 21 || d.point < -5) {
    AppendExponent(out, d, 1);
  } else {
    AppendPlain(out, d);
  }
}

}  // namespace

void AppendRealG(std::string* out, double v) { AppendG(out, v); }
void AppendRealG(std::string* out, float v) { AppendG(out, v); }
void AppendRealECMAScript(std::string* out, double v) { AppendECMAScript(out, v); }
void AppendRealECMAScript(std::string* out, float v) { AppendECMAScript(out, v); }

}  // namespace kv::plist
