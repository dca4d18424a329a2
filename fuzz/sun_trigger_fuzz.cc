// The sun-trigger question: the JSON record, its RFC 3339 time, and the
// tool as kvctl runs it on standard input. An accepted time writes back to
// the same instant and offset; the tool answers with a JSON string holding
// an RFC 3339 time, or fails with a message.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvctl/reserved.h"
#include "plist/date.h"
#include "plist/json_reader.h"
#include "suntrigger/parameters.h"

namespace {

// The bytes written to a memory stream, after it is closed.
struct Sink {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  ~Sink() {
    if (f != nullptr) std::fclose(f);
    std::free(data);
  }
  std::string Take() {
    std::fclose(f);
    f = nullptr;
    return std::string(data, size);
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  using namespace kv::suntrigger;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto time = ParseRFC3339(text);
  if (time) {
    auto again = ParseRFC3339(plist::FormatRFC3339(*time));
    if (!again || !again->SameInstant(*time) || again->Offset() != time->Offset()) __builtin_trap();
  }

  auto parameters = ReadParameters(text);
  if (parameters && (parameters->At.value() < 0 || parameters->At.value() > 7)) __builtin_trap();

  if (size == 0) return 0;  // a memory stream needs at least one byte
  std::string input(text);
  std::FILE* in = fmemopen(input.data(), input.size(), "r");
  Sink out;
  Sink err;
  if (in == nullptr || out.f == nullptr || err.f == nullptr) __builtin_trap();
  const int status = kvctl::RunSunTrigger(in, out.f, err.f);
  std::fclose(in);
  const std::string answer = out.Take();
  const std::string message = err.Take();
  if (status == 0) {
    if (!parameters || answer.empty() || answer.back() != '\n' || !message.empty()) __builtin_trap();
    auto value = plist::DecodeJSON(std::string_view(answer).substr(0, answer.size() - 1));
    if (!value || !value->Is<std::string>() || !ParseRFC3339(*value->If<std::string>())) __builtin_trap();
  } else if (status == 2) {
    if (message.empty() || !answer.empty()) __builtin_trap();
  } else {
    __builtin_trap();
  }
  return 0;
}
