// Vocabulary: the requests kvd-sim answers from a small state kept in memory
// for its run, shared by all connections.
//
//   build.version                     -> "5.10"
//   build.revision                    -> 1042
//   scheduler.enabled                 -> the scheduler switch (false at start)
//   scheduler.setenabled {enabled}    sets the switch (a boolean)
//   store.set {key, value}            keeps any value under a text key
//   store.get {key}                   -> the value kept under the key
//   store.keys                        -> the keys kept, in order
//
// Statuses: -402 for an unknown object (the part before the first dot), -403
// for an unknown element of a known object, -404 for a missing parameter,
// -405 for a parameter of the wrong kind or an unknown store key.
#ifndef KV_KVD_SIM_VOCABULARY_H_
#define KV_KVD_SIM_VOCABULARY_H_

#include <map>
#include <string>
#include <string_view>

#include "base/mutex.h"
#include "plist/value.h"

namespace kv::kvdsim {

// Safe from any thread: requests are answered one at a time.
class Vocabulary {
 public:
  // Answers the request `name` with its parameters: the contents of the
  // reply.
  plist::Value Answer(const std::string& name, const plist::Dict& parameters) KV_EXCLUDES(mu_);

 private:
  struct Entry {
    std::string_view name;
    plist::Value (Vocabulary::*answer)(const plist::Dict& parameters);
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
