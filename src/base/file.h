// Files: reading them whole, writing them piece by piece (in place, or
// through a new file that replaces the old one), and making the directories
// they go in.
#ifndef KV_BASE_FILE_H_
#define KV_BASE_FILE_H_

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kv {

// Returns the bytes of the file at path. The errors read "open PATH: reason"
// (a path holding a NUL byte cannot be opened: "Invalid argument") and
// "read PATH: reason" (a directory opens but cannot be read).
// A regular file's bytes come with capacity for one more byte, so that a
// terminator can be appended without a copy.
[[nodiscard]] Result<std::string> ReadFile(const std::string& path);

// Reads an open stream to its end; fails with "read NAME: reason" (the
// reason "Input/output error" when the stream gives none).
[[nodiscard]] Result<std::string> ReadStream(std::FILE* in, std::string_view name);

// Where the pieces of a file being written go.
using FileSink = std::function<Result<void>(std::string_view)>;

// Writes the file at path with what `write` hands to the sink it is given,
// without holding the whole content. A new file is created with the
// permissions given (less the umask); an existing one keeps its permissions
// and gets the new content. Fails with "open PATH: reason", "write PATH:
// reason", "close PATH: reason" or the error `write` returns.
[[nodiscard]] Result<void> WriteFileInPieces(const std::string& path, mode_t mode,
                                             const std::function<Result<void>(const FileSink&)>& write);

// Writes the file at path as WriteFileInPieces does, but into a new file
// beside it (with a name no one can guess; 0600 while it is written when
// it replaces a file) that is flushed to the
// disk and renamed over the path only once whole: a failure anywhere leaves
// the old file as it was and removes the new one. A new file gets the
// permissions given (less the umask); an existing one keeps its permissions
// and, when the process may give them, its owner and group. A symbolic link
// is followed: its final target is replaced, the link stays; but a link in
// a sticky folder that others may write is followed only when it belongs to
// this user or to the folder's owner, whatever the kernel's own setting
// ("open PATH: symbolic link LINK not followed: ..."), and then nothing is
// written. What cannot be
// replaced so is written in place as WriteFileInPieces does: a path that is
// not a regular file (a directory, a FIFO, a device), a file with more than
// one link, a file whose owner or group cannot be given to the new one, an
// existing file in a folder where the process may not make a new one.
// Fails with "open PATH: reason" (the new file cannot be made), "write
// PATH: reason", "sync PATH: reason", "close PATH: reason", "chmod PATH:
// reason", "rename PATH: reason", or the error `write` returns; PATH is
// always the path given.
[[nodiscard]] Result<void> ReplaceFileInPieces(const std::string& path, mode_t mode,
                                               const std::function<Result<void>(const FileSink&)>& write);

// The directory part of a path: everything before the last "/" ("/" for a
// file in the root, "." for a bare name).
std::string DirectoryOf(const std::string& path);

// Creates a directory and its missing parents with the given permissions
// (less the umask); directories that exist are left as they are. Fails with
// "mkdir DIR: reason".
[[nodiscard]] Result<void> MakeDirectories(const std::string& dir, mode_t mode);

}  // namespace kv

#endif  // KV_BASE_FILE_H_
