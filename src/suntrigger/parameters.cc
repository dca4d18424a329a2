#include "suntrigger/parameters.h"

#include <cstddef>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "plist/value.h"

namespace kv::suntrigger {
namespace {

// Nesting deeper than this is refused before it costs anything.
constexpr int kMaxDepth = 10000;

enum class Field { kNone, kAt, kLong, kLat, kElev, kTime, kOffset, kLimit };

struct FieldName {
  std::string_view key;
  Field field;
};
constexpr FieldName kFields[] = {
    {"at", Field::kAt},       {"long", Field::kLong},     {"lat", Field::kLat},     {"elev", Field::kElev},
    {"time", Field::kTime},   {"offset", Field::kOffset}, {"limit", Field::kLimit},
};

// The field a key names: an exact match first, then one that differs only in
// letter case.
Field FieldForKey(std::string_view key) {
  for (const auto& f : kFields) {
    if (f.key == key) return f.field;
  }
  for (const auto& f : kFields) {
    if (ascii::EqualFold(f.key, key)) return f.field;
  }
  return Field::kNone;
}

std::string_view KeyOf(Field field) {
  for (const auto& f : kFields) {
    if (f.field == field) return f.key;
  }
  return "";
}

std::string_view TypeOf(Field field) {
  switch (field) {
    case Field::kAt:
      return "At";
    case Field::kLong:
    case Field::kLat:
    case Field::kElev:
      return "float64";
    case Field::kTime:
      return "date-time";
    case Field::kOffset:
    case Field::kLimit:
      return "int32";
    case Field::kNone:
      break;
  }
  return "";
}

// Builds the Parameters record from the parser's events. Only the members of
// the top-level object are looked at; anything nested deeper is skipped.
//
// Errors come in three ranks, as the reader reports them: malformed JSON
// first, then an unreadable "at" text or "time" value (the first one), then
// a value of the wrong kind or range (the first one).
class Reader {
 public:
  using json = nlohmann::json;

  Parameters params;
  std::optional<Error> syntax, text, kind;

  // A null leaves the field as it is.
  bool null() {
    TakeValue();
    return true;
  }
  bool boolean(bool) { return Mismatch("bool"); }
  bool number_integer(json::number_integer_t v) { return Number(static_cast<double>(v), std::to_string(v), true, v); }
  bool number_unsigned(json::number_unsigned_t v) {
    const bool fits = v <= static_cast<json::number_unsigned_t>(std::numeric_limits<int64_t>::max());
    return Number(static_cast<double>(v), std::to_string(v), fits, fits ? static_cast<int64_t>(v) : 0);
  }
  bool number_float(json::number_float_t v, const json::string_t& raw) { return Number(v, raw, false, 0); }
  bool string(json::string_t& s) {
    const Field field = pending_;
    if (!TakeValue()) return true;
    switch (field) {
      case Field::kAt:
        if (auto r = params.At.UnmarshalText(s); !r) SaveText(r.error());
        return true;
      case Field::kTime:
        if (auto t = ParseRFC3339(s)) {
          params.Time = *t;
        } else {
          SaveText(Error("json: cannot read " + plist::Quote(s) + " into \"time\": " + t.error().message()));
        }
        return true;
      default:
        return Mismatch("string", field);
    }
  }
  bool binary(json::binary_t&) { return Mismatch("binary"); }

  bool start_object(std::size_t) { return Open("object"); }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open("array"); }
  bool end_array() { return Close(); }

  bool key(json::string_t& k) {
    if (in_top_object_ && depth_ == 1) pending_ = FieldForKey(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!what.empty() && what.front() == '[') {
      if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    syntax = Error("invalid JSON: " + what);
    return false;
  }

 private:
  // True when the value now arriving belongs to a field of the record; the
  // field is then no longer pending. Values elsewhere are skipped; a scalar
  // at the top level is not an object.
  bool TakeValue() {
    if (depth_ == 0) {
      SaveKind(Error("json: cannot read a JSON value that is not an object into Parameters"));
      return false;
    }
    if (!in_top_object_ || depth_ != 1) return false;
    const bool known = pending_ != Field::kNone;
    pending_ = Field::kNone;
    return known;
  }

  bool Mismatch(std::string_view what) {
    const Field field = pending_;
    if (!TakeValue()) return true;
    return Mismatch(what, field);
  }
  bool Mismatch(std::string_view what, Field field) {
    Error e("json: cannot read " + std::string(what) + " into \"" + std::string(KeyOf(field)) + "\" of type " +
            std::string(TypeOf(field)));
    // A time that is not a string is as unreadable as a malformed one.
    if (field == Field::kTime) {
      SaveText(e);
    } else {
      SaveKind(e);
    }
    return true;
  }

  bool Number(double real, const std::string& raw, bool integral, int64_t integer) {
    const Field field = pending_;
    if (!TakeValue()) return true;
    switch (field) {
      case Field::kLong:
        params.Long = real;
        return true;
      case Field::kLat:
        params.Lat = real;
        return true;
      case Field::kElev:
        params.Elev = real;
        return true;
      case Field::kOffset:
      case Field::kLimit: {
        if (!integral || integer < std::numeric_limits<int32_t>::min() ||
            integer > std::numeric_limits<int32_t>::max()) {
          return Mismatch("number " + raw, field);
        }
        (field == Field::kOffset ? params.Offset : params.Limit) = static_cast<int32_t>(integer);
        return true;
      }
      default:
        return Mismatch("number", field);
    }
  }

  bool Open(std::string_view what) {
    if (depth_ == 0) {
      if (what == "object") {
        in_top_object_ = true;
      } else {
        SaveKind(Error("json: cannot read array into Parameters"));
      }
    } else {
      const Field field = pending_;
      if (TakeValue()) Mismatch(what, field);
    }
    if (++depth_ > kMaxDepth) {
      syntax = Error("invalid JSON: nesting deeper than " + std::to_string(kMaxDepth) + " levels");
      return false;
    }
    return true;
  }

  bool Close() {
    --depth_;
    return true;
  }

  void SaveText(Error e) {
    if (!text) text = std::move(e);
  }
  void SaveKind(Error e) {
    if (!kind) kind = std::move(e);
  }

  int depth_ = 0;
  bool in_top_object_ = false;
  Field pending_ = Field::kNone;
};

bool Digits(std::string_view s, std::size_t pos, std::size_t n, int* out) {
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

}  // namespace

Result<plist::Date> ParseRFC3339(std::string_view s) {
  constexpr std::string_view kBad = "not an RFC 3339 date-time";
  if (s.size() < 20) return Fail(std::string(kBad));
  int year, month, day, hour, minute, second;
  if (!Digits(s, 0, 4, &year) || s[4] != '-' || !Digits(s, 5, 2, &month) || s[7] != '-' ||
      !Digits(s, 8, 2, &day) || s[10] != 'T' || !Digits(s, 11, 2, &hour) || s[13] != ':' ||
      !Digits(s, 14, 2, &minute) || s[16] != ':' || !Digits(s, 17, 2, &second)) {
    return Fail(std::string(kBad));
  }
  if (month < 1 || month > 12) return Fail("month out of range");
  if (day < 1 || day > plist::DaysInMonth(year, month)) return Fail("day out of range");
  if (hour > 23) return Fail("hour out of range");
  if (minute > 59) return Fail("minute out of range");
  if (second > 59) return Fail("second out of range");

  std::size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    std::size_t end = pos + 1;
    int32_t scale = 100000000;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') {
      nanos += (s[end] - '0') * scale;
      scale /= 10;
      ++end;
    }
    if (end == pos + 1) return Fail(std::string(kBad));
    pos = end;
  }

  const std::string_view zone = s.substr(pos);
  if (zone == "Z") return plist::DateFromFields(year, month, day, hour, minute, second, nanos, plist::Zone::UTC());
  int zone_hour, zone_minute;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !Digits(zone, 1, 2, &zone_hour) ||
      zone[3] != ':' || !Digits(zone, 4, 2, &zone_minute)) {
    return Fail(std::string(kBad));
  }
  if (zone_hour > 23 || zone_minute > 59) return Fail("time zone offset out of range");
  const int offset = (zone[0] == '-' ? -1 : 1) * (zone_hour * 3600 + zone_minute * 60);
  plist::Date date =
      plist::DateFromFields(year, month, day, hour, minute, second, nanos, plist::Zone::Fixed("", offset));
  // The local zone stands in for an offset that it has at that instant.
  if (plist::Date local = date.In(plist::Zone::Local()); local.Offset() == offset) return local;
  return date;
}

Result<Parameters> ReadParameters(std::string_view json) {
  Reader reader;
  nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
  if (reader.syntax) return Fail(*reader.syntax);
  if (reader.text) return Fail(*reader.text);
  if (reader.kind) return Fail(*reader.kind);
  return reader.params;
}

}  // namespace kv::suntrigger
