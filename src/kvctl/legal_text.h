// The legal notices of kvctl, embedded when the tool is built.
#ifndef KV_KVCTL_LEGAL_TEXT_H_
#define KV_KVCTL_LEGAL_TEXT_H_

#include <string_view>

namespace kv::kvctl {

std::string_view LegalText();

}  // namespace kv::kvctl

#endif  // KV_KVCTL_LEGAL_TEXT_H_
