/*
 * Answers named requests through one constant table that pairs each name with a handler and its
 * parameter kinds. Answer finds the entry, takes the lock and calls the handler, which reads or
 * changes the shared switch and map and reports bad input as a status reply. Describe reads the
 * same table, so a new entry is both answered and described.
 */
#include "kvd_sim/vocabulary.h"

#include <cstdint>
#include <limits>

#include "api/reply.h"
#include "kvd_sim/parsed_request.h"
#include "net/client/frame_io.h"
#include "net/wire/message.h"

namespace kv::kvdsim {

using plist::Dict;
using plist::Value;

// The kinds listed here only feed Describe; each handler checks its own parameters, so a change to
// a kind must be made in both places. Places left empty are skipped in the description.
const Vocabulary::Entry Vocabulary::kEntries[] = {
    {"build.version", &Vocabulary::BuildVersion, {}},
    {"build.revision", &Vocabulary::BuildRevision, {}},
    {"scheduler.enabled", &Vocabulary::SchedulerEnabled, {}},
    {"scheduler.setenabled", &Vocabulary::SchedulerSetEnabled, {{{"enabled", "boolean"}}}},
    {"store.set", &Vocabulary::StoreSet, {{{"key", "string"}, {"value", "any"}}}},
    {"store.get", &Vocabulary::StoreGet, {{{"key", "string"}}}},
    {"store.keys", &Vocabulary::StoreKeys, {}},
};

plist::Dict Vocabulary::Describe() {
  Dict out;
  Describe(kEntries, "", out);
  return out;
}

// For example "store.drop" matches no entry but shares the object "store", so it gets
// UnknownElement, while "disk.size" gets UnknownObject. A bare "store" is its own object and also
// gets UnknownElement.
Value Vocabulary::Answer(const std::string& name, const Dict& parameters) {
  // The object is the part before the first dot (the whole name without one).
  const std::string_view object = std::string_view(name).substr(0, name.find('.'));
  bool known_object = false;
  for (const Entry& e : kEntries) {
    if (e.name == name) {
      // Held until the handler returns, so a request sees and changes the state as one step. The
      // table itself is constant and is searched without the lock.
      MutexLock lock(mu_);
      return (this->*e.answer)(parameters);
    }
    // Only noted, not returned, because the exact name may still come later in the table.
    if (e.name.substr(0, e.name.find('.')) == object) known_object = true;
  }
  return api::StatusReply(known_object ? api::UnknownElement : api::UnknownObject, name);
}

Value Vocabulary::BuildVersion(const Dict&) { return api::SuccessReply(Value::Text("5.10")); }

Value Vocabulary::BuildRevision(const Dict&) { return api::SuccessReply(Value::UInt64(1042)); }

Value Vocabulary::SchedulerEnabled(const Dict&) { return api::SuccessReply(Value::Bool(scheduler_enabled_)); }

Value Vocabulary::SchedulerSetEnabled(const Dict& parameters) {
  const Value* enabled = Parameter(parameters, "enabled");
  if (enabled == nullptr) return api::StatusReply(api::MissingParameter, "enabled");
  if (!enabled->Is<bool>()) return api::StatusReply(api::InvalidParameter, "enabled must be a boolean");
  // Reached only after both checks, so a refused request leaves the switch as it was.
  scheduler_enabled_ = *enabled->If<bool>();
  return api::DoneReply();
}

namespace {

// The text key of a store request, or the reply that refuses it.
const std::string* StoreKey(const Dict& parameters, Value* refusal) {
  const Value* key = Parameter(parameters, "key");
  if (key == nullptr) {
    *refusal = api::StatusReply(api::MissingParameter, "key");
  } else if (!key->Is<std::string>()) {
    *refusal = api::StatusReply(api::InvalidParameter, "key must be text");
  }
  // The pointer is into the caller's parameters. It is null for a missing or non-text key, and in
  // both cases the refusal has been filled.
  return key == nullptr ? nullptr : key->If<std::string>();
}

// Whether a client can read the value back: the reply that returns it (with
// the widest ID) is a frame within kMaxFrameBytes whose values decode within
// a client's FrameLimits.
[[nodiscard]] Result<void> Returnable(const Value& value) {
  auto frame =
      net::Message{std::numeric_limits<std::int64_t>::max(), api::SuccessReply(value), true}.Bytes();
  if (!frame) return Fail(frame.error());
  if (frame->size() > static_cast<std::size_t>(net::kMaxFrameBytes)) return Fail(net::FrameOverLimit(frame->size()));
  // A frame of allowed size can still break the decoding limits. These are the default limits the
  // client's reader uses, so the trial matches what it will do.
  if (auto m = net::NewMessageBytes(*frame, net::FrameLimits{}); !m) return Fail(m.error());
  return {};
}

}  // namespace

Value Vocabulary::StoreSet(const Dict& parameters) {
  Value refusal;
  const std::string* key = StoreKey(parameters, &refusal);
  if (key == nullptr) return refusal;
  const Value* value = Parameter(parameters, "value");
  if (value == nullptr) return api::StatusReply(api::MissingParameter, "value");
  // Checked before storing, because a client ends its connection on a reply it cannot decode; a
  // later store.get would otherwise cause that.
  if (auto r = Returnable(*value); !r) {
    return api::StatusReply(api::InvalidParameter, "value cannot be read back: " + r.error().message());
  }
  // Copies both out of the request and replaces any value already under the key.
  store_.insert_or_assign(*key, *value);
  return api::DoneReply();
}

Value Vocabulary::StoreGet(const Dict& parameters) {
  Value refusal;
  const std::string* key = StoreKey(parameters, &refusal);
  if (key == nullptr) return refusal;
  auto it = store_.find(*key);
  if (it == store_.end()) return api::StatusReply(api::InvalidParameter, "no value under " + *key);
  return api::SuccessReply(it->second);
}

Value Vocabulary::StoreKeys(const Dict&) {
  plist::Array keys;
  // The map orders keys as strings, so "a10" comes before "a2". An empty store gives an empty
  // array.
  for (const auto& [k, v] : store_) keys.push_back(Value::Text(k));
  return api::SuccessReply(Value::FromArray(std::move(keys)));
}

}  // namespace kv::kvdsim
