/*
 * Walks the tree depth first through arrays and dictionary values, wiping texts and data in place;
 * other kinds fall through.
 */
#include "plist/wipe.h"

#include "base/secret.h"

namespace kv::plist {

void WipeTexts(Value& value) {
  if (auto* s = value.If<std::string>()) {
    Wipe(*s);
  } else if (auto* d = value.If<Data>()) {
    Wipe(*d);
  } else if (auto* a = value.If<Array>()) {
    for (Value& e : *a) WipeTexts(e);
  } else if (auto* m = value.If<Dict>()) {
    for (auto& [key, e] : *m) WipeTexts(e);
  }
}

}  // namespace kv::plist
