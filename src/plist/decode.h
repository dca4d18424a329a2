// Decoding of a property list in whichever form it comes: binary, XML or
// the old-style text forms, told apart by the content.
#ifndef KV_PLIST_DECODE_H_
#define KV_PLIST_DECODE_H_

#include <string_view>

#include "base/error.h"
#include "plist/limits.h"
#include "plist/value.h"

namespace kv::plist {

// Decodes a property list, choosing the reader by the content:
//  - bytes that begin with "bplist" are a binary property list;
//  - bytes that, after an optional byte-order mark and blanks, begin with
//    "<?xml", "<!DOCTYPE", "<!--" or "<plist" are an XML property list;
//  - bytes that begin with a UTF-16 byte-order mark are read as XML, and
//    failing that as a text property list in UTF-16 (the XML error is
//    returned when both fail);
//  - anything else is an OpenStep/GNUstep text property list; should the
//    text reader fail on a document that begins with '<' (a bare XML
//    element such as <dict>), the XML reader is tried and its value taken
//    if it succeeds, else the text reader's error is returned.
// The chosen reader's error is returned unchanged. Limits bound what the
// decoded values may take (limits.h); files are read with none (the default),
// frames from a daemon with a fixed ceiling.
[[nodiscard]] Result<Value> Decode(std::string_view bytes, const DecodeLimits& limits = {});

// As Decode, with leave to overwrite the bytes: an XML document in UTF-8 is
// parsed where it lies instead of in a copy of it (DecodeXMLInPlace), which
// saves memory the size of the document. The bytes hold nothing useful
// afterwards.
[[nodiscard]] Result<Value> DecodeInPlace(std::string* bytes);

}  // namespace kv::plist

#endif  // KV_PLIST_DECODE_H_
