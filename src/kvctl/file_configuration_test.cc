/*
 * Checks reading, writing, converting and installing file configurations against real files in a
 * scratch directory, with temporary streams standing for standard input and output. Expected
 * documents are compared byte for byte and errors by their full text. Conversion is checked
 * differently: the same bytes go through reading then writing and through the direct conversion,
 * and both results, document or error, must be equal strings. Installation runs with a replaced
 * environment whose user, directory, owner and command runner are harmless, so the steps up to the
 * reload run without root. Permission checks depend on the umask that the base fixture sets before
 * each of its tests.
 */
#include "kvctl/file_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <regex>

#include "base/file.h"
#include "plist/binary_writer.h"
#include "plist/decode.h"
#include "testing/hex.h"
#include "testing/file_configuration_fixture.h"
#include "testing/temp_stream.h"

namespace kv::kvctl {
namespace {

namespace fs = std::filesystem;
using kv::testing::FileTest;
using kv::testing::kExampleDocument;
using kv::testing::kHeader;
using api::Request;
using plist::Dict;
using plist::Value;

// scheduler.setenabled enabled:boolean=true build.version
const std::vector<Request> kExample = {{"scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}},
                                       {"build.version", Dict{}}};
// An empty list still has an opening and a closing array tag on separate lines, not an
// empty-element tag. There is no final line break here; cases that go through "-" add it
// themselves.
const std::string kEmptyDocument = kHeader + "\t<array>\n\t</array>\n</plist>";

using Stream = kv::testing::TempStream;

// Fixes the umask for tests that check permissions. The umask belongs to the whole process, so the
// old one is put back after each test.
class FileConfiguration : public FileTest {
 protected:
  // With 022 the modes under test pass unchanged: 0700, 0750, 0600 and 0640 have no group or other
  // write bit to lose. A stricter inherited mask such as 077 could turn 0640 into 0600 and fail
  // the checks for no fault of the code.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }

  // The mask in force before the test, kept from SetUp to TearDown.
  mode_t old_umask_ = 0;
};

// An empty list is a valid document for the writer, although installing one is refused (see
// StopsBeforeTouchingAnything).
TEST_F(FileConfiguration, WritesTheDocumentToStandardOutput) {
  struct {
    std::vector<Request> requests;
    std::string want;
  } cases[] = {
      {kExample, kExampleDocument + "\n"},
      {{}, kEmptyDocument + "\n"},
  };
  for (const auto& c : cases) {
    // A new stream for each case, since Content() is compared whole and output of an earlier case
    // would count.
    Stream out;
    auto written = WriteFileConfiguration("-", c.requests, out.get());
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(out.Content(), c.want);
  }
}

// Follows one path through creation and then replacement: the first write decides the permissions,
// the second must leave changed ones alone.
TEST_F(FileConfiguration, WritesFilesCreatingDirectories) {
  Stream out;
  const std::string path = Path("a/b/c.plist");
  ASSERT_TRUE(WriteFileConfiguration(path, kExample, out.get()).has_value());
  EXPECT_EQ(Slurp(path), kExampleDocument);  // no line break in files
  EXPECT_EQ(Mode(Path("a")), 0700);
  EXPECT_EQ(Mode(Path("a/b")), 0700);
  EXPECT_EQ(Mode(path), 0600);
  // With a path other than "-" the stream passed as out stays unused.
  EXPECT_EQ(out.Content(), "");

  // An existing file gets the new content and keeps its permissions; so do
  // existing directories.
  ::chmod(path.c_str(), 0644);
  ::chmod(Path("a").c_str(), 0755);
  // The empty document is shorter than the one it replaces, so leftover bytes of the old content
  // would show in the comparison below.
  ASSERT_TRUE(WriteFileConfiguration(path, {}, out.get()).has_value());
  EXPECT_EQ(Slurp(path), kEmptyDocument);
  EXPECT_EQ(Mode(path), 0644);
  EXPECT_EQ(Mode(Path("a")), 0755);

  // A bare name and a trailing-slash-free relative path work from the
  // working directory.
  const fs::path cwd = fs::current_path();
  // The working directory is process-wide. The two writes use EXPECT rather than ASSERT because a
  // failing ASSERT would leave the function before the old directory is restored, and later tests
  // would run from the wrong place.
  fs::current_path(dir_.path());
  EXPECT_TRUE(WriteFileConfiguration("bare.plist", kExample, out.get()).has_value());
  // The doubled slash must count as one separator: the file is looked up below as d/e/f.plist.
  EXPECT_TRUE(WriteFileConfiguration("d//e/f.plist", kExample, out.get()).has_value());
  fs::current_path(cwd);
  EXPECT_EQ(Slurp(Path("bare.plist")), kExampleDocument);
  EXPECT_EQ(Slurp(Path("d/e/f.plist")), kExampleDocument);
  EXPECT_EQ(Mode(Path("d/e")), 0700);
}

// Covers the two error prefixes: "file configuration" for what the file system refuses, "encoding
// requests" for values without a property-list form.
TEST_F(FileConfiguration, WriteFailures) {
  // A regular file where a directory is needed. For file/x/c.plist the error still names "file",
  // the component that blocks the path, and not the deeper "file/x".
  Put("file", "x");
  fs::create_directories(Path("directory"));
  Stream out;
  struct {
    std::string path;
    std::vector<Request> requests;
    std::string want;
  } cases[] = {
      {Path("file/c.plist"), kExample, "file configuration: mkdir " + Path("file") + ": Not a directory"},
      {Path("file/x/c.plist"), kExample, "file configuration: mkdir " + Path("file") + ": Not a directory"},
      {Path("directory"), kExample, "file configuration: open " + Path("directory") + ": Is a directory"},
      {"-", {{"x", Dict{{"p", Value()}}}}, "encoding requests: plist: a null value has no property-list form"},
      {Path("never.plist"), {{"x", Dict{{"p", Value()}}}},
       "encoding requests: plist: a null value has no property-list form"},
  };
  for (const auto& c : cases) {
    auto written = WriteFileConfiguration(c.path, c.requests, out.get());
    ASSERT_FALSE(written.has_value()) << c.path;
    EXPECT_EQ(written.error().message(), c.want);
  }
  // The request list is encoded before the path is opened, so a null parameter leaves no empty
  // file behind, and nothing on the stream in the "-" case.
  EXPECT_FALSE(fs::exists(Path("never.plist")));
  EXPECT_EQ(out.Content(), "");
}

// The same three records in binary, XML and text form must give equal requests. The third record
// is empty and the first has a key that isn't part of a request, so both leniencies are checked in
// each form.
TEST_F(FileConfiguration, ReadsEveryPropertyListForm) {
  const Value records = Value::FromArray({
      Value::FromDict({{"request", Value::Text("scheduler.setenabled")},
                       {"parameters", Value::FromDict({{"enabled", Value::Bool(true)}})},
                       {"ignored", Value::UInt64(1)}}),
      Value::FromDict({{"request", Value::Text("build.version")}}),
      Value::FromDict({}),
  });
  // A missing "parameters" key reads as no dictionary at all (nullopt), which differs from an
  // empty Dict; a missing "request" key reads as an empty name.
  const std::vector<Request> want = {{"scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}},
                                     {"build.version", std::nullopt},
                                     {"", std::nullopt}};
  auto binary = plist::EncodeBinary(records);
  ASSERT_TRUE(binary.has_value());
  Put("x.bplist", *binary);
  Put("x.xml", kHeader +
                   "<array><dict><key>request</key><string>scheduler.setenabled</string>"
                   "<key>parameters</key><dict><key>enabled</key><true/></dict>"
                   "<key>ignored</key><integer>1</integer></dict>"
                   "<dict><key>request</key><string>build.version</string></dict><dict/></array></plist>");
  Put("x.txt", "({request = scheduler.setenabled; parameters = {enabled = <*BY>;}; ignored = 1;},"
               " {request = \"build.version\";}, {})");
  for (const char* name : {"x.bplist", "x.xml", "x.txt"}) {
    // The stream is empty and only fills the argument; the document has to come from the path.
    Stream in;
    auto got = ReadFileConfiguration(Path(name), in.get());
    ASSERT_TRUE(got.has_value()) << name << ": " << got.error().message();
    EXPECT_EQ(*got, want) << name;
  }
  // Binary input through "-" holds zero bytes, so this also shows that the stream is read by
  // length and not as text ending at the first zero.
  Stream in(*binary);
  auto got = ReadFileConfiguration("-", in.get());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, want);
}

TEST_F(FileConfiguration, WrittenDocumentsReadBack) {
  // One stream serves as the unused out of the write and the unused in of the read, as both calls
  // are given a path.
  Stream out;
  ASSERT_TRUE(WriteFileConfiguration(Path("r.plist"), kExample, out.get()).has_value());
  auto got = ReadFileConfiguration(Path("r.plist"), out.get());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  // A request without parameters is written without the key, so it reads
  // back without a dictionary.
  EXPECT_EQ(*got, (std::vector<Request>{kExample[0], {"build.version", std::nullopt}}));
}

// Read failures carry the reader's message alone.
TEST_F(FileConfiguration, ReadFailures) {
  const std::string dict_root = kHeader + "<dict><key>request</key><string>x</string></dict></plist>";
  const std::string garbage = "{ unterminated";
  Put("dict.plist", dict_root);
  Put("garbage.plist", garbage);
  Put("strings.plist", kHeader + "<array><string>x</string></array></plist>");
  // Takes the expected message from the two reading steps themselves, decoding and then turning
  // the value into requests, so the cases don't repeat the decoder's wording. If a bad input
  // became readable, this would give "(no error)" and the case would already stop at the
  // ASSERT_FALSE below.
  const auto reader_error = [](const std::string& bytes) {
    auto value = plist::Decode(bytes);
    if (!value) return value.error().message();
    auto requests = api::RequestsFromValue(*value);
    return requests ? std::string("(no error)") : requests.error().message();
  };
  struct {
    std::string path;
    std::string want;
  } cases[] = {
      {Path("dict.plist"), reader_error(dict_root)},
      {Path("garbage.plist"), reader_error(garbage)},
      {Path("strings.plist"), reader_error(kHeader + "<array><string>x</string></array></plist>")},
      {Path("missing.plist"), "open " + Path("missing.plist") + ": No such file or directory"},
      {dir_.path(), "read " + dir_.path() + ": Is a directory"},
  };
  // The last two cases tell the steps of file access apart: a missing file fails at open, while a
  // directory can be opened for reading and fails only at read.
  for (const auto& c : cases) {
    Stream in;
    auto got = ReadFileConfiguration(c.path, in.get());
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_EQ(got.error().message(), c.want);
    // The prefix belongs to the writing side; a caller that adds its own text to a read error
    // relies on its absence.
    EXPECT_EQ(got.error().message().find("file configuration"), std::string::npos);
  }
  Stream in(dict_root);
  auto got = ReadFileConfiguration("-", in.get());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), reader_error(dict_root));
  // Empty input is an error and not an empty request list.
  Stream empty;
  EXPECT_FALSE(ReadFileConfiguration("-", empty.get()).has_value());
}

// An environment that installs into the test's directory and records the
// reload instead of running it.
struct FakeSystem {
  // The environment passed to ApplyFileConfiguration; tests change single fields before a call.
  ApplyEnvironment env;
  // The commands received, in call order. An empty list means that the installation stopped before
  // the reload.
  std::vector<std::vector<std::string>> ran;
  // What the recorded run returns. It starts as success; setting an error plays a reload command
  // that fails after the file is written.
  Result<void> run_result;
};

// Starts from the real defaults and replaces what would need macOS, root or the system's
// directories. File name, modes and reload command stay the real ones, so the tests check those
// too.
class ApplyFileConfigurationTest : public FileConfiguration {
 protected:
  void SetUp() override {
    // The base has to run first for the umask; without this call TearDown would also set an umask
    // that was never saved.
    FileConfiguration::SetUp();
    fake_.env = DefaultApplyEnvironment();
    fake_.env.os_name = "darwin";
    fake_.env.directory = Path("Library/Application Support/Kelvane/Configuration");
    // A process without root may hand a directory only to itself, so the real owner 0 would make
    // the installation fail here.
    fake_.env.directory_owner = ::getuid();
    fake_.env.current_user = [] { return Result<CurrentUser>(CurrentUser{"root", "0"}); };
    // Records the command instead of signalling a daemon. It captures the fixture, not a copy of
    // run_result, so a test can change the result after SetUp and the next call returns it.
    fake_.env.run = [this](const std::vector<std::string>& command) {
      fake_.ran.push_back(command);
      return fake_.run_result;
    };
  }
  // Built from the directory at the time of the call: after a test changes env.directory it names
  // another file. The file name is fixed and doesn't follow env.file_name.
  std::string ConfigFile() const { return fake_.env.directory + "/kvd.plist"; }

  FakeSystem fake_;
};

// Pins the values that decide where a real installation goes, which the other tests replace in
// part.
TEST_F(ApplyFileConfigurationTest, TheRealPlaces) {
  const ApplyEnvironment env = DefaultApplyEnvironment();
  EXPECT_EQ(env.directory, "/Library/Application Support/Kelvane/Configuration");
  EXPECT_EQ(env.file_name, "kvd.plist");
  EXPECT_EQ(env.directory_mode, 0750u);
  EXPECT_EQ(env.file_mode, 0640u);
  EXPECT_EQ(env.directory_owner, 0u);
  EXPECT_EQ(env.reload_command, (std::vector<std::string>{"/usr/bin/killall", "-HUP", "kelvane.kvd"}));
#ifdef __linux__
  EXPECT_EQ(env.os_name, "linux");
  // The one call with the real environment. It is limited to Linux, where the system check stops
  // it; on macOS, run as root, it would replace the real configuration.
  auto applied = ApplyFileConfiguration(kExample);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "macOS (darwin) is required: linux");
#endif
  auto user = env.current_user();
  ASSERT_TRUE(user.has_value()) << user.error().message();
  // The ID is compared as text because the root check works on that text.
  EXPECT_EQ(user->uid, std::to_string(::getuid()));
  EXPECT_FALSE(user->name.empty());
}

// Fixes the order of the checks through cases that fail more than one. An empty list on Linux
// reports the missing request, and a null parameter on Linux reports the encoding error, so both
// checks come before that of the system. The user "zero" with ID "00" is refused: the ID has to be
// the text "0", not a number equal to zero.
TEST_F(ApplyFileConfigurationTest, StopsBeforeTouchingAnything) {
  struct {
    std::string os;
    std::vector<Request> requests;
    Result<CurrentUser> user;
    std::string want;
  } cases[] = {
      {"linux", {}, CurrentUser{"root", "0"}, "at least one request is required"},
      {"darwin", {}, CurrentUser{"root", "0"}, "at least one request is required"},
      {"linux", kExample, CurrentUser{"root", "0"}, "macOS (darwin) is required: linux"},
      {"freebsd", kExample, CurrentUser{"root", "0"}, "macOS (darwin) is required: freebsd"},
      {"linux", {{"x", Dict{{"p", Value()}}}}, CurrentUser{"root", "0"},
       "encoding requests: plist: a null value has no property-list form"},
      {"darwin", kExample, CurrentUser{"alice", "501"}, "user root (0) is required: alice (501)"},
      {"darwin", kExample, CurrentUser{"zero", "00"}, "user root (0) is required: zero (00)"},
      {"darwin", kExample, std::unexpected(Error("unknown userid 77")), "user: unknown userid 77"},
  };
  for (const auto& c : cases) {
    fake_.env.os_name = c.os;
    // Refers to the current case and is replaced in each round before the call that uses it.
    fake_.env.current_user = [&] { return c.user; };
    auto applied = ApplyFileConfiguration(c.requests, fake_.env);
    ASSERT_FALSE(applied.has_value()) << c.want;
    EXPECT_EQ(applied.error().message(), c.want);
    // "Library" is the first directory an installation would create under the scratch directory,
    // so its absence shows that no part of the path was made.
    EXPECT_FALSE(fs::exists(Path("Library"))) << c.want;
    EXPECT_TRUE(fake_.ran.empty()) << c.want;
  }
}

// Installs twice, first into nothing and then over changed permissions, because directory and file
// are treated differently the second time.
TEST_F(ApplyFileConfigurationTest, InstallsAndReloads) {
  ASSERT_TRUE(ApplyFileConfiguration(kExample, fake_.env).has_value());
  EXPECT_EQ(Slurp(ConfigFile()), kExampleDocument);
  EXPECT_EQ(Mode(fake_.env.directory), 0750);
  EXPECT_EQ(Mode(ConfigFile()), 0640);
  struct stat st {};
  ASSERT_EQ(::stat(fake_.env.directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::getuid());
  ASSERT_EQ(fake_.ran.size(), 1u);
  EXPECT_EQ(fake_.ran[0], (std::vector<std::string>{"/usr/bin/killall", "-HUP", "kelvane.kvd"}));

  // Again over what is there: the directory's permissions are set again,
  // the file keeps its own.
  ::chmod(fake_.env.directory.c_str(), 0777);
  ::chmod(ConfigFile().c_str(), 0600);
  // The second list is shorter and its only request has an empty dictionary, which is written
  // without a "parameters" key.
  ASSERT_TRUE(ApplyFileConfiguration({{"build.version", Dict{}}}, fake_.env).has_value());
  EXPECT_EQ(Mode(fake_.env.directory), 0750);
  EXPECT_EQ(Mode(ConfigFile()), 0600);
  EXPECT_EQ(Slurp(ConfigFile()), kHeader +
                                     "\t<array>\n\t\t<dict>\n\t\t\t<key>request</key>\n"
                                     "\t\t\t<string>build.version</string>\n\t\t</dict>\n\t</array>\n</plist>");
  // The daemon is told to reload after each installation, not just after the one that created the
  // file.
  EXPECT_EQ(fake_.ran.size(), 2u);
}

// Fails the installation at three points: at the reload, at creating the directory and at opening
// the file. All three give the same prefix, and in the last two the command must not run.
TEST_F(ApplyFileConfigurationTest, InstallFailures) {
  fake_.run_result = std::unexpected(Error("exit status 1"));
  auto applied = ApplyFileConfiguration(kExample, fake_.env);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "file configuration: exit status 1");
  // A failed reload doesn't undo the installation. This check has to stay above the change of
  // env.directory, as ConfigFile() follows that field.
  EXPECT_EQ(Slurp(ConfigFile()), kExampleDocument);  // written before the reload

  Put("blocker", "x");
  fake_.env.directory = Path("blocker/Configuration");
  // The first attempt did record its command, so the list must be emptied before it can prove that
  // the next two run none.
  fake_.ran.clear();
  applied = ApplyFileConfiguration(kExample, fake_.env);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "file configuration: mkdir " + Path("blocker") + ": Not a directory");
  EXPECT_TRUE(fake_.ran.empty());

  fake_.env.directory = Path("conf");
  fake_.env.file_name = "sub";
  // A directory takes the place of the configuration file.
  fs::create_directories(Path("conf/sub"));
  applied = ApplyFileConfiguration(kExample, fake_.env);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "file configuration: open " + Path("conf/sub") + ": Is a directory");
  EXPECT_TRUE(fake_.ran.empty());
}

// The real command runner, with the reload command swapped for a harmless
// one.
TEST_F(ApplyFileConfigurationTest, RunsTheReloadCommand) {
  fake_.env.run = RunCommand;
  const std::string marker = Path("reloaded");
  // The shell takes "sh" as $0, the text with a space as $1 and the marker as $2. If the arguments
  // were joined and split again at spaces, $1 would be just "-HUP" and $2 "kelvane.kvd", and the
  // marker file would not be written.
  fake_.env.reload_command = {"/bin/sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "-HUP kelvane.kvd", marker};
  ASSERT_TRUE(ApplyFileConfiguration(kExample, fake_.env).has_value());
  EXPECT_EQ(Slurp(marker), "-HUP kelvane.kvd");
}

// The conversion of a file configuration against reading it into requests
// and writing those: the same bytes out, or the same error with nothing
// written.

// "error: MESSAGE", or the document written to standard output.
std::string ReadThenWrite(const std::string& bytes) {
  // Reference side of the comparison: whatever this returns is what the direct conversion must
  // return for the same bytes.
  Stream in(bytes), out;
  auto read = ReadFileConfiguration("-", in.get());
  if (!read) return "error: " + read.error().message();
  auto written = WriteFileConfiguration("-", *read, out.get());
  if (!written) return "error: " + written.error().message();
  return out.Content();
}

// The direct conversion, in the same form as ReadThenWrite so that the two strings can be
// compared.
std::string Converted(const std::string& bytes) {
  Stream in(bytes), out;
  auto converted = ConvertFileConfiguration("-", "-", in.get(), out.get());
  if (!converted) {
    // Output written before an error is added to the text. ReadThenWrite never adds it, so a
    // conversion that starts writing and then fails can't compare equal even when the message is
    // right.
    const std::string partial = out.Content();
    return "error: " + converted.error().message() + (partial.empty() ? "" : " (and output: " + partial + ")");
  }
  return out.Content();
}

// The low width bytes of v, highest first: 258 with width 2 gives the bytes 1 and 2. The loop
// fills from the end and shifts v down by one byte each time; bits beyond width bytes are dropped.
std::string BigEndian(std::uint64_t v, int width) {
  std::string out(static_cast<std::size_t>(width), '\0');
  for (int i = width - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
  return out;
}

// A binary property list of the given objects (hex), in order, the first
// the top one, with 2-byte references and offsets.
std::string Objects(const std::vector<std::string>& objects) {
  // Offsets count from the start of the file, so the first object is at 8, right after this
  // header.
  std::string out = "bplist00";
  std::vector<std::uint64_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(out.size());
    out += kv::testing::FromHex(o);
  }
  // Taken before the offset table is appended, as it is the table's own position.
  const std::uint64_t table = out.size();
  for (std::uint64_t off : offsets) out += BigEndian(off, 2);
  // Start of the 32-byte trailer: six zero bytes, then the offset size and the reference size,
  // both 2. The object count, the index of the top object (0) and the table's position follow with
  // 8 bytes each.
  out += std::string(6, '\0') + '\2' + '\2';
  return out + BigEndian(objects.size(), 8) + BigEndian(0, 8) + BigEndian(table, 8);
}

// Always stores a "parameters" key, even for an empty Dict. Cases that need a record without one
// build the dictionary directly.
Value Record(std::string name, Dict parameters) {
  return Value::FromDict({{"request", Value::Text(std::move(name))}, {"parameters", Value::FromDict(std::move(parameters))}});
}

Value List(std::vector<Value> records) { return Value::FromArray(plist::Array(records.begin(), records.end())); }

// Uses ADD_FAILURE because the ASSERT macros can't be used in a function that returns a value.
// After a failure it returns an empty string, so the test goes on but is marked as failed.
std::string Binary(const Value& v) {
  auto bytes = plist::EncodeBinary(v);
  if (!bytes) ADD_FAILURE() << bytes.error().message();
  return bytes.value_or("");
}

// Runs generated and hand-made documents through both ways. Comparing the written text rather than
// values also lets the NaN parameter take part, since NaN is not equal to itself.
TEST(ConvertFileConfiguration, WritesWhatReadingAndWritingWrites) {
  // One record with many value kinds and their edge values: characters that XML must escape, text
  // outside ASCII, the largest unsigned and smallest signed 64-bit integers, empty text and data,
  // and containers nested in containers.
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
  // Records with a missing name, missing parameters, an extra key or nothing at all; all of these
  // read as requests.
  const Value shapes = List({
      Value::FromDict({{"request", Value::Text("no.parameters")}}),
      Record("empty.parameters", Dict{}),
      Value::FromDict({{"parameters", Value::FromDict({{"a", Value::UInt64(1)}})}}),  // no name
      Value::FromDict({{"request", Value::Text("x")}, {"other", Value::Text("ignored")}}),
      Value::FromDict({}),
  });
  // The encoded key objects that the hand-made documents share, so that each list below shows only
  // what is special about it.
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
  // Equality alone would also hold if both ways failed alike, so the checks after the loop pin
  // which cases succeed.
  for (const auto& c : cases) {
    EXPECT_EQ(Converted(c.bytes), ReadThenWrite(c.bytes)) << c.name;
  }
  // The generated documents convert; the hand-made ones show which fail.
  EXPECT_TRUE(Converted(cases[1].bytes).starts_with(kHeader)) << Converted(cases[1].bytes);
  // The cases are picked by index: 9 is "null parameter", 10 "null replaced by a later key" and 14
  // the shared record. A case inserted earlier in the table shifts these numbers.
  EXPECT_EQ(Converted(cases[9].bytes), "error: encoding requests: plist: a null value has no property-list form");
  // A null that a later entry with the same key replaces is no error, so the conversion can't
  // refuse a null as soon as it meets one; it has to know which entry wins.
  EXPECT_TRUE(Converted(cases[10].bytes).starts_with(kHeader)) << Converted(cases[10].bytes);
  EXPECT_TRUE(Converted(cases[14].bytes).starts_with(kHeader)) << Converted(cases[14].bytes);
}

// Nesting at the readers' limit and past it.
TEST(ConvertFileConfiguration, DeepNesting) {
  for (int depth : {510, 511, 512, 600}) {
    // The list, its record, the parameters, then arrays down to an empty one.
    std::vector<std::string> objects = {"a1 0001", "d1 0002 0003", "5a 70 61 72 61 6d 65 74 65 72 73", "d1 0004 0005",
                                        "51 61"};
    // The list, the record and the parameters are three containers, so depth - 3 more arrays leave
    // the final empty one inside exactly depth containers. For 510 that is 507 arrays around it.
    for (int i = 0; i < depth - 3; ++i) {
      // Each array refers to the object that will be added right after it: the first is object 5
      // and refers to 6. The last one refers to the empty array added after the loop.
      const std::uint64_t next = objects.size() + 1;
      char hex[8];
      // References are 2 bytes, so four hex digits are needed; the highest here, 602 for depth
      // 600, is 025a.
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
  // A small good record, used as the neighbour of the records under test.
  const std::string record = "<dict><key>request</key><string>a</string></dict>";
  const auto list = [](const std::string& content) { return kHeader + "<array>" + content + "</array></plist>"; };
  // Content for single records, some good and some bad. The record with comments, a processing
  // instruction and attributes holds tags and brackets that are not markup at that place, which a
  // scan for the record's end must not count.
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
  // The example with each line feed turned into carriage return and line feed; XML reads both as
  // the same line break.
  std::string crlf;
  for (char c : kExampleDocument) crlf += c == '\n' ? "\r\n" : std::string(1, c);
  // Variations around the records: encoding, declaration, root element and text between records.
  // The truncated case keeps 70 bytes after the header: 7 for the array tag, 49 for the first
  // record and 14 of the second, so it ends inside the key, after "req".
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
    // Between two good records, a bad one is met only after an earlier record has been read.
    // Converted() would show that record if it had already been written, and a good one must leave
    // the reader in place for the next.
    cases.emplace_back("after others: " + r, list(record + "\n" + r + "\n" + record));
  }
  // Nesting at the readers' limit and past it, in the parameters.
  for (int depth : {509, 510, 511, 600}) {
    // The loop wraps the empty array depth times; with the list, the record and the parameters it
    // lies inside depth + 3 containers, 512 for depth 509.
    std::string nested = "<array/>";
    for (int i = 0; i < depth; ++i) nested = "<array>" + nested + "</array>";
    cases.emplace_back("depth " + std::to_string(depth),
                       list("<dict><key>parameters</key><dict><key>a</key>" + nested + "</dict></dict>"));
  }
  // A long list as written, and as read back.
  std::vector<Request> many;
  // Data lengths run from 0 to 4 bytes, so the base64 text occurs with and without padding, and i
  // / 7.0 gives reals without a short decimal form.
  for (int i = 0; i < 300; ++i) {
    many.push_back({"request." + std::to_string(i),
                    Dict{{"text", Value::Text("tom & jerry <" + std::to_string(i) + ">\r\n\u00fcber")},
                         {"number", Value::Int64(-i)},
                         {"list", Value::FromArray({Value::Real64(i / 7.0), Value::FromData(plist::Data(i % 5, 'x'))})}}});
  }
  Stream out;
  ASSERT_TRUE(WriteFileConfiguration("-", many, out.get()).has_value());
  // Has to stay the last case added, because the final check takes it with cases.back().
  cases.emplace_back("long list", out.Content());
  for (const auto& [name, bytes] : cases) {
    EXPECT_EQ(Converted(bytes), ReadThenWrite(bytes)) << name;
  }
  // The lists that read convert.
  EXPECT_EQ(Converted(kExampleDocument), kExampleDocument + "\n");
  // A document as written converts to itself; its own final line break came from the write above.
  // The texts contain a carriage return, which XML would read as a line feed if it stood there
  // unescaped, so this also depends on the escaping.
  EXPECT_EQ(Converted(cases.back().second), cases.back().second);
}

// Compares both ways on stored fuzz inputs. Many need not be valid configurations: an equal error
// is as good as an equal document.
TEST(ConvertFileConfiguration, FuzzCorpus) {
  const char* source = std::getenv("KV_SOURCE_DIR");
  // Fails rather than skips without the variable, so a badly set up run isn't mistaken for a
  // passed one.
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
  // Guards against corpus directories that are found but nearly empty, where the loop would pass
  // without comparing much.
  EXPECT_GT(documents, 8);
}

// To a file: nothing reaches it unless the whole list is good; an existing
// file keeps its permissions, a new one is made 0600 in new directories.
TEST_F(FileConfiguration, ConvertsToFiles) {
  const std::string good = Binary(List({Record("scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}),
                                        Record("build.version", Dict{})}));
  // A list of a text and a null, neither of which is a record.
  const std::string bad = Objects({"a2 0001 0002", "51 78", "00"});
  Put("good.bplist", good);
  Put("bad.bplist", bad);
  Put("old.plist", "old");
  ASSERT_EQ(::chmod(Path("old.plist").c_str(), 0640), 0);
  Stream in, out;
  auto failed = ConvertFileConfiguration(Path("bad.bplist"), Path("old.plist"), in.get(), out.get());
  ASSERT_FALSE(failed.has_value());
  // The failed conversion must leave the old content, and this has to be checked before the next
  // call replaces it.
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
  // One check covers all the conversions above, as they share the stream and each had a file as
  // its target.
  EXPECT_EQ(out.Content(), "");
  auto missing = ConvertFileConfiguration(Path("missing.bplist"), Path("x.plist"), in.get(), out.get());
  ASSERT_FALSE(missing.has_value());
  // A read error comes through without the "file configuration" prefix, the same as from
  // ReadFileConfiguration.
  EXPECT_EQ(missing.error().message(), "open " + Path("missing.bplist") + ": No such file or directory");
  EXPECT_FALSE(fs::exists(Path("x.plist")));
}

// Both writers to a path replace the file whole: a symbolic link stays and
// its target gets the document; nothing else is left in the folder.
TEST_F(FileConfiguration, ReplacesTheFileThroughALink) {
  // Encodes the same two requests as kExample, so the result can be compared with
  // kExampleDocument.
  const std::string good = Binary(List({Record("scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}),
                                        Record("build.version", Dict{})}));
  Put("good.bplist", good);
  Put("target.plist", "old");
  ASSERT_EQ(::chmod(Path("target.plist").c_str(), 0640), 0);
  // The link's target is relative and so is resolved from the link's own folder, not from the
  // working directory.
  fs::create_symlink("target.plist", Path("link.plist"));
  Stream in, out;
  // The two writers give different documents through the same link, so each check on the target
  // proves its own write.
  ASSERT_TRUE(WriteFileConfiguration(Path("link.plist"), {}, out.get()).has_value());
  EXPECT_EQ(Slurp(Path("target.plist")), kEmptyDocument);
  ASSERT_TRUE(ConvertFileConfiguration(Path("good.bplist"), Path("link.plist"), in.get(), out.get()).has_value());
  EXPECT_EQ(Slurp(Path("target.plist")), kExampleDocument);
  // Renaming a new file onto the link's path would have replaced the link with a regular file and
  // left the target old.
  EXPECT_TRUE(fs::is_symlink(Path("link.plist")));
  EXPECT_EQ(Mode(Path("target.plist")), 0640);
  // The exact set of names shows that the temporary files made beside the target are gone after
  // both writes.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"good.bplist", "link.plist", "target.plist"}));
}

}  // namespace
}  // namespace kv::kvctl
