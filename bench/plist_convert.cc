// Converts a property-list file for bench/plist_codecs.sh:
//
//   plist_convert [-v] to-xml|to-binary <in> <out>
//
// Reads the whole input, decodes it by its content (binary, XML or text;
// an XML document is parsed where it lies), encodes it in the form asked
// for and writes the output. The input bytes go as soon as they are
// decoded. The process ends without taking the decoded value apart: the
// system reclaims the memory at once. -v prints the time of each step to
// standard error.
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/errno_text.h"
#include "plist/binary_writer.h"
#include "plist/decode.h"
#include "plist/xml_writer.h"

namespace {

int Usage() {
  std::fputs("usage: plist_convert [-v] to-xml|to-binary <in> <out>\n", stderr);
  return 2;
}

// A line of /proc/self/status in megabytes ("VmRSS:", "VmHWM:"), or -1.
double StatusMB(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  double mb = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, n) == 0) {
      mb = std::strtod(line + n, nullptr) / 1024;
      break;
    }
  }
  std::fclose(f);
  return mb;
}

// Prints the time of each step, the resident memory after it and the peak
// so far, when asked to.
class Steps {
 public:
  explicit Steps(bool verbose) : verbose_(verbose) {}
  void Done(const char* step) {
    const auto now = std::chrono::steady_clock::now();
    if (verbose_) {
      std::fprintf(stderr, "%-7s %8.3f s  resident %6.0f MB  peak %6.0f MB\n", step,
                   std::chrono::duration<double>(now - last_).count(), StatusMB("VmRSS:"), StatusMB("VmHWM:"));
    }
    last_ = now;
  }

 private:
  bool verbose_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

int Failed(const std::string& what) {
  std::fprintf(stderr, "plist_convert: %s\n", what.c_str());
  return 1;
}

bool ReadFile(const char* path, std::string* out, std::string* error) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    *error = kv::ErrnoText(path);
    return false;
  }
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    std::size_t got = 0;
    out->reserve(static_cast<std::size_t>(size) + 1);  // the NUL DecodeInPlace appends
    out->resize_and_overwrite(static_cast<std::size_t>(size), [f, &got](char* p, std::size_t n) {
      got = std::fread(p, 1, n, f);
      return got;
    });
    ok = got == static_cast<std::size_t>(size);
  }
  if (!ok) *error = errno != 0 ? kv::ErrnoText(path) : std::string(path) + ": short read";
  std::fclose(f);
  return ok;
}

bool WriteFile(const char* path, std::string_view bytes, std::string* error) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) {
    *error = kv::ErrnoText(path);
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) *error = kv::ErrnoText(path);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool verbose = argc > 1 && std::string_view(argv[1]) == "-v";
  if (verbose) {
    --argc;
    ++argv;
  }
  if (argc != 4) return Usage();
  const std::string_view mode = argv[1];
  if (mode != "to-xml" && mode != "to-binary") return Usage();

  Steps steps(verbose);
  std::string error;
  std::string input;
  if (!ReadFile(argv[2], &input, &error)) return Failed(error);
  steps.Done("read");
  kv::Result<kv::plist::Value> value = kv::plist::DecodeInPlace(&input);
  if (!value) return Failed(std::string(argv[2]) + ": " + value.error().message());
  std::string().swap(input);
  steps.Done("decode");

  kv::Result<std::string> output =
      mode == "to-xml" ? kv::plist::EncodeXML(*value) : kv::plist::EncodeBinary(*value);
  if (!output) return Failed(output.error().message());
  steps.Done("encode");
  if (!WriteFile(argv[3], *output, &error)) return Failed(error);
  steps.Done("write");
  std::fflush(stderr);
  std::_Exit(0);
}
