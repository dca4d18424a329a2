/*
 * Checks how a text of the form "(kind:link)" turns into a property-list value. The first tests
 * fix which texts count as a source at all and what raw does with its remainder. Later ones swap
 * in a recording reader, then read real files and a local HTTP server, so parsing, fetching and
 * decoding are covered apart and together. The last test feeds the resulting values to
 * CoerceForKey, because the kind of value a source yields decides which coercions succeed.
 */
#include "parameter/preprocess.h"

#include <gtest/gtest.h>


#include "parameter/coerce.h"
#include "parameter/link.h"
#include "plist/binary_writer.h"
#include "testing/http_server.h"
#include "testing/fake_local_zone.h"
#include "testing/temp_dir.h"

namespace kv::parameter {
namespace {

using kv::testing::ClearProxyEnvironment;
using kv::testing::HTTPReply;
using kv::testing::HTTPRequest;
using kv::testing::HTTPServer;
using kv::testing::EasternZone;
using kv::testing::ScopedLocalZone;
using plist::Value;

// The fixture has the same name as the function under test. Within a test body a bare Preprocess
// names this class, so calls have to be written parameter::Preprocess. GoogleTest builds a new
// fixture object per test, which gives each test its own dir_ and lets names such as a.json be
// reused.
class Preprocess : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearProxyEnvironment();
  }
  // Writes a file and returns its file: URL.
  std::string File(const std::string& name, const std::string& content) {
    // EXPECT rather than ASSERT, as the ASSERT macros return without a value and do not compile in
    // a function that returns a string.
    EXPECT_TRUE(dir_.Put(name, content)) << name;
    return "file://" + dir_.Path(name);
  }
  std::string Path(const std::string& name) const { return dir_.Path(name); }

  kv::testing::TempDir dir_{"kv_preprocess_test_"};
};

TEST_F(Preprocess, TextThatIsNoSourceStaysAsItIs) {
  // The near misses lack a parenthesis or the colon, or have something outside the parentheses: a
  // single space before or after is enough to make the text plain. "true" and "1_000" show that no
  // number or boolean is guessed here either.
  for (const char* text : {"", "plain", "(", ")", "()", "(json)", "(abc", "abc)", "x(raw:a)", "(raw:a) ",
                           " (raw:a)", "true", "1_000"}) {
    auto got = parameter::Preprocess(text);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, Value::Text(text));
  }
}

TEST_F(Preprocess, RawTakesTheRestAsText) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"(raw:a:b)", "a:b"},
      {"(raw:)", ""},
      {"(raw:(x))", "(x)"},
      {"(raw:file:///nonexistent)", "file:///nonexistent"},
  };
  // The first colon ends the kind and the final parenthesis closes the source, so "(raw:(x))"
  // yields "(x)". The case with a nonexistent file succeeds because raw does not open what looks
  // like a link.
  for (const auto& c : cases) {
    auto got = parameter::Preprocess(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, Value::Text(c.want));
  }
}

TEST_F(Preprocess, KindsAreCaseSensitive) {
  // RAW is not raw: x is a link, and a link without a scheme is refused.
  auto got = parameter::Preprocess("(RAW:x)");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "get \"x\": unsupported protocol scheme \"\"; a link needs a scheme: "
                                   "file:///absolute/path for a file, http:// or https:// for the web");
  // JSON is not json, so the file is read but not decoded, and the result is the whole text
  // instead of the number 1. The second File call rewrites the same file and returns the same URL,
  // which makes the two strings equal.
  got = parameter::Preprocess("(JSON:" + File("a.json", "1") + ")");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Value::Text("(JSON:" + File("a.json", "1") + ")"));
}

TEST_F(Preprocess, SourcesComeFromTheReaderGiven) {
  std::vector<std::pair<std::string, std::string>> asked;
  // Stands in for files and network: it notes link and kind in call order, fails for one link, and
  // answers the others with the same JSON text, so differences between the results come from the
  // kind alone.
  const LinkReader read = [&](std::string_view link, std::string_view kind) -> Result<std::string> {
    asked.emplace_back(std::string(link), std::string(kind));
    if (link == "broken") return Fail("no such link");
    return std::string("{\"a\": [1, true]}");
  };
  // Splitting at the first colon gives kind "json" and link "x:(y)"; the inner colon and
  // parentheses belong to the link.
  auto json = parameter::Preprocess("(json:x:(y))", read);
  ASSERT_TRUE(json.has_value()) << json.error().message();
  EXPECT_EQ(json->If<plist::Dict>()->size(), 1u);
  auto text = parameter::Preprocess("(text:file:///z)", read);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, Value::Text("{\"a\": [1, true]}"));
  auto raw = parameter::Preprocess("(raw:file:///z)", read);
  ASSERT_TRUE(raw.has_value());
  auto failed = parameter::Preprocess("(plist:broken)", read);
  ASSERT_FALSE(failed.has_value());
  // The reader's error comes through as it is, with no prefix added.
  EXPECT_EQ(failed.error().message(), "no such link");
  // Four sources were processed but three calls are expected: raw takes its text without asking
  // the reader.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"x:(y)", "json"}, {"file:///z", "text"}, {"broken", "plist"}};
  EXPECT_EQ(asked, want);
}

TEST_F(Preprocess, ReadsSources) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>when</key><integer>1709285400</integer>"
      "<key>at</key><date>2024-03-01T09:30:00Z</date></dict></plist>";
  // Both entries mean the same moment, 1709285400 seconds after 1970, yet they stay different
  // kinds: an integer element gives a UInt64 and a date element gives a Date in UTC.
  const Value from_xml = Value::FromDict({{"when", Value::UInt64(1709285400)},
                                          {"at", Value::FromDate({1709285400, 0, plist::Zone::UTC()})}});
  auto binary = plist::EncodeBinary(Value::FromArray({Value::Int64(-3), Value::Real32(0.5f), Value::FromData({1, 2})}));
  ASSERT_TRUE(binary.has_value());
  // The File calls run while the table is being built, so the sources exist before the loop. JSON
  // numbers become Real64 even without a fraction (42 is Real64(42)) and null becomes the absent
  // value. The plist kind takes XML, binary and brace-style text alike, telling them apart by
  // content.
  struct {
    std::string text;
    Value want;
  } cases[] = {
      {"(text:" + File("a.txt", "hello\n") + ")", Value::Text("hello\n")},
      {"(text:" + File("empty.txt", "") + ")", Value::Text("")},
      {"(json:" + File("n.json", "42") + ")", Value::Real64(42)},
      {"(json:" + File("o.json", " {\"a\": [1, \"x\", null, true], \"b\": {}} ") + ")",
       Value::FromDict({{"a", Value::FromArray({Value::Real64(1), Value::Text("x"), Value(), Value::Bool(true)})},
                        {"b", Value::FromDict({})}})},
      {"(plist:" + File("x.plist", xml) + ")", from_xml},
      {"(plist:" + File("b.plist", *binary) + ")",
       Value::FromArray({Value::Int64(-3), Value::Real32(0.5f), Value::FromData({1, 2})})},
      {"(plist:" + File("t.plist", "{ name = \"kv\"; list = (a, b); }") + ")",
       Value::FromDict({{"name", Value::Text("kv")},
                        {"list", Value::FromArray({Value::Text("a"), Value::Text("b")})}})},
      // A kind that is not known reads the link and keeps the whole text.
      {"(other:" + File("a.json", "{}") + ")", Value::Text("(other:" + File("a.json", "{}") + ")")},
  };
  for (const auto& c : cases) {
    auto got = parameter::Preprocess(c.text);
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST_F(Preprocess, SourceFailures) {
  // The first two files are readable but cut short or wrongly nested, so their failures come from
  // decoding. a.json is valid, which leaves the missing scheme as the sole reason its bare path is
  // refused.
  File("bad.json", "{\"a\": ");
  File("bad.plist", "<plist><dict><key>a</key></plist>");
  File("a.json", "{}");
  const char* kinds[] = {"text", "json", "plist", "other"};
  for (const char* kind : kinds) {
    // A missing file fails for every kind but raw.
    auto got = parameter::Preprocess(std::string("(") + kind + ":file://" + Path("missing") + ")");
    ASSERT_FALSE(got.has_value()) << kind;
    // rfind with position 0 tests for a prefix: the message must begin with "open", the path and a
    // colon, while the system's wording after it is left open.
    EXPECT_EQ(got.error().message().rfind("open " + Path("missing") + ": ", 0), 0u) << got.error().message();
    // A path is not a file URL.
    got = parameter::Preprocess(std::string("(") + kind + ":" + Path("a.json") + ")");
    ASSERT_FALSE(got.has_value()) << kind;
    // For an absolute path the advice spells out the corrected link, unlike the general hint given
    // for the link "x" in KindsAreCaseSensitive.
    EXPECT_EQ(got.error().message(), "get \"" + Path("a.json") + "\": unsupported protocol scheme \"\"; "
                                     "write the link as file://" + Path("a.json"));
  }
  // The last of these three is XML read as JSON: the kind picks the decoder, and the content does
  // not override it.
  EXPECT_FALSE(parameter::Preprocess("(json:file://" + Path("bad.json") + ")").has_value());
  EXPECT_FALSE(parameter::Preprocess("(plist:file://" + Path("bad.plist") + ")").has_value());
  EXPECT_FALSE(parameter::Preprocess("(json:file://" + Path("bad.plist") + ")").has_value());
}

TEST_F(Preprocess, ErrorPagesAreBodiesToo) {
  const std::string page = "<html><body><h1>404 Not Found</h1></body></html>";
  // Each request gets a 404 with an HTML body. The status does not make the fetch fail: text
  // returns the page, while json and plist fail because HTML is neither.
  HTTPServer server([&](const HTTPRequest&) { return HTTPReply{404, "Not Found", {}, page}; });
  auto text = parameter::Preprocess("(text:" + server.URL("/events.plist") + ")");
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, Value::Text(page));
  EXPECT_FALSE(parameter::Preprocess("(json:" + server.URL("/events.json") + ")").has_value());
  EXPECT_FALSE(parameter::Preprocess("(plist:" + server.URL("/events.plist") + ")").has_value());
}

TEST_F(Preprocess, FetchesOverHTTP) {
  SetUserAgent("kelvane.kvctl/5.10.0");
  HTTPServer server([](const HTTPRequest& r) {
    // The plist path answers with XML and other targets with JSON and no Content-Type.
    if (r.target == "/events.plist") {
      return HTTPReply{200, "OK", {{"Content-Type", "application/xml"}},
                       "<plist version=\"1.0\"><array><string>sunrise</string></array></plist>"};
    }
    return HTTPReply{200, "OK", {}, "[1.5, \"x\"]"};
  });
  auto got = parameter::Preprocess("(plist:" + server.URL("/events.plist") + ")");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Value::FromArray({Value::Text("sunrise")}));
  // The query contains parentheses of its own; the one that ends the text closes the source, and
  // the server must see "(1)" unescaped in its target.
  got = parameter::Preprocess("(json:" + server.URL("/a.json?x=(1)") + ")");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, Value::FromArray({Value::Real64(1.5), Value::Text("x")}));
  EXPECT_EQ(server.requests().back().target, "/a.json?x=(1)");
  SetUserAgent("");
}

// Sources combined with coercion, as the request notation uses them.
TEST_F(Preprocess, ThenCoerce) {
  const auto eastern = EasternZone();
  // Makes the Eastern zone the local one until the test ends, so a result that mixed up local time
  // and UTC would show a shifted hour.
  ScopedLocalZone zone(eastern);
  const std::string plist_int = "(plist:" +
                                File("i.plist", "<plist version=\"1.0\"><integer>1709285400</integer></plist>") + ")";
  const std::string plist_one = "(plist:" + File("one.plist", "<plist version=\"1.0\"><integer>1</integer></plist>") + ")";
  const std::string json42 = "(json:" + File("n.json", "42") + ")";
  // The value's kind matters as much as its digits: the UInt64 from a plist becomes a date, the
  // Real64 42 from JSON does not, and the text "1" becomes true where the plist integer 1 is
  // refused.
  struct {
    std::string name;
    std::string text;
    Value want;  // absent: fails
  } cases[] = {
      {"when:date", plist_int, Value::FromDate({1709285400, 0, plist::Zone::Local()})},
      {"n:integer", json42, Value::Int32(42)},
      {"n:string", json42, Value::Text("42")},
      {"n:boolean", json42, Value()},
      {"n:date", json42, Value()},
      {"b:boolean", plist_one, Value()},
      {"b:boolean", "1", Value::Bool(true)},
      {"n:real", "(raw:1e21)", Value::Real64(1e21)},
  };
  for (const auto& c : cases) {
    auto v = parameter::Preprocess(c.text);
    // Reading the source must succeed even in the rows that expect failure, so that the failure is
    // known to come from the coercion.
    ASSERT_TRUE(v.has_value()) << c.text;
    auto got = CoerceForKey(c.name, *v);
    // An absent value can mark failure because no row expects a coercion to produce one.
    if (c.want.IsAbsent()) {
      EXPECT_FALSE(got.has_value()) << c.name << " " << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name << " " << c.text << ": " << got.error().message();
      EXPECT_EQ(got->second, c.want) << c.name << " " << c.text;
    }
  }
  auto when = CoerceForKey("when:date", *parameter::Preprocess(plist_int));
  ASSERT_TRUE(when.has_value());
  // The date carries the local zone, but its instant is unmoved: printed in UTC it is still 09:30.
  EXPECT_EQ(plist::FormatISO8601UTC(*when->second.If<plist::Date>()), "2024-03-01T09:30:00Z");
}

}  // namespace
}  // namespace kv::parameter
