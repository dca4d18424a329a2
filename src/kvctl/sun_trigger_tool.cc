#include <string>

#include "base/file.h"
#include "kvctl/output.h"
#include "kvctl/reserved.h"
#include "suntrigger/next_time.h"

namespace kv::kvctl {

int RunSunTrigger(std::FILE* in, std::FILE* out, std::FILE* err) {
  Result<std::string> input = ReadStream(in, "standard input");
  if (!input) {
    std::fputs(input.error().message().c_str(), err);
    std::fflush(err);
    return 1;
  }
  Result<std::string> answer = suntrigger::NextTime(*input);
  if (!answer) {
    const std::string& message = answer.error().message();
    std::fwrite(message.data(), 1, message.size(), err);
    std::fflush(err);
    return 2;
  }
  answer->push_back('\n');
  // An answer that cannot be written is a failure, not a result.
  if (auto written = WriteOutput(out, *answer); !written) {
    const std::string& message = written.error().message();
    std::fwrite(message.data(), 1, message.size(), err);
    std::fflush(err);
    return 1;
  }
  return 0;
}

}  // namespace kv::kvctl
