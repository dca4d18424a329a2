// Secrets in memory: passwords are wiped when done with, and a process that
// has held one is kept out of core dumps.
#ifndef KV_BASE_SECRET_H_
#define KV_BASE_SECRET_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// From now until the process ends, no core dump is written and other
// processes of the same user cannot attach to it or read its memory
// (PR_SET_DUMPABLE 0). Called as soon as a password is read, and again at
// no cost.
void KeepOutOfCoreDumps();

// Whether KeepOutOfCoreDumps is in force for the process.
bool OutOfCoreDumps();

// Overwrites every byte the text's buffer holds, its spare capacity
// included (what a moved-from short text leaves behind is there too), and
// empties it. The stores are not optimised away.
void Wipe(std::string& text);
void Wipe(std::vector<std::uint8_t>& bytes);
// The same for raw memory.
void Wipe(void* bytes, std::size_t n);

// Appends to a text that may hold a secret. When it must grow, the bytes
// move to a buffer twice as large and the old one is wiped: no copy stays
// behind in freed memory.
void AppendWiping(std::string& text, std::string_view more);

// Wipes a text when the scope ends, however it ends; with nullptr, does
// nothing. For a buffer that holds a secret on every path out of a
// function.
class ScopedWipe {
 public:
  explicit ScopedWipe(std::string* text) : text_(text) {}
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;
  ~ScopedWipe() {
    if (text_ != nullptr) Wipe(*text_);
  }

 private:
  std::string* text_;
};

// A secret text that is a value rather than a scope's buffer: a field, or
// what a function returns. Wiped when it goes and before it takes another's
// bytes; moving hands the buffer over. Not copyable.
class SecretText {
 public:
  SecretText() = default;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { Wipe(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      Wipe(text_);
      text_ = std::move(other.text_);
      Wipe(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(text_); }

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace kv

#endif  // KV_BASE_SECRET_H_
