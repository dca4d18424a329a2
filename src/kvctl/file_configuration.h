// File configuration: the request list stored as a property list.
#ifndef KV_KVCTL_FILE_CONFIGURATION_H_
#define KV_KVCTL_FILE_CONFIGURATION_H_

#include <cstdio>
#include <string>
#include <vector>

#include "api/request.h"
#include "base/error.h"

namespace kv::kvctl {

// Reads the request list from path ("-": in). The error's text is the
// reader's message alone.
Result<std::vector<api::Request>> ReadFileConfiguration(const std::string& path, std::FILE* in);

// Writes the request list as an XML property list to path ("-": out, with a
// line break). The error's text is the whole stop message.
Result<void> WriteFileConfiguration(const std::string& path, const std::vector<api::Request>& requests,
                                    std::FILE* out);

// Installs the request list as the daemon's configuration and has the
// daemon reload it. The error's text is the whole stop message.
Result<void> ApplyFileConfiguration(const std::vector<api::Request>& requests);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_FILE_CONFIGURATION_H_
