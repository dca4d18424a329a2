// Errors are values: an operation that can fail returns Result<T>, which holds
// either its value or an Error carrying the message text. Lower layers return
// errors and never print or exit; the front end decides what the user sees.
#ifndef KV_BASE_ERROR_H_
#define KV_BASE_ERROR_H_

#include <expected>
#include <string>
#include <utility>

namespace kv {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const { return message_; }

  // Errors with the same text are the same error; package error values are
  // created once with fixed texts and compared this way.
  friend bool operator==(const Error& a, const Error& b) { return a.message_ == b.message_; }

 private:
  std::string message_;
};

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning a failure: `return Fail("short header");`.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

// Prefixes a cause with its context: Wrap("invalid send: ", e) reads
// "invalid send: <cause>".
inline Error Wrap(std::string_view prefix, const Error& cause) {
  return Error(std::string(prefix) + cause.message());
}

}  // namespace kv

#endif  // KV_BASE_ERROR_H_
