// Wiping the secrets a value holds before it goes.
#ifndef KV_PLIST_WIPE_H_
#define KV_PLIST_WIPE_H_

#include "plist/value.h"

namespace kv::plist {

// Overwrites and empties every text and every data value in the tree, at
// any depth, with base/secret.h's Wipe (spare capacity included). Keys of
// dictionaries are left: they name fields, and changing them would break
// the dictionary's order. The value keeps its shape.
void WipeTexts(Value& value);

}  // namespace kv::plist

#endif  // KV_PLIST_WIPE_H_
