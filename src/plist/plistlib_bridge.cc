/*
 * Gives values a one-line text form and has a Python script print the same form, so that two
 * codecs can be compared as strings. Describe makes the local side. PlistLibMake and
 * PlistLibDescribe build a shell command, Run captures its output, and Lines insists on one line
 * for each name or path. Callers should ask PlistLibMissing first, since the commands fail without
 * Python. The remaining helpers convert hex and handle temporary files.
 */
#include "plist/plistlib_bridge.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kv::plist::testing {
namespace {

std::string Hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// Shifts the bit pattern out from the top byte, so the text is the same on hosts of either byte
// order: 0.5 gives real:3fe0000000000000. Using bits also keeps 0 and -0 apart.
std::string RealText(double d) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  unsigned char be[8];
  for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  return "real:" + Hex(be, 8);
}

// Hex keeps line breaks, commas and brackets in the text from being taken for the description's
// own structure.
std::string TextDescription(const std::string& s) {
  return "text:" + Hex(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

std::string Script() { return std::string(KV_PLIST_TESTDATA) + "/plistlib_bridge.py"; }

// Runs a shell command; its standard output without the final line break.
Result<std::string> Run(const std::string& command) {
  // Standard error joins the same pipe, so a Python traceback ends up in the error text below. On
  // success, too, anything printed there becomes part of the result.
  FILE* f = popen((command + " 2>&1").c_str(), "r");
  if (f == nullptr) return Fail("cannot run: " + command);
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // This is the raw wait status, not the exit code: a script that exits with 1 is reported as 256.
  const int status = pclose(f);
  if (status != 0) return Fail("command failed (" + std::to_string(status) + "): " + command + "\n" + out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

std::string Describe(const Value& v) {
  // The three integer types share the int: prefix and floats widen to double, so the description
  // tells values apart but not the width they are stored in.
  struct Visitor {
    std::string operator()(Absent) const { return "absent"; }
    std::string operator()(const std::string& s) const { return TextDescription(s); }
    std::string operator()(std::uint64_t x) const { return "int:" + std::to_string(x); }
    std::string operator()(std::int64_t x) const { return "int:" + std::to_string(x); }
    std::string operator()(std::int32_t x) const { return "int:" + std::to_string(x); }
    std::string operator()(double x) const { return RealText(x); }
    std::string operator()(float x) const { return RealText(x); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const Date& d) const {
      // Whole microseconds since the epoch: 1709285400 s and 500000000 ns give 1709285400500000.
      // Nanoseconds below a microsecond and the zone are dropped.
      return "date:" + std::to_string(d.seconds * 1000000 + d.nanos / 1000);
    }
    std::string operator()(const Data& d) const { return "data:" + Hex(d.data(), d.size()); }
    std::string operator()(const Array& a) const {
      std::string out = "[";
      for (std::size_t i = 0; i < a.size(); ++i) out += (i ? "," : "") + Describe(a[i]);
      return out + "]";
    }
    std::string operator()(const Dict& d) const {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : d) {
        out += (first ? "" : ",") + TextDescription(k) + "=" + Describe(e);
        first = false;
      }
      return out + "}";
    }
  };
  return std::visit(Visitor{}, v.storage());
}

std::string PlistLibMissing() {
  // The probe starts a Python process, so its answer is kept for the life of this process. The
  // script file is checked first, as that needs no process.
  static const std::string reason = [] {
    if (access(Script().c_str(), R_OK) != 0) return "no " + Script();
    if (!Run("python3 -c 'import plistlib'")) return std::string("python3 with plistlib is not available");
    return std::string();
  }();
  return reason;
}

// Takes the Result itself so that a failed Run passes straight through with its own error.
static Result<std::vector<std::string>> Lines(Result<std::string> out, std::size_t count) {
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // For "a\nb" the second find returns npos, which min clamps to the size 3; start then becomes 4
  // and ends the loop. Empty output gives no lines rather than one empty line.
  while (start <= out->size() && !out->empty()) {
    const std::size_t end = std::min(out->find('\n', start), out->size());
    lines.push_back(out->substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != count) return Fail("unexpected output from plistlib:\n" + *out);
  return lines;
}

Result<std::vector<std::string>> PlistLibMake(const std::string& dir, const std::vector<std::string>& names) {
  // Single quotes keep a name with blanks as one argument; names must not contain a single quote
  // themselves.
  std::string command = "python3 '" + Script() + "' make '" + dir + "'";
  for (const std::string& name : names) command += " '" + name + "'";
  return Lines(Run(command), names.size());
}

Result<std::vector<std::string>> PlistLibDescribe(const std::vector<std::string>& paths) {
  std::string command = "python3 '" + Script() + "' describe";
  for (const std::string& path : paths) command += " '" + path + "'";
  return Lines(Run(command), paths.size());
}

std::string FromHex(std::string_view hex) {
  std::string out;
  int high = -1;
  // Holds one digit in high until its partner comes. Characters that are not hex digits are
  // skipped, even between the two halves of a byte, and an odd last digit is dropped: "abc" gives
  // the single byte 0xAB.
  for (char c : hex) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) continue;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<char>(high * 16 + d));
      high = -1;
    }
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TempDir::TempDir() {
  const char* dir = getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so it needs a
  // writable buffer; if it fails, path_ stays empty.
  std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/plist_codec_XXXXXX";
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code form reports failure without throwing, which matters in a destructor. The check
  // for an empty path skips a directory that was not created.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
  return static_cast<bool>(f);
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace kv::plist::testing
