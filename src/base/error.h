// Errors are values: an operation that can fail returns Result<T>, which holds
// either its value or an Error carrying the message text. Lower layers return
// errors and never print or exit; the front end decides what the user sees.
//
// A package's own error values are made once with Error::Sentinel and carry
// an identity that copies and Wrap keep: code tells them apart with
// `err.Is(ErrShortHeader)`, never by their texts.
#ifndef KV_BASE_ERROR_H_
#define KV_BASE_ERROR_H_

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace kv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // A package error value: an error with an identity of its own, made once
  // and kept (e.g. `const Error ErrShortHeader = Error::Sentinel("short
  // header");`). Safe from any thread.
  static Error Sentinel(std::string message) {
    static std::atomic<std::uint64_t> last{0};
    Error e(std::move(message));
    e.identity_ = ++last;
    return e;
  }

  // An error with kind's identity and a text of its own: one cause whose
  // instances read differently (each system error of "nobody listens").
  static Error OfKind(const Error& kind, std::string message) {
    Error e(std::move(message));
    e.identity_ = kind.identity_;
    return e;
  }

  const std::string& message() const { return message_; }

  // True when this error carries target's identity: it is target, a copy of
  // it, or target wrapped (Wrap). An error made from text alone is never
  // another error, whatever its text.
  bool Is(const Error& target) const { return target.identity_ != 0 && identity_ == target.identity_; }

  // Errors with the same text compare equal (tests compare this way);
  // production code compares package errors with Is.
  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  friend Error Wrap(std::string_view prefix, const Error& cause);

  std::string message_;
  std::uint64_t identity_ = 0;  // 0: none
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("short header");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Prefixes a cause with its context: Wrap("invalid send: ", e) reads
// "invalid send: <cause>". The result keeps the cause's identity.
inline Error Wrap(std::string_view prefix, const Error& cause) {
  Error e(std::string(prefix) + cause.message());
  e.identity_ = cause.identity_;
  return e;
}

}  // namespace kv

#endif  // KV_BASE_ERROR_H_
