/*
 * Fills a stdio temporary file and reads it back, rewinding in between.
 */
#include "testing/temp_stream.h"

#include <cerrno>
#include <system_error>

namespace kv::testing {

TempStream::TempStream() : f_(std::tmpfile()) {
  if (f_ == nullptr) throw std::system_error(errno, std::generic_category(), "tmpfile");
}

TempStream::TempStream(const std::string& content) : TempStream() {
  std::fwrite(content.data(), 1, content.size(), f_);
  std::rewind(f_);
}

TempStream::~TempStream() { std::fclose(f_); }

std::string TempStream::Content() {
  std::fflush(f_);
  std::rewind(f_);
  std::string out;
  char buf[4096];
  // Reading on until fread gives 0 reaches end of file, after which stdio lets a write follow
  // without a seek.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f_)) > 0;) out.append(buf, n);
  return out;
}

}  // namespace kv::testing
