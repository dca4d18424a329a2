/*
 * Turns a sun event into its text through a switch and back through a table in which two texts may
 * name one event, so an alias is read but never written: "night end" comes back as "astronomical
 * dawn".
 */
#include "suntrigger/at.h"

#include <stdexcept>
#include <utility>

namespace kv::suntrigger {

std::string At::String() const {
  switch (value_) {
    case kAstronomicalDawn:
      return "astronomical dawn";
    case kNauticalDawn:
      return "nautical dawn";
    case kDawn:
      return "dawn";
    case kSunrise:
      return "sunrise";
    case kSunset:
      return "sunset";
    case kDusk:
      return "dusk";
    case kNauticalDusk:
      return "nautical dusk";
    case kAstronomicalDusk:
      return "astronomical dusk";
  }
  // The int constructor stores whatever number it is given, so 8 or -1 matches no case and ends up
  // here.
  throw std::logic_error("unimplemented String() case for At");
}

Result<void> At::SetString(std::string_view text) {
  static constexpr std::pair<std::string_view, Value> kTexts[] = {
      {"astronomical dawn", kAstronomicalDawn},
      {"night end", kAstronomicalDawn},
      {"nautical dawn", kNauticalDawn},
      {"dawn", kDawn},
      {"sunrise", kSunrise},
      {"sunrise limit", kSunrise},
      {"sunset", kSunset},
      {"sunset limit", kSunset},
      {"dusk", kDusk},
      {"nautical dusk", kNauticalDusk},
      {"astronomical dusk", kAstronomicalDusk},
      {"night begin", kAstronomicalDusk},
  };
  for (const auto& [name, value] : kTexts) {
    if (name == text) {
      value_ = value;
      return {};
    }
  }
  return Fail("[At] unknown string value:" + std::string(text));
}

}  // namespace kv::suntrigger
