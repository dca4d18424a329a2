/*
 * Hands out shares of one byte total under a mutex and takes them back. Reserve subtracts its
 * grant from left_; a reservation returns bytes through GiveBack, part of them early in Keep and
 * the rest at destruction. DecodedBytes touches none of that state and only measures a value.
 */
#include "kvd_sim/decode_budget.h"

#include <algorithm>

#include "plist/limits.h"

namespace kv::kvdsim {

DecodeBudget::Reservation::~Reservation() {
  // A reservation that was moved from holds 0, so its share is returned once, by the object it
  // moved to.
  if (bytes_ != 0) budget_->GiveBack(bytes_);
}

void DecodeBudget::Reservation::Keep(std::uint64_t bytes) {
  if (bytes >= bytes_) return;
  budget_->GiveBack(bytes_ - bytes);
  bytes_ = bytes;
}

DecodeBudget::Reservation DecodeBudget::Reserve(std::uint64_t want) {
  MutexLock lock(mu_);
  // With 400 left and 600 wanted this grants 400; the minimum also keeps the unsigned left_ from
  // wrapping.
  const std::uint64_t given = std::min(want, left_);
  left_ -= given;
  return Reservation(this, given);
}

std::uint64_t DecodeBudget::left() const {
  MutexLock lock(mu_);
  return left_;
}

void DecodeBudget::GiveBack(std::uint64_t bytes) {
  MutexLock lock(mu_);
  left_ += bytes;
}

std::uint64_t DecodedBytes(const plist::Value& v) {
  std::uint64_t n = plist::Budget::kValueCost;
  if (const auto* s = v.If<std::string>()) {
    n += s->size();
  } else if (const auto* d = v.If<plist::Data>()) {
    n += d->size();
  } else if (const auto* a = v.If<plist::Array>()) {
    for (const plist::Value& e : *a) n += DecodedBytes(e);
  } else if (const auto* dict = v.If<plist::Dict>()) {
    for (const auto& [key, value] : *dict) n += plist::Budget::kEntryCost + key.size() + DecodedBytes(value);
  }
  return n;
}

}  // namespace kv::kvdsim
