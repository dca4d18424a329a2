// Text forms of reals for the XML property-list and JSON writers. Both use
// the shortest digits that read back to the same number (at the real's own
// precision, so a 32-bit real gets 32-bit shortest digits); they differ in
// where they switch to exponent notation:
//
//   property list ("%g" style): let x be the decimal exponent of the first
//   significant digit (the value is d.ddd × 10^x). Plain notation when
//   -4 <= x <= 5, exponent notation otherwise, with a sign and at least two
//   exponent digits. Infinities and NaN are "inf", "-inf", "nan".
//
//       0.5 -> 0.5        100 -> 100             100000 -> 100000
//       1e6 -> 1e+06      1234567 -> 1.234567e+06
//       0.0001 -> 0.0001  0.00001 -> 1e-05      123456789 -> 1.23456789e+08
//       1e100 -> 1e+100
//
//   ECMAScript (JSON): plain notation for magnitudes from 1e-6 up to but not
//   including 1e21, exponent notation outside with a sign and as few
//   exponent digits as needed: 1e+21, 1e-7, 1.5e+300. Whole numbers print
//   without a fraction (5, not 5.0). Infinities and NaN have no form here;
//   the caller rejects them.
//
// Negative zero keeps its sign in both forms ("-0") so that it reads back
// exactly.
#ifndef KV_PLIST_REAL_TEXT_H_
#define KV_PLIST_REAL_TEXT_H_

#include <string>

namespace kv::plist {

void AppendRealG(std::string* out, double v);
void AppendRealG(std::string* out, float v);
void AppendRealECMAScript(std::string* out, double v);
void AppendRealECMAScript(std::string* out, float v);

inline std::string FormatRealG(double v) {
  std::string s;
  AppendRealG(&s, v);
  return s;
}
inline std::string FormatRealG(float v) {
  std::string s;
  AppendRealG(&s, v);
  return s;
}
inline std::string FormatRealECMAScript(double v) {
  std::string s;
  AppendRealECMAScript(&s, v);
  return s;
}
inline std::string FormatRealECMAScript(float v) {
  std::string s;
  AppendRealECMAScript(&s, v);
  return s;
}

}  // namespace kv::plist

#endif  // KV_PLIST_REAL_TEXT_H_
