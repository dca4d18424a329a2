// Reply: the contents of a reply as the answering side builds them, the
// counterpart of NewResponse (response.h), which decodes them.
#ifndef KV_API_REPLY_H_
#define KV_API_REPLY_H_

#include <string>

#include "api/status.h"
#include "plist/value.h"

namespace kv::api {

// {"status": status} and, when the reason is not empty, {"detail":
// {"reason": reason}}. The status is written as a reader delivers it:
// unsigned unless negative.
plist::Value StatusReply(Status status, const std::string& reason = "");

// {"status": 0, "response": response}.
plist::Value SuccessReply(plist::Value response);

// {"status": 0}: success with nothing to answer.
plist::Value DoneReply();

}  // namespace kv::api

#endif  // KV_API_REPLY_H_
