// kvctl-short-waits: kvctl with the deadline of each request taken from
// KV_TEST_REQUEST_TIMEOUT_MS, and with every wait of connecting, the TLS
// handshake and the authentication exchange taken from
// KV_TEST_DAEMON_WAIT_MS (milliseconds; kvctl's own when unset or not a
// number from 1 to 600000), so that a test of what ends at a limit does
// not wait it out. Otherwise kvctl as src/kvctl/main.cc builds it.
#include <chrono>
#include <cstdlib>
#include <optional>

#include "auth/auth.h"
#include "kvctl/app.h"
#include "kvctl/options.h"
#include "net/client/dial.h"

namespace {

// The milliseconds the variable gives, if it gives a number from 1 to
// 600000.
std::optional<std::chrono::milliseconds> Milliseconds(const char* variable) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return std::nullopt;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || ms < 1 || ms > 600000) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto wait = Milliseconds("KV_TEST_DAEMON_WAIT_MS")) {
    kv::net::SetDialTimeouts({.connect = *wait, .handshake = *wait});
    kv::auth::SetWaits({.reply = *wait, .after_answers = *wait});
  }
  const auto request_timeout = Milliseconds("KV_TEST_REQUEST_TIMEOUT_MS").value_or(kv::kvctl::requestTimeout);
  std::_Exit(kv::kvctl::Main(argc, argv, request_timeout));
}
