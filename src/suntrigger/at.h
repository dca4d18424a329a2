// At: the sun event a trigger waits for, with its text forms.
#ifndef KV_SUNTRIGGER_AT_H_
#define KV_SUNTRIGGER_AT_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace kv::suntrigger {

class At {
 public:
  enum Value : int {
    kAstronomicalDawn = 0,
    kNauticalDawn = 1,
    kDawn = 2,
    kSunrise = 3,
    kSunset = 4,
    kDusk = 5,
    kNauticalDusk = 6,
    kAstronomicalDusk = 7,
  };

  constexpr At() = default;
  constexpr At(Value v) : value_(v) {}  // NOLINT: an At is its value
  // Any integer; only 0 to 7 name an event.
  constexpr explicit At(int v) : value_(v) {}

  constexpr int value() const { return value_; }

  // The canonical text form ("sunrise", "astronomical dusk", ...). A value
  // outside 0 to 7 is a programming error: throws std::logic_error with
  // "unimplemented String() case for At".
  std::string String() const;
  // The text form as bytes.
  std::string MarshalText() const { return String(); }

  // Sets the value from one of the accepted texts, compared exactly; any
  // other text fails with "[At] unknown string value:" + text and leaves the
  // value as it was.
  [[nodiscard]] Result<void> SetString(std::string_view text);
  [[nodiscard]] Result<void> UnmarshalText(std::string_view bytes) { return SetString(bytes); }

  friend constexpr bool operator==(At a, At b) { return a.value_ == b.value_; }

 private:
  int value_ = kAstronomicalDawn;
};

}  // namespace kv::suntrigger

#endif  // KV_SUNTRIGGER_AT_H_
