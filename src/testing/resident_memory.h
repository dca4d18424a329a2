// Test support: searches the memory another process really holds for a
// byte string. Only pages that are resident (or swapped out) are read: a
// sanitizer's process maps terabytes of shadow memory of which it touches
// a few megabytes, and reading every page of that mapping through
// /proc/PID/mem would take hours.
#ifndef KV_TESTING_RESIDENT_MEMORY_H_
#define KV_TESTING_RESIDENT_MEMORY_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kv::testing {

// A range of addresses [start, end).
struct AddressRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The readable mappings of the process that hold at least one resident or
// swapped page (by their Rss and Swap in /proc/PID/smaps), [vvar] and
// [vsyscall] left out; none when smaps cannot be read.
std::optional<std::vector<AddressRange>> ReadableMappingsInUse(pid_t pid);

// The runs of resident or swapped pages within `range`, found through
// /proc/PID/pagemap (its PAGEMAP_SCAN request where the kernel has it,
// entry by entry otherwise); none when pagemap cannot be read.
std::optional<std::vector<AddressRange>> PagesInUse(pid_t pid, AddressRange range);

// The copies of `needle` in the resident and swapped pages of the
// process's readable mappings (a copy across two adjacent pages counts
// once), or none when its memory cannot be read (reading another process's
// memory needs ptrace rights over it: for a process kept out of core
// dumps, CAP_SYS_PTRACE). The process should be stopped.
std::optional<std::size_t> CopiesInMemory(pid_t pid, const std::string& needle);

}  // namespace kv::testing

#endif  // KV_TESTING_RESIDENT_MEMORY_H_
