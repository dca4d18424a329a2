#include "testing/resident_memory.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kv::testing {
namespace {

// A child that places the text it is given at the start of a page of its
// own, and at the 4096th page of a 1 TiB mapping of which it touches
// nothing else (as a sanitizer's shadow memory is), then waits, stopped.
// The text exists in the child only there: it is made after the fork, and
// the pipe's bytes are read straight into the pages (a copy made by the
// child's code could leave another on its stack).
class Holder {
 public:
  static constexpr std::size_t kSize = 32;

  Holder() {
    if (::pipe(to_child_) != 0 || ::pipe(ready_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
      void* small = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      void* huge = ::mmap(nullptr, std::size_t{1} << 40, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (small == MAP_FAILED || huge == MAP_FAILED) ::_exit(1);
      if (::read(to_child_[0], small, kSize) != static_cast<ssize_t>(kSize)) ::_exit(1);
      if (::read(to_child_[0], static_cast<char*>(huge) + 4096 * page, kSize) != static_cast<ssize_t>(kSize)) ::_exit(1);
      (void)!::write(ready_[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
  }
  ~Holder() {
    for (int fd : {to_child_[0], to_child_[1], ready_[0], ready_[1]}) ::close(fd);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Gives the child `text` (kSize bytes) and stops it once placed.
  bool Place(const std::string& text) {
    if (pid_ <= 0 || text.size() != kSize) return false;
    for (int i = 0; i < 2; ++i) {
      if (::write(to_child_[1], text.data(), text.size()) != static_cast<ssize_t>(kSize)) return false;
    }
    char r = 0;
    if (::read(ready_[0], &r, 1) != 1) return false;
    return ::kill(pid_, SIGSTOP) == 0;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_[2] = {-1, -1};
  int ready_[2] = {-1, -1};
};

TEST(ResidentMemory, FindsEachCopyInTheResidentPagesOfAHugeMapping) {
  Holder child;
  std::string needle = "kv-resident-memory-" + std::to_string(child.pid());
  needle.resize(Holder::kSize, '#');
  ASSERT_TRUE(child.Place(needle));
  const auto mappings = ReadableMappingsInUse(child.pid());
  ASSERT_TRUE(mappings);
  std::uint64_t largest = 0;
  for (const AddressRange& m : *mappings) largest = std::max(largest, m.end - m.start);
  EXPECT_GE(largest, std::uint64_t{1} << 40) << "the 1 TiB mapping holds a touched page";

  const auto copies = CopiesInMemory(child.pid(), needle);
  if (!copies) GTEST_SKIP() << "the child's memory cannot be read here";
  EXPECT_EQ(*copies, 2u);
  needle.back() = '!';
  EXPECT_EQ(CopiesInMemory(child.pid(), needle), 0u);
}

TEST(ResidentMemory, PagesInUseAreTheTouchedOnes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = 64;
  auto* area = static_cast<char*>(::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE,
                                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  area[3 * page] = 1;
  area[4 * page + 17] = 1;
  area[40 * page] = 1;
  const auto start = reinterpret_cast<std::uint64_t>(area);
  const auto runs = PagesInUse(::getpid(), {start, start + pages * page});
  ::munmap(area, pages * page);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].start, start + 3 * page);
  EXPECT_EQ((*runs)[0].end, start + 5 * page);
  EXPECT_EQ((*runs)[1].start, start + 40 * page);
  EXPECT_EQ((*runs)[1].end, start + 41 * page);
}

}  // namespace
}  // namespace kv::testing
