// Cross-checks of the XML property-list codecs against python3's plistlib,
// an independent implementation: documents plistlib writes must decode to
// the expected values, and plistlib must read what the writer produces.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "plist/xml_reader.h"
#include "plist/xml_writer.h"

namespace kv::plist {
namespace {

namespace fs = std::filesystem;

class Plistlib : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool available = std::system("python3 -c 'import plistlib' >/dev/null 2>&1") == 0;
    if (!available) {
      GTEST_SKIP() << "python3 with plistlib is not available";
    }
    char pattern[] = "/tmp/plistlib_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs a python3 script with `input` on its standard input; returns its
  // standard output, or nothing when it fails.
  std::optional<std::string> Python(std::string_view script, std::string_view input = "") {
    const fs::path script_path = dir_ / "script.py";
    const fs::path input_path = dir_ / "input";
    std::ofstream(script_path, std::ios::binary) << script;
    std::ofstream(input_path, std::ios::binary) << input;
    const std::string command = "python3 " + script_path.string() + " < " + input_path.string();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
    if (pclose(pipe) != 0) {
      ADD_FAILURE() << "python3 failed; output:\n" << out;
      return std::nullopt;
    }
    return out;
  }

  fs::path dir_;
};

// Prints a plistlib value in a form that leaves nothing to interpretation:
// kinds spelled out, text and data in hex, reals as Python's repr.
constexpr std::string_view kCanonical = R"(
import datetime, plistlib, sys

def canon(v):
    if isinstance(v, bool): return "true" if v else "false"
    if isinstance(v, int): return "int:%d" % v
    if isinstance(v, float): return "real:" + repr(v)
    if isinstance(v, str): return "str:" + v.encode("utf-8").hex()
    if isinstance(v, bytes): return "data:" + v.hex()
    if isinstance(v, datetime.datetime): return "date:" + v.isoformat()
    if isinstance(v, list): return "[" + ",".join(canon(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(k.encode("utf-8").hex() + "=" + canon(v[k]) for k in sorted(v)) + "}"
    raise TypeError(type(v))

print(canon(plistlib.loads(sys.stdin.buffer.read())), end="")
)";

TEST_F(Plistlib, DecodesWhatPlistlibWrites) {
  const auto xml = Python(R"(
import datetime, plistlib, sys
value = {
    "negative": -5, "min64": -2**63, "max64": 2**63 - 1, "maxu64": 2**64 - 1, "zero": 0,
    "reals": [0.5, 100.0, 1e-05, 1234567.0, 1/3, -2.5e-300, 1.7976931348623157e308, 5e-324,
              float("inf"), float("-inf")],
    "date": datetime.datetime(2024, 3, 1, 9, 30, 0),
    "old": datetime.datetime(1900, 12, 31, 23, 59, 59),
    "data": bytes(range(256)),
    "empty data": b"",
    "text": "caf\u00e9 \U0001F600 <&> \"quotes\" 'single' \ttab\nline \u2028 \u00a0",
    "empty": "", "yes": True, "no": False,
    "array": [], "dict": {},
    "nested": {"a": [{"b": [1, "x"]}, []]},
    "\u00e9t\u00e9": 1,
}
sys.stdout.buffer.write(plistlib.dumps(value, fmt=plistlib.FMT_XML))
)");
  ASSERT_TRUE(xml);
  auto got = DecodeXML(*xml);
  ASSERT_TRUE(got) << got.error().message() << "\n" << *xml;
  Data bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  const Value want = Value::FromDict({
      {"negative", Value::Int64(-5)},
      {"min64", Value::Int64(std::numeric_limits<std::int64_t>::min())},
      {"max64", Value::UInt64(9223372036854775807u)},
      {"maxu64", Value::UInt64(18446744073709551615u)},
      {"zero", Value::UInt64(0)},
      {"reals", Value::FromArray({Value::Real64(0.5), Value::Real64(100), Value::Real64(1e-05),
                                  Value::Real64(1234567), Value::Real64(1.0 / 3), Value::Real64(-2.5e-300),
                                  Value::Real64(1.7976931348623157e308), Value::Real64(5e-324),
                                  Value::Real64(HUGE_VAL), Value::Real64(-HUGE_VAL)})},
      {"date", Value::FromDate(Date{1709285400, 0, Zone::UTC()})},
      {"old", Value::FromDate(DateFromFields(1900, 12, 31, 23, 59, 59, 0, Zone::UTC()))},
      {"data", Value::FromData(bytes)},
      {"empty data", Value::FromData({})},
      {"text", Value::Text("caf\xC3\xA9 \xF0\x9F\x98\x80 <&> \"quotes\" 'single' \ttab\nline \xE2\x80\xA8 \xC2\xA0")},
      {"empty", Value::Text("")},
      {"yes", Value::Bool(true)},
      {"no", Value::Bool(false)},
      {"array", Value::FromArray({})},
      {"dict", Value::FromDict({})},
      {"nested", Value::FromDict({{"a", Value::FromArray({Value::FromDict({{"b", Value::FromArray({Value::UInt64(1),
                                                                                                 Value::Text("x")})}}),
                                                          Value::FromArray({})})}})},
      {"\xC3\xA9t\xC3\xA9", Value::UInt64(1)},
  });
  EXPECT_EQ(*got, want);
}

TEST_F(Plistlib, PlistlibReadsWhatTheWriterWrites) {
  const Value value = Value::FromDict({
      {"build.revision", Value::UInt64(7)},
      {"build.version", Value::Text("5.10")},
      {"ints", Value::FromArray({Value::Int64(-9223372036854775807 - 1), Value::UInt64(18446744073709551615u),
                                 Value::Int32(-3), Value::UInt64(0)})},
      {"reals", Value::FromArray({Value::Real64(0.5), Value::Real64(100), Value::Real64(1e-05),
                                  Value::Real64(1234567), Value::Real64(-HUGE_VAL), Value::Real64(1e300),
                                  Value::Real32(0.1f)})},
      {"text", Value::Text("a&b<c>d \"q\" 'a' \t\n\r caf\xC3\xA9 \xF0\x9F\x98\x80")},
      {"bad", Value::Text("x\xFFy\x01z")},
      {"empty", Value::Text("")},
      {"date", Value::FromDate(Date{1709285400, 0, Zone::Fixed("CET", 3600)})},
      {"data", Value::FromData({0, 1, 0xFE, 0xFF})},
      {"flags", Value::FromArray({Value::Bool(true), Value::Bool(false)})},
      {"containers", Value::FromArray({Value::FromArray({}), Value::FromDict({})})},
      {"<key & \"quoted\">", Value::Text("k")},
  });
  auto xml = EncodeXML(value);
  ASSERT_TRUE(xml);
  const auto canon = Python(kCanonical, *xml);
  ASSERT_TRUE(canon);
  const auto hex = [](std::string_view s) {
    std::string out;
    char buf[3];
    for (unsigned char c : s) {
      std::snprintf(buf, sizeof buf, "%02x", c);
      out += buf;
    }
    return out;
  };
  const std::string want =
      "{" + hex("<key & \"quoted\">") + "=str:" + hex("k") + ","  //
      + hex("bad") + "=str:" + hex("x\xEF\xBF\xBDy\xEF\xBF\xBDz") + ","  //
      + hex("build.revision") + "=int:7," + hex("build.version") + "=str:" + hex("5.10") + ","  //
      + hex("containers") + "=[[],{}]," + hex("data") + "=data:0001feff,"                       //
      + hex("date") + "=date:2024-03-01T09:30:00," + hex("empty") + "=str:,"                    //
      + hex("flags") + "=[true,false],"                                                          //
      + hex("ints") + "=[int:-9223372036854775808,int:18446744073709551615,int:-3,int:0],"       //
      + hex("reals") + "=[real:0.5,real:100.0,real:1e-05,real:1234567.0,real:-inf,real:1e+300,real:0.1],"  //
      + hex("text") + "=str:" + hex("a&b<c>d \"q\" 'a' \t\n\r caf\xC3\xA9 \xF0\x9F\x98\x80") + "}";
  EXPECT_EQ(*canon, want);
}

// Through plistlib and back: plistlib re-encodes what it read from the
// writer, and the reader must find the original value again.
TEST_F(Plistlib, RoundTripThroughPlistlib) {
  Data bytes(1000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  Array records;
  for (int i = 0; i < 50; ++i) {
    records.push_back(Value::FromDict({
        {"request", Value::Text("scheduler.item" + std::to_string(i) + " <&> \xC3\xA9")},
        {"parameters",
         Value::FromDict({{"n", Value::Integer(i * 1000003LL - 25000000)},
                          {"x", Value::Real64(i / 7.0)},
                          {"when", Value::FromDate(Date{1709285400 + i * 86400LL, 0, Zone::UTC()})},
                          {"blob", Value::FromData(Data(bytes.begin(), bytes.begin() + i * 20))},
                          {"list", Value::FromArray({Value::Bool(i % 2 == 0), Value::Text(""), Value::FromDict({})})}})},
    }));
  }
  const Value value = Value::FromArray(std::move(records));
  auto xml = EncodeXML(value);
  ASSERT_TRUE(xml);
  const auto again = Python(R"(
import plistlib, sys
sys.stdout.buffer.write(plistlib.dumps(plistlib.loads(sys.stdin.buffer.read()), fmt=plistlib.FMT_XML))
)",
                            *xml);
  ASSERT_TRUE(again);
  auto back = DecodeXML(*again);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, value);
}

}  // namespace
}  // namespace kv::plist
