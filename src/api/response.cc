/*
 * Decodes one reply value into a Response by checking the root, the status and the detail in turn.
 * The first failed check returns its error, so a caller gets a whole Response or none.
 */
#include "api/response.h"

#include "api/conv.h"

namespace kv::api {

Result<Response> NewResponse(const plist::Value& contents) {
  const auto* dict = contents.If<plist::Dict>();
  if (dict == nullptr) return Fail("unexpected type at root: " + plist::QuoteValue(contents));

  auto status = dict->find("status");
  if (status == dict->end()) return Fail("missing required status: " + plist::QuoteValue(contents));
  // The conversion takes more than integers: the text "-0x1f4" gives -500. Only what it refuses
  // becomes an error here.
  auto code = toIntE(status->second);
  if (!code) {
    return Fail("unexpected type for status '" + plist::KindName(status->second) + "': " +
                code.error().message());
  }

  Response r;
  r.status = Status{*code};
  if (auto detail = dict->find("detail"); detail != dict->end()) {
    const auto* d = detail->second.If<plist::Dict>();
    if (d == nullptr) return Fail("unexpected type for detail: " + plist::KindName(detail->second));
    r.detail = *d;
  }
  // Kind is not checked, and a null entry still counts as present.
  if (auto response = dict->find("response"); response != dict->end()) r.response = response->second;
  return r;
}

}  // namespace kv::api
