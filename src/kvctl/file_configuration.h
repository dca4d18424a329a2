// File configuration: the request list stored as a property list instead of
// being sent. The document is an array with one request record per request
// (see api::ToValue), written as an XML property list and read in any
// property-list form.
#ifndef KV_KVCTL_FILE_CONFIGURATION_H_
#define KV_KVCTL_FILE_CONFIGURATION_H_

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "api/request.h"
#include "base/error.h"
#include "base/process.h"

namespace kv::kvctl {

// Reads the request list from path ("-": in). The error's text is the
// reader's message alone.
[[nodiscard]] Result<std::vector<api::Request>> ReadFileConfiguration(const std::string& path, std::FILE* in);

// Writes the request list as an XML property list to path ("-": out, with a
// line break). Missing directories of the path are created with permissions
// 0700, a new file with 0600; no line break is added. The document goes to
// a new file beside the old one that replaces it once whole and synced, so
// that a failure leaves the old file as it was; the old file's permissions,
// owner and group carry over, and a symbolic link stays, its target
// replaced. A FIFO, a device, a file with several links or one whose owner
// cannot be kept gets the new content in place (ReplaceFileInPieces). The
// error's text is the whole stop message: "encoding requests: %s" or "file
// configuration: %s".
[[nodiscard]] Result<void> WriteFileConfiguration(const std::string& path,
                                                  const std::vector<api::Request>& requests, std::FILE* out);

// Rewrites the file configuration at from ("-": in) to the path to ("-":
// out), as ReadFileConfiguration then WriteFileConfiguration would: the
// same bytes written, the same errors, whole stop messages. A binary
// property list is checked whole first, then written straight from its
// objects, never held as values: peak memory is the input and little more.
[[nodiscard]] Result<void> ConvertFileConfiguration(const std::string& from, const std::string& to, std::FILE* in,
                                                    std::FILE* out);

// The current user as the system knows it.
struct CurrentUser {
  std::string name;
  std::string uid;  // the numeric ID as text
};

// Everything installing a file configuration depends on, so that it can be
// run against a scratch directory and a harmless command.
struct ApplyEnvironment {
  std::string os_name;     // the operating system's name in lower case
  std::string directory;   // the daemon's configuration directory
  std::string file_name;   // the configuration file in it
  mode_t directory_mode = 0750;
  mode_t file_mode = 0640;
  uid_t directory_owner = 0;  // the group is left as it is
  std::function<Result<CurrentUser>()> current_user;
  std::vector<std::string> reload_command;  // program path and arguments
  // Runs a command and waits for it; a non-zero status is a failure.
  std::function<Result<void>(const std::vector<std::string>&)> run;
};

// The real places: "/Library/Application Support/Kelvane/Configuration",
// "kvd.plist", 0750 and 0640, owner user 0, "/usr/bin/killall" "-HUP"
// "kelvane.kvd"; this system's name from uname(), the user from the user
// database, commands run with RunCommand (base/process.h).
ApplyEnvironment DefaultApplyEnvironment();

// Installs the request list as the daemon's configuration and has the
// daemon reload it; macOS only. The error's text is the whole stop message:
// "at least one request is required", "encoding requests: %s", "macOS
// (darwin) is required: %s", "user: %s", "user root (0) is required: %s
// (%s)" or "file configuration: %s".
[[nodiscard]] Result<void> ApplyFileConfiguration(const std::vector<api::Request>& requests);
[[nodiscard]] Result<void> ApplyFileConfiguration(const std::vector<api::Request>& requests,
                                                  const ApplyEnvironment& env);

}  // namespace kv::kvctl

#endif  // KV_KVCTL_FILE_CONFIGURATION_H_
