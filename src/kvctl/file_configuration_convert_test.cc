// Converting a file configuration: against reading it and writing the
// requests, record by record, and to files.
#include "kvctl/file_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "plist/binary_writer.h"
#include "testing/binary_plist_builder.h"
#include "testing/file_configuration_fixture.h"
#include "testing/temp_stream.h"

namespace kv::kvctl {
namespace {

namespace fs = std::filesystem;
using kv::testing::kEmptyDocument;
using kv::testing::kExampleDocument;
using kv::testing::kHeader;
using api::Request;
using plist::Dict;
using plist::Value;
using Stream = kv::testing::TempStream;
using FileConfigurationConversion = kv::testing::UmaskFileTest;

// The conversion of a file configuration against reading it into requests
// and writing those: the same bytes out, or the same error with nothing
// written.

// "error: MESSAGE", or the document written to standard output.
std::string ReadThenWrite(const std::string& bytes) {
  Stream in(bytes), out;
  auto read = ReadFileConfiguration("-", in.get());
  if (!read) return "error: " + read.error().message();
  auto written = WriteFileConfiguration("-", *read, out.get());
  if (!written) return "error: " + written.error().message();
  return out.Content();
}

std::string Converted(const std::string& bytes) {
  Stream in(bytes), out;
  auto converted = ConvertFileConfiguration("-", "-", in.get(), out.get());
  if (!converted) {
    const std::string partial = out.Content();
    return "error: " + converted.error().message() + (partial.empty() ? "" : " (and output: " + partial + ")");
  }
  return out.Content();
}

// A binary property list of the given objects (hex), in order, the first
// the top one, with 2-byte references and offsets.
std::string Objects(const std::vector<std::string>& objects) { return kv::testing::BinaryPlist(objects, 0, 2, 2); }

Value Record(std::string name, Dict parameters) {
  return Value::FromDict({{"request", Value::Text(std::move(name))}, {"parameters", Value::FromDict(std::move(parameters))}});
}

Value List(std::vector<Value> records) { return Value::FromArray(plist::Array(records.begin(), records.end())); }

std::string Binary(const Value& v) {
  auto bytes = plist::EncodeBinary(v);
  if (!bytes) ADD_FAILURE() << bytes.error().message();
  return bytes.value_or("");
}

TEST(ConvertFileConfiguration, WritesWhatReadingAndWritingWrites) {
  const Value every_kind = Record(
      "scheduler.setenabled",
      Dict{{"text", Value::Text("tom & jerry <a> \"q\" 'x'\ttab\nline\r")},
           {"unicode", Value::Text("caf\u00e9 \u65e5\u672c \U0001F600 \uFFFD")},
           {"empty", Value::Text("")},
           {"uint", Value::UInt64(std::numeric_limits<std::uint64_t>::max())},
           {"int", Value::Int64(std::numeric_limits<std::int64_t>::min())},
           {"small", Value::UInt64(7)},
           {"int32", Value::Int32(-3)},
           {"real", Value::Real64(0.1)},
           {"real32", Value::Real32(1.5f)},
           {"nan", Value::Real64(std::nan(""))},
           {"yes", Value::Bool(true)},
           {"no", Value::Bool(false)},
           {"date", Value::FromDate(plist::Date{1700000000, 250000000, plist::Zone::UTC()})},
           {"old date", Value::FromDate(plist::Date{-62135596800, 0, plist::Zone::UTC()})},
           {"data", Value::FromData(plist::Data{0, 1, 2, 0xFF, 0xFE})},
           {"no data", Value::FromData(plist::Data{})},
           {"nested", List({Value::FromArray({}), Value::FromDict({}),
                            List({Value::FromDict({{"deep", List({Value::Text("x"), Value::UInt64(1)})}})})})}});
  std::vector<Value> shared;  // equal texts are stored once and referred to from every record
  for (int i = 0; i < 40; ++i) shared.push_back(Record("build.version", Dict{{"name", Value::Text("same \u00fcber")}}));
  const Value shapes = List({
      Value::FromDict({{"request", Value::Text("no.parameters")}}),
      Record("empty.parameters", Dict{}),
      Value::FromDict({{"parameters", Value::FromDict({{"a", Value::UInt64(1)}})}}),  // no name
      Value::FromDict({{"request", Value::Text("x")}, {"other", Value::Text("ignored")}}),
      Value::FromDict({}),
  });
  const std::string request = "57 72 65 71 75 65 73 74", parameters = "5a 70 61 72 61 6d 65 74 65 72 73";
  struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty list", Binary(List({}))},
      {"every value kind", Binary(List({every_kind}))},
      {"shared texts", Binary(List(shared))},
      {"record shapes", Binary(shapes)},
      {"top dictionary", Binary(Record("x", Dict{}))},
      {"top text", Binary(Value::Text("x"))},
      {"record not a dictionary", Binary(List({Record("x", Dict{}), Value::UInt64(3)}))},
      {"name not text", Binary(List({Value::FromDict({{"request", Value::Real64(1)}})}))},
      {"parameters not a dictionary", Binary(List({Value::FromDict({{"parameters", List({})}})}))},
      // Hand-made: what the writer never makes.
      {"null parameter", Objects({"a1 0001", "d2 0002 0003 0004 0005", request, parameters, "51 78", "d1 0006 0007",
                                  "51 6b", "00"})},
      {"null replaced by a later key", Objects({"a1 0001", "d2 0002 0003 0004 0005", request, parameters, "51 78",
                                                "d2 0006 0006 0007 0004", "51 6b", "00"})},
      {"null name", Objects({"a1 0001", "d1 0002 0003", request, "00"})},
      {"null record", Objects({"a1 0001", "00"})},
      {"repeated and unsorted keys", Objects({"a1 0001", "d3 0002 0003 0002 0004 0005 0006", request, parameters,
                                              "51 78", "d3 0007 0008 0007 0004 0004 0006", "51 79", "51 62", "51 61"})},
      {"shared record, set, uid, utf-16", Objects({"c2 0001 0001", "d2 0002 0003 0004 0005", request, parameters,
                                                   "62 d8 3d de 00", "d3 0006 0007 0008 0009 000a 000b", "61 00 6b",
                                                   "61 d8 00", "51 61", "81 01 02", "14 ffffffffffffffff 8000000000000000",
                                                   "14 0000000000000000 ffffffffffffffff"})},
      {"16-byte integer out of range", Objects({"a1 0001", "d1 0002 0003", parameters, "d1 0004 0005", "51 61",
                                                "14 0000000000000001 0000000000000000"})},
      {"cycle", Objects({"a1 0000"})},
      {"truncated", "bplist00"},
      {"bad version", "bplist17 and the rest of it, long enough"},
      // The order of the checks: reading (the whole document), the records'
      // shapes (every record), then what the XML form refuses.
      {"shape before decoding", Objects({"a2 0001 0002", "51 78", "14 0000000000000001 0000000000000000"})},
      {"shape before null", Objects({"a2 0001 0008", "d2 0002 0003 0004 0005", request, parameters, "51 78",
                                     "d1 0006 0007", "51 6b", "00", "51 79"})},
      {"XML", kExampleDocument},
      {"text", "({request = x; parameters = {a = 1;};})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Converted(c.bytes), ReadThenWrite(c.bytes)) << c.name;
  }
  // The generated documents convert; the hand-made ones show which fail.
  EXPECT_TRUE(Converted(cases[1].bytes).starts_with(kHeader)) << Converted(cases[1].bytes);
  EXPECT_EQ(Converted(cases[9].bytes), "error: encoding requests: plist: a null value has no property-list form");
  EXPECT_TRUE(Converted(cases[10].bytes).starts_with(kHeader)) << Converted(cases[10].bytes);
  EXPECT_TRUE(Converted(cases[14].bytes).starts_with(kHeader)) << Converted(cases[14].bytes);
}

// Nesting at the readers' limit and past it.
TEST(ConvertFileConfiguration, DeepNesting) {
  for (int depth : {510, 511, 512, 600}) {
    // The list, its record, the parameters, then arrays down to an empty one.
    std::vector<std::string> objects = {"a1 0001", "d1 0002 0003", "5a 70 61 72 61 6d 65 74 65 72 73", "d1 0004 0005",
                                        "51 61"};
    for (int i = 0; i < depth - 3; ++i) {
      const std::uint64_t next = objects.size() + 1;
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04llx", static_cast<unsigned long long>(next));
      objects.push_back(std::string("a1 ") + hex);
    }
    objects.push_back("a0");
    const std::string bytes = Objects(objects);
    EXPECT_EQ(Converted(bytes), ReadThenWrite(bytes)) << depth;
  }
}

// An XML list is read a record at a time where its form allows, and
// through the values otherwise: the same bytes out, or the same error.
TEST(ConvertFileConfiguration, XMLRecordByRecord) {
  const std::string record = "<dict><key>request</key><string>a</string></dict>";
  const auto list = [](const std::string& content) { return kHeader + "<array>" + content + "</array></plist>"; };
  const std::string records[] = {
      // The record's shapes and what the reader makes of its values.
      "<dict><key>parameters</key><dict><key>b</key><integer>-0</integer><key>a</key><real>nan</real></dict>"
      "<key>request</key><string>x &amp; &#x1F600;</string><key>other</key><true/></dict>",
      "<dict><key>parameters</key><dict/><key>request</key><string/></dict>",
      "<dict><key>request</key><string>x</string><key>request</key><string>later</string></dict>",
      "<dict><key>parameters</key><dict><key>d</key><date>2024Z</date><key>e</key><data>aGk=</data>"
      "<key>n</key><array><dict><key>deep</key><array><string><![CDATA[<x>]]></string></array></dict></array>"
      "</dict></dict>",
      "<dict/>",
      // What the scan follows inside a record.
      "<dict>\r\n<!-- <dict> --><key\r\n>request</key\t><?pi </dict> ?><string a='>' b=\"/>\">y</string></dict>",
      // Records that fail.
      "<string>x</string>",
      "<dict><key>request</key><integer>1</integer></dict>",
      "<dict><key>parameters</key><array/></dict>",
      "<dict><key>request</key><string>a</dict>",
      "<dict><key>request</key><bogus/></dict>",
      "<dict><key>request</key><string>&bogus;</string></dict>",
  };
  std::string crlf;
  for (char c : kExampleDocument) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  std::vector<std::pair<std::string, std::string>> cases = {
      {"empty array", list("")},
      {"empty-element array", kHeader + "<array/></plist>"},
      {"the written example", kExampleDocument},
      {"CRLF", crlf},
      {"comment between records", list(record + "<!-- <dict> -->" + record)},
      {"text between records", list(record + "x" + record)},
      {"DOCTYPE with a subset", "<!DOCTYPE plist [<!ENTITY e 'x'>]><plist><array>" + record + "</array></plist>"},
      {"byte-order mark", "\xEF\xBB\xBF" + list(record)},
      {"Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><plist><array>" + record + "</array></plist>"},
      {"not an array", kHeader + "<dict/></plist>"},
      {"two values", kHeader + "<array/><array/></plist>"},
      {"two roots", list(record) + "<plist/>"},
      {"trailing junk", list(record) + "junk"},
      {"truncated", list(record + record).substr(0, kHeader.size() + 70)},
      {"no declaration", "<array>" + record + "</array>"},
  };
  for (const std::string& r : records) {
    cases.emplace_back(r, list(r));
    cases.emplace_back("after others: " + r, list(record + "\n" + r + "\n" + record));
  }
  // Nesting at the readers' limit and past it, in the parameters.
  for (int depth : {509, 510, 511, 600}) {
    std::string nested = "<array/>";
    for (int i = 0; i < depth; ++i) nested = "<array>" + nested + "</array>";
    cases.emplace_back("depth " + std::to_string(depth),
                       list("<dict><key>parameters</key><dict><key>a</key>" + nested + "</dict></dict>"));
  }
  // A long list as written, and as read back.
  std::vector<Request> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back({"request." + std::to_string(i),
                    Dict{{"text", Value::Text("tom & jerry <" + std::to_string(i) + ">\r\n\u00fcber")},
                         {"number", Value::Int64(-i)},
                         {"list", Value::FromArray({Value::Real64(i / 7.0), Value::FromData(plist::Data(i % 5, 'x'))})}}});
  }
  Stream out;
  ASSERT_TRUE(WriteFileConfiguration("-", many, out.get()).has_value());
  cases.emplace_back("long list", out.Content());
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(Converted(bytes), ReadThenWrite(bytes)) << name;
  }
  // The lists that read convert.
  EXPECT_EQ(Converted(kExampleDocument), kExampleDocument + "\n");
  EXPECT_EQ(Converted(cases.back().second), cases.back().second);
}

TEST(ConvertFileConfiguration, FuzzCorpus) {
  const char* source = std::getenv("KV_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "KV_SOURCE_DIR is not set";
  int documents = 0;
  for (const char* corpus : {"fuzz_file_configuration", "fuzz_plist_binary"}) {
    for (const auto& entry : fs::directory_iterator(fs::path(source) / "fuzz/corpus" / corpus)) {
      auto bytes = ReadFile(entry.path().string());
      ASSERT_TRUE(bytes.has_value()) << entry.path();
      EXPECT_EQ(Converted(*bytes), ReadThenWrite(*bytes)) << entry.path();
      ++documents;
    }
  }
  EXPECT_GT(documents, 8);
}

// To a file: nothing reaches it unless the whole list is good; an existing
// file keeps its permissions, a new one is made 0600 in new directories.
TEST_F(FileConfigurationConversion, ConvertsToFiles) {
  const std::string good = Binary(List({Record("scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}),
                                        Record("build.version", Dict{})}));
  const std::string bad = Objects({"a2 0001 0002", "51 78", "00"});
  Put("good.bplist", good);
  Put("bad.bplist", bad);
  Put("old.plist", "old");
  ASSERT_EQ(::chmod(Path("old.plist").c_str(), 0640), 0);
  Stream in, out;
  auto failed = ConvertFileConfiguration(Path("bad.bplist"), Path("old.plist"), in.get(), out.get());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(Slurp(Path("old.plist")), "old");
  ASSERT_TRUE(ConvertFileConfiguration(Path("good.bplist"), Path("old.plist"), in.get(), out.get()).has_value());
  EXPECT_EQ(Slurp(Path("old.plist")), kExampleDocument);
  struct stat st {};
  ASSERT_EQ(::stat(Path("old.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ASSERT_TRUE(ConvertFileConfiguration(Path("good.bplist"), Path("new/dir/c.plist"), in.get(), out.get()).has_value());
  EXPECT_EQ(Slurp(Path("new/dir/c.plist")), kExampleDocument);
  ASSERT_EQ(::stat(Path("new/dir/c.plist").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Path("new/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(out.Content(), "");
  auto missing = ConvertFileConfiguration(Path("missing.bplist"), Path("x.plist"), in.get(), out.get());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "open " + Path("missing.bplist") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(Path("x.plist")));
}

// Both writers to a path replace the file whole: a symbolic link stays and
// its target gets the document; nothing else is left in the folder.
TEST_F(FileConfigurationConversion, ReplacesTheFileThroughALink) {
  const std::string good = Binary(List({Record("scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}),
                                        Record("build.version", Dict{})}));
  Put("good.bplist", good);
  Put("target.plist", "old");
  ASSERT_EQ(::chmod(Path("target.plist").c_str(), 0640), 0);
  fs::create_symlink("target.plist", Path("link.plist"));
  Stream in, out;
  ASSERT_TRUE(WriteFileConfiguration(Path("link.plist"), {}, out.get()).has_value());
  EXPECT_EQ(Slurp(Path("target.plist")), kEmptyDocument);
  ASSERT_TRUE(ConvertFileConfiguration(Path("good.bplist"), Path("link.plist"), in.get(), out.get()).has_value());
  EXPECT_EQ(Slurp(Path("target.plist")), kExampleDocument);
  EXPECT_TRUE(fs::is_symlink(Path("link.plist")));
  EXPECT_EQ(Mode(Path("target.plist")), 0640);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"good.bplist", "link.plist", "target.plist"}));
}

}  // namespace
}  // namespace kv::kvctl
