/*
 * Compares property lists across two languages by reducing values to one-line texts. On the C++
 * side, Describe turns a value into such a text. On the python side, each operation builds a shell
 * command around the script, Run executes it and captures what it prints, and Lines cuts that into
 * one description per name or path asked for. A failed command or a wrong number of lines comes
 * back as an error Result, so callers can match results to their arguments by index.
 */
#include "testing/plistlib_bridge.h"

#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>

#include "testing/hex.h"

namespace kv::testing {
namespace {

using plist::Value;

std::string RealText(double d) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
  std::string be(8, '\0');
  // The top byte goes first, whatever the host's byte order: 1.0 has the bits 0x3FF0000000000000
  // and gives 3F, F0 and six zero bytes. Comparing bits also tells -0.0 from 0.0.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<char>(bits >> (56 - 8 * i));
  return "real:" + ToHex(be);
}

std::string TextDescription(const std::string& s) { return "text:" + ToHex(s); }

std::string Script() { return std::string(KV_TESTING_SOURCE_DIR) + "/plistlib_bridge.py"; }

const char* FormatName(PlistLibFormat format) { return format == PlistLibFormat::kXML ? "xml" : "binary"; }

// Runs a shell command; its standard output without the final line break.
[[nodiscard]] Result<std::string> Run(const std::string& command) {
  // Standard error joins the output, so that a failure's message carries what the command printed
  // there, such as a python traceback.
  FILE* f = popen((command + " 2>&1").c_str(), "r");
  if (f == nullptr) return Fail("cannot run: " + command);
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const int status = pclose(f);
  // This is the wait status from pclose, not the bare exit code: a command that exits with 1 shows
  // as 256 on Linux.
  if (status != 0) return Fail("command failed (" + std::to_string(status) + "): " + command + "\n" + out);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

[[nodiscard]] Result<std::vector<std::string>> Lines(Result<std::string> out, std::size_t count) {
  if (!out) return std::unexpected(out.error());
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound is inclusive so that an empty last line still counts: "a\n" gives "a" and "". Wholly
  // empty output gives no lines, which fits a count of zero.
  while (start <= out->size() && !out->empty()) {
    const std::size_t end = std::min(out->find('\n', start), out->size());
    lines.push_back(out->substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() != count) return Fail("unexpected output from plistlib:\n" + *out);
  return lines;
}

}  // namespace

std::string Describe(const Value& v) {
  struct Visitor {
    std::string operator()(plist::Absent) const { return "absent"; }
    std::string operator()(const std::string& s) const { return TextDescription(s); }
    std::string operator()(std::uint64_t x) const { return "int:" + std::to_string(x); }
    std::string operator()(std::int64_t x) const { return "int:" + std::to_string(x); }
    std::string operator()(std::int32_t x) const { return "int:" + std::to_string(x); }
    std::string operator()(double x) const { return RealText(x); }
    std::string operator()(float x) const { return RealText(x); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const plist::Date& d) const {
      // Whole microseconds: 2 seconds and 5000 nanoseconds give 2000005.
      return "date:" + std::to_string(d.seconds * 1000000 + d.nanos / 1000);
    }
    std::string operator()(const plist::Data& d) const {
      return "data:" + ToHex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
    }
    std::string operator()(const plist::Array& a) const {
      std::string out = "[";
      for (std::size_t i = 0; i < a.size(); ++i) out += (i ? "," : "") + Describe(a[i]);
      return out + "]";
    }
    std::string operator()(const plist::Dict& d) const {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, e] : d) {
        // Keys are written in hex, so a comma or equals sign inside one cannot be taken for a
        // separator. Entries keep the order in which the dictionary iterates.
        out += (first ? "" : ",") + TextDescription(k) + "=" + Describe(e);
        first = false;
      }
      return out + "}";
    }
  };
  return std::visit(Visitor{}, v.storage());
}

std::string PlistLibMissing() {
  // Worked out on the first call and kept for the life of the process, so python is started for
  // this check at most once.
  static const std::string reason = [] {
    if (access(Script().c_str(), R_OK) != 0) return "no " + Script();
    if (!Run("python3 -c 'import plistlib'")) return std::string("python3 with plistlib is not available");
    return std::string();
  }();
  return reason;
}

Result<std::vector<std::string>> PlistLibMake(const std::string& dir, const std::vector<std::string>& names,
                                              PlistLibFormat format) {
  std::string command = "python3 '" + Script() + "' make " + FormatName(format) + " '" + dir + "'";
  for (const std::string& name : names) command += " '" + name + "'";
  return Lines(Run(command), names.size());
}

Result<std::vector<std::string>> PlistLibDescribe(const std::vector<std::string>& paths) {
  std::string command = "python3 '" + Script() + "' describe";
  for (const std::string& path : paths) command += " '" + path + "'";
  return Lines(Run(command), paths.size());
}

Result<void> PlistLibRewrite(const std::string& in, const std::string& out, PlistLibFormat format) {
  // Only success or failure matters here; anything the script prints on success is dropped.
  Result<std::string> said =
      Run("python3 '" + Script() + "' rewrite " + FormatName(format) + " '" + in + "' '" + out + "'");
  if (!said) return std::unexpected(said.error());
  return {};
}

}  // namespace kv::testing
