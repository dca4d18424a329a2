/*
 * Counts copies of a byte string in another process's memory through its /proc/PID files.
 * CopiesInMemory takes the readable mappings that smaps reports as in use, narrows each to runs of
 * present or swapped pages, and reads only those runs from mem. PagesInUse tries the kernel's scan
 * request first and falls back to pagemap entries when it fails. Both ways build their runs
 * through Append, walking addresses upwards. The files are read one after another, so the answer
 * fits one moment only if the process doesn't change meanwhile.
 */
#include "testing/resident_memory.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "base/fs.h"

namespace kv::testing {
namespace {

// The PAGEMAP_SCAN request of Linux 6.7 and later, which the C library's
// kernel headers may predate; the layout is the kernel's.
#ifndef PAGEMAP_SCAN
struct page_region {
  __u64 start;
  __u64 end;
  __u64 categories;
};
struct pm_scan_arg {
  __u64 size;
  __u64 flags;
  __u64 start;
  __u64 end;
  // Filled in by the kernel with the address where its walk stopped; ScanPages resumes from it.
  __u64 walk_end;
  __u64 vec;
  __u64 vec_len;
  __u64 max_pages;
  __u64 category_inverted;
  __u64 category_mask;
  __u64 category_anyof_mask;
  __u64 return_mask;
};
#define PAGEMAP_SCAN _IOWR('f', 16, struct pm_scan_arg)
#define PAGE_IS_PRESENT (1 << 3)
#define PAGE_IS_SWAPPED (1 << 4)
#endif

// Flag bits of a pagemap entry, used only by ReadEntries; the scan request has its own PAGE_IS_
// values.
constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kSwapped = 1ULL << 62;

std::string Proc(pid_t pid, const char* file) { return "/proc/" + std::to_string(pid) + "/" + file; }

// Adds [start, end) to the runs, joined to the last one when they touch.
void Append(std::vector<AddressRange>& runs, std::uint64_t start, std::uint64_t end) {
  // Only the last run is compared, so callers must add in ascending order. [0x1000, 0x2000)
  // followed by [0x2000, 0x3000) becomes [0x1000, 0x3000).
  if (!runs.empty() && runs.back().end == start) {
    runs.back().end = end;
  } else {
    runs.push_back({start, end});
  }
}

// PAGEMAP_SCAN: the kernel walks the page tables and skips what is not
// populated. False when the kernel does not know the request.
bool ScanPages(int pagemap, AddressRange range, std::vector<AddressRange>& runs) {
  std::vector<page_region> regions(1024);
  for (std::uint64_t at = range.start; at < range.end;) {
    pm_scan_arg arg{};
    arg.size = sizeof arg;
    arg.start = at;
    arg.end = range.end;
    arg.vec = reinterpret_cast<std::uintptr_t>(regions.data());
    arg.vec_len = regions.size();
    // Either category is enough to select a page. Neighbouring present and swapped pages come back
    // as separate regions, which Append joins.
    arg.category_anyof_mask = PAGE_IS_PRESENT | PAGE_IS_SWAPPED;
    arg.return_mask = PAGE_IS_PRESENT | PAGE_IS_SWAPPED;
    const int n = ::ioctl(pagemap, PAGEMAP_SCAN, &arg);
    if (n < 0) return false;
    for (int i = 0; i < n; ++i) Append(runs, regions[i].start, regions[i].end);
    // A full region array ends a walk early, so the loop goes on from walk_end; without progress
    // it would repeat forever.
    if (arg.walk_end <= at) break;
    at = arg.walk_end;
  }
  return true;
}

// The same from the pagemap entries, one 64-bit word a page.
bool ReadEntries(int pagemap, AddressRange range, std::uint64_t page, std::vector<AddressRange>& runs) {
  std::vector<std::uint64_t> entries(1 << 16);
  for (std::uint64_t at = range.start; at < range.end;) {
    // One read covers at most 65536 pages, which is 256 MiB with 4096-byte pages.
    const std::size_t pages = static_cast<std::size_t>(std::min<std::uint64_t>(entries.size(), (range.end - at) / page));
    if (pages == 0) break;
    // The file is indexed by page number: with 4096-byte pages, address 0x5000 is entry 5, at byte
    // offset 40.
    const ssize_t got = ::pread(pagemap, entries.data(), pages * sizeof(std::uint64_t),
                                static_cast<off_t>(at / page * sizeof(std::uint64_t)));
    if (got <= 0) return false;
    const std::size_t read = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < read; ++i) {
      if (entries[i] & (kPresent | kSwapped)) Append(runs, at + i * page, at + (i + 1) * page);
    }
    // Advances by the entries really read, so a short read loses no pages.
    at += read * page;
  }
  return true;
}

}  // namespace

std::optional<std::vector<AddressRange>> ReadableMappingsInUse(pid_t pid) {
  std::ifstream smaps(Proc(pid, "smaps"));
  if (!smaps) return std::nullopt;
  std::vector<AddressRange> out;
  std::optional<AddressRange> current;  // the readable mapping being read
  std::uint64_t in_use = 0;
  // A mapping's counters follow its heading, so it can be judged only at the next heading or at
  // the end of the file.
  auto finish = [&] {
    if (current && in_use > 0) out.push_back(*current);
    current.reset();
    in_use = 0;
  };
  std::string line;
  while (std::getline(smaps, line)) {
    unsigned long long start = 0, end = 0;
    char perms[5] = {};
    unsigned long long kb = 0;
    // A mapping's heading: "start-end perms offset dev inode [name]".
    if (std::sscanf(line.c_str(), "%llx-%llx %4s", &start, &end, perms) == 3) {
      finish();
      if (perms[0] == 'r' && !line.ends_with("[vvar]") && !line.ends_with("[vsyscall]") &&
          !line.ends_with("[vvar_vclock]")) {
        current = AddressRange{start, end};
      }
    } else if (std::sscanf(line.c_str(), "Rss: %llu kB", &kb) == 1 || std::sscanf(line.c_str(), "Swap: %llu kB", &kb) == 1) {
      in_use += kb;
    }
  }
  finish();
  return out;
}

// The range should begin and end on page boundaries, as mappings do: ReadEntries rounds down to an
// entry and drops a partial last page.
std::optional<std::vector<AddressRange>> PagesInUse(pid_t pid, AddressRange range) {
  const UniqueFd pagemap(::open(Proc(pid, "pagemap").c_str(), O_RDONLY | O_CLOEXEC));
  if (pagemap.get() < 0) return std::nullopt;
  std::vector<AddressRange> runs;
  if (ScanPages(pagemap.get(), range, runs)) return runs;
  // The scan may have failed after adding some runs, which the second walk would add again.
  runs.clear();
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  if (!ReadEntries(pagemap.get(), range, page, runs)) return std::nullopt;
  return runs;
}

std::optional<std::size_t> CopiesInMemory(pid_t pid, const std::string& needle) {
  // An empty needle would also make needle.size() - 1 wrap around below.
  if (needle.empty()) return std::nullopt;
  const UniqueFd mem(::open(Proc(pid, "mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (mem.get() < 0) return std::nullopt;
  const auto mappings = ReadableMappingsInUse(pid);
  if (!mappings) return std::nullopt;
  std::size_t copies = 0;
  std::vector<char> chunk(1 << 20);
  // The end of the bytes read so far, shorter than the needle, so that a
  // copy across two reads of adjacent addresses is found once.
  std::string window;
  std::uint64_t window_end = 0;
  for (const AddressRange& mapping : *mappings) {
    const auto runs = PagesInUse(pid, mapping);
    if (!runs) return std::nullopt;
    for (const AddressRange& run : *runs) {
      // Bytes that aren't adjacent in memory must not form a match together. window_end outlives
      // the run and the mapping, so touching mappings are still joined.
      if (run.start != window_end) window.clear();
      for (std::uint64_t at = run.start; at < run.end;) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), run.end - at));
        const ssize_t got = ::pread(mem.get(), chunk.data(), want, static_cast<off_t>(at));
        // A failed read gives up the rest of this run only; counting continues with the next.
        if (got <= 0) {
          window.clear();
          break;
        }
        at += static_cast<std::uint64_t>(got);
        window_end = at;
        window.append(chunk.data(), static_cast<std::size_t>(got));
        // Stepping by one byte counts overlapping copies too: "aa" occurs twice in "aaa".
        for (std::size_t p = window.find(needle); p != std::string::npos; p = window.find(needle, p + 1)) ++copies;
        // For a 32-byte needle 31 bytes stay, too few to hold a copy already counted but enough to
        // complete one with the next read.
        if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
      }
    }
  }
  return copies;
}

}  // namespace kv::testing
