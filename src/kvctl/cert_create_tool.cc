#include <cerrno>
#include <string>
#include <string_view>

#include "base/errno_text.h"
#include "cert/selfsigned/password.h"
#include "cert/selfsigned/selfsigned.h"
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
  const std::string password = selfsigned::PKCS12Password();
  const auto p12 = selfsigned::SelfSignedCertificate(kCertificateYears, password);
  if (!p12) {
    writeText(err, p12.error().message());
    return 1;
  }
  // A short write (closed pipe, full disk) is a failure, not a result.
  errno = 0;
  if (std::fwrite(p12->data(), 1, p12->size(), out) != p12->size() || std::fflush(out) != 0) {
    const int code = errno;
    writeText(err, code != 0 ? ErrnoText("write standard output", code) : "write standard output: short write");
    return 1;
  }
  return 0;
}

}  // namespace kv::kvctl
