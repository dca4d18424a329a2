// kvctl-short-waits: kvctl with the deadline of each request taken from
// KV_TEST_REQUEST_TIMEOUT_MS (milliseconds; 5000, kvctl's own, when unset
// or not a number from 1 to 600000), so that a test of what ends at the
// deadline does not wait out kvctl's five seconds. Otherwise kvctl as
// src/kvctl/main.cc builds it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "kvctl/app.h"
#include "kvctl/options.h"

namespace {

std::chrono::milliseconds RequestTimeout() {
  const char* text = std::getenv("KV_TEST_REQUEST_TIMEOUT_MS");
  if (text == nullptr) return kv::kvctl::requestTimeout;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || ms < 1 || ms > 600000) return kv::kvctl::requestTimeout;
  return std::chrono::milliseconds(ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (!kv::OpenStandardDescriptors()) std::_Exit(1);
  int status = kv::kvctl::Run(std::vector<std::string>(argv, argv + argc), stdin, stdout, stderr, RequestTimeout());
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && status == 0) {
    std::fputs("write standard output: incomplete\n", stderr);
    status = 1;
  }
  std::fflush(stderr);
  std::_Exit(status);
}
