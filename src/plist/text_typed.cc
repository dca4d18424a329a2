/*
 * Converts the body of a typed value, the text between the type letter and '>', into a Value.
 * ReadTypedValue picks the converter by letter, and a body is accepted only if it is used up to
 * its last character. *out is written just before success is returned, so a failed call leaves it
 * as it was.
 */
#include "plist/text_typed.h"

#include <charconv>
#include <cstdint>

#include "plist/date.h"

namespace kv::plist {
namespace {

bool TypedInteger(std::string_view body, Value* out) {
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  // The sign is already gone, so this turns away an empty body and a second sign.
  if (body.empty() || body[0] < '0' || body[0] > '9') return false;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), magnitude);
  if (ec != std::errc() || end != body.data() + body.size()) return false;
  // -0 counts as unsigned zero. Otherwise the negation is done in unsigned arithmetic, where 0 -
  // 2^63 wraps to the bit pattern of the smallest int64; a larger magnitude does not fit and
  // fails.
  if (!negative || magnitude == 0) {
    *out = Value::UInt64(magnitude);
  } else if (magnitude <= std::uint64_t{1} << 63) {
    *out = Value::Int64(static_cast<std::int64_t>(0 - magnitude));
  } else {
    return false;
  }
  return true;
}

bool TypedReal(std::string_view body, Value* out) {
  // std::from_chars takes a leading minus but not a plus.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || end != body.data() + body.size()) return false;
  *out = Value::Real64(v);
  return true;
}

// "2024-03-01 09:30:00 +0000".
bool TypedDate(std::string_view body, Value* out) {
  std::size_t pos = 0;
  auto number = [&](std::size_t digits, int* v) {
    if (body.size() - pos < digits) return false;
    *v = 0;
    for (std::size_t k = 0; k < digits; ++k) {
      const char c = body[pos + k];
      if (c < '0' || c > '9') return false;
      *v = *v * 10 + (c - '0');
    }
    pos += digits;
    return true;
  };
  auto literal = [&](char c) {
    if (pos >= body.size() || body[pos] != c) return false;
    ++pos;
    return true;
  };
  int year, month, day, hour, minute, second, oh, om;
  // The closing test on pos guarantees that a sign character can be read next.
  if (!number(4, &year) || !literal('-') || !number(2, &month) || !literal('-') || !number(2, &day) ||
      !literal(' ') || !number(2, &hour) || !literal(':') || !number(2, &minute) || !literal(':') ||
      !number(2, &second) || !literal(' ') || pos >= body.size()) {
    return false;
  }
  const char sign = body[pos++];
  if ((sign != '+' && sign != '-') || !number(2, &oh) || !number(2, &om) || pos != body.size()) return false;
  // The month is checked before DaysInMonth is called with it. A second of 60 is refused.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
      second > 59 || oh > 23 || om > 59) {
    return false;
  }
  // -0530 gives -(5 * 3600 + 30 * 60) = -19800 seconds, so 04:00 at that offset is 09:30 in UTC.
  const int offset = (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
  *out = Value::FromDate(
      DateFromFields(year, month, day, hour, minute, second, 0, Zone::Fixed("", offset)).In(Zone::UTC()));
  return true;
}

}  // namespace

// Must name the same letters as the switch in ReadTypedValue, or a letter would fail with the
// wrong message.
bool IsTypedValueType(char type) { return type == 'I' || type == 'R' || type == 'B' || type == 'D'; }

bool ReadTypedValue(char type, std::string_view body, Value* out) {
  switch (type) {
    case 'I':
      return TypedInteger(body, out);
    case 'R':
      return TypedReal(body, out);
    case 'B':
      if (body != "Y" && body != "N") return false;
      *out = Value::Bool(body == "Y");
      return true;
    case 'D':
      return TypedDate(body, out);
    default:
      return false;
  }
}

}  // namespace kv::plist
