// Equality of property-list values for the fuzz targets: as operator==,
// except that a real that is not a number equals another such real of the
// same width, so that a value equals itself.
#ifndef KV_FUZZ_SAME_VALUE_H_
#define KV_FUZZ_SAME_VALUE_H_

#include <cmath>
#include <optional>

#include "plist/value.h"

namespace kv::fuzz {

inline bool SameValue(const plist::Value& a, const plist::Value& b) {
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.If<double>()) return std::isnan(*x) ? std::isnan(*b.If<double>()) : a == b;
  if (const float* x = a.If<float>()) return std::isnan(*x) ? std::isnan(*b.If<float>()) : a == b;
  if (const auto* x = a.If<plist::Array>()) {
    const auto& y = *b.If<plist::Array>();
    if (x->size() != y.size()) return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!SameValue((*x)[i], y[i])) return false;
    }
    return true;
  }
  if (const auto* x = a.If<plist::Dict>()) {
    const auto& y = *b.If<plist::Dict>();
    if (x->size() != y.size()) return false;
    for (auto i = x->begin(), j = y.begin(); i != x->end(); ++i, ++j) {
      if (i->first != j->first || !SameValue(i->second, j->second)) return false;
    }
    return true;
  }
  return a == b;
}

inline bool SameParameters(const std::optional<plist::Dict>& a, const std::optional<plist::Dict>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || SameValue(plist::Value::FromDict(*a), plist::Value::FromDict(*b));
}

}  // namespace kv::fuzz

#endif  // KV_FUZZ_SAME_VALUE_H_
