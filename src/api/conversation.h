// Conversation: the records of the authenticator's conversation. The daemon
// sends "authenticator.converse" requests whose "items" are dictionaries
// with a "type" (below), a "message" and, for a prompt, "echo"; the client
// answers each round with an "authenticator.converse" request whose "items"
// are {"message": answer}, one for each prompt. A round with no items ends
// the conversation.
#ifndef KV_API_CONVERSATION_H_
#define KV_API_CONVERSATION_H_

#include <cstdint>
#include <string_view>

#include "plist/value.h"

namespace kv::api {

// The request name of both sides' rounds.
inline constexpr std::string_view kConverseRequest = "authenticator.converse";

// The "type" of an item.
inline constexpr std::uint64_t kConversePrompt = 1;       // asks for an answer
inline constexpr std::uint64_t kConverseInformation = 2;  // to be shown
inline constexpr std::uint64_t kConverseError = 3;        // to be shown; the conversation failed

// The record of one round: an "authenticator.converse" request with the
// items as its "items" parameter.
plist::Value ConverseRequest(plist::Array items);

}  // namespace kv::api

#endif  // KV_API_CONVERSATION_H_
