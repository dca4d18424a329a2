#include <unistd.h>

#include <string>
#include <string_view>

#include "cert/selfsigned/password.h"
#include "cert/selfsigned/selfsigned.h"
#include "kvctl/output.h"
#include "kvctl/reserved.h"

namespace kv::kvctl {
namespace {

// The validity of the created certificate, in years of 365 days.
constexpr std::int64_t kCertificateYears = 10;

void writeText(std::FILE* f, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

int RunCertCreate(std::FILE* out, std::FILE* err) {
  // Binary bytes on a terminal garble it; a file or a pipe takes them.
  if (::isatty(::fileno(out)) == 1) {
    writeText(err, kBinaryOnTerminal);
    return 1;
  }
  const std::string password = selfsigned::PKCS12Password();
  const auto p12 = selfsigned::SelfSignedCertificate(kCertificateYears, password);
  if (!p12) {
    writeText(err, p12.error().message());
    return 1;
  }
  // A short write (closed pipe, full disk) is a failure, not a result.
  if (auto written = WriteOutput(out, *p12); !written) {
    writeText(err, written.error().message());
    return 1;
  }
  return 0;
}

}  // namespace kv::kvctl
