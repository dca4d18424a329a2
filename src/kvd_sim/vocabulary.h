// Vocabulary: the requests kvd-sim answers from a small state kept in memory
// for its run, shared by all connections.
//
//   build.version                     -> "5.10"
//   build.revision                    -> 1042
//   scheduler.enabled                 -> the scheduler switch (false at start)
//   scheduler.setenabled {enabled}    sets the switch (a boolean)
//   store.set {key, value}            keeps any value under a text key, if a
//                                     client can read it back: the reply to
//                                     store.get must fit kMaxFrameBytes and a
//                                     client's FrameLimits (net/wire/message.h)
//   store.get {key}                   -> the value kept under the key
//   store.keys                        -> the keys kept, in order
//
// Statuses: -402 for an unknown object (the part before the first dot), -403
// for an unknown element of a known object, -404 for a missing parameter,
// -405 for a parameter of the wrong kind, an unknown store key or a value
// too large to read back.
#ifndef KV_KVD_SIM_VOCABULARY_H_
#define KV_KVD_SIM_VOCABULARY_H_

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "plist/value.h"

namespace kv::kvdsim {

// Safe from any thread: requests are answered one at a time.
class Vocabulary {
 public:
  // One parameter of a request and the kind of its value: a type of the
  // request notation ("string", "integer", "boolean", "real", "date"),
  // "array", "dictionary", or "any".
  struct ParameterKind {
    std::string_view name;
    std::string_view kind;
  };
  // The parameters of one request, unused places empty.
  using Parameters = std::array<ParameterKind, 4>;

  // Adds to `out` each request named in `table` (which has `name` and
  // `parameters` members), as its name -> {parameter -> kind}.
  template <typename Table>
  static void Describe(const Table& table, std::string_view prefix, plist::Dict& out) {
    for (const auto& entry : table) {
      plist::Dict parameters;
      for (const ParameterKind& p : entry.parameters) {
        if (!p.name.empty()) parameters.emplace(std::string(p.name), plist::Value::Text(std::string(p.kind)));
      }
      out.insert_or_assign(std::string(prefix) + std::string(entry.name),
                           plist::Value::FromDict(std::move(parameters)));
    }
  }
  // The requests answered here, described as above.
  static plist::Dict Describe();

  // Answers the request `name` with its parameters: the contents of the
  // reply.
  plist::Value Answer(const std::string& name, const plist::Dict& parameters) KV_EXCLUDES(mu_);

 private:
  struct Entry {
    std::string_view name;
    plist::Value (Vocabulary::*answer)(const plist::Dict& parameters);
    Parameters parameters;
  };
  static const Entry kEntries[];

  // Called by Answer with the lock held.
  plist::Value BuildVersion(const plist::Dict& parameters) KV_REQUIRES(mu_);
  plist::Value BuildRevision(const plist::Dict& parameters) KV_REQUIRES(mu_);
  plist::Value SchedulerEnabled(const plist::Dict& parameters) KV_REQUIRES(mu_);
  plist::Value SchedulerSetEnabled(const plist::Dict& parameters) KV_REQUIRES(mu_);
  plist::Value StoreSet(const plist::Dict& parameters) KV_REQUIRES(mu_);
  plist::Value StoreGet(const plist::Dict& parameters) KV_REQUIRES(mu_);
  plist::Value StoreKeys(const plist::Dict& parameters) KV_REQUIRES(mu_);

  Mutex mu_;
  bool scheduler_enabled_ KV_GUARDED_BY(mu_) = false;
  std::map<std::string, plist::Value> store_ KV_GUARDED_BY(mu_);
};

}  // namespace kv::kvdsim

#endif  // KV_KVD_SIM_VOCABULARY_H_
