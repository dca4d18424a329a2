#include "kvctl/file_configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "base/file.h"
#include "plist/binary_writer.h"
#include "plist/decode.h"
#include "testing/file_configuration_fixture.h"
#include "testing/temp_stream.h"

namespace kv::kvctl {
namespace {

namespace fs = std::filesystem;
using kv::testing::kExampleDocument;
using kv::testing::kHeader;
using api::Request;
using plist::Dict;
using plist::Value;

// scheduler.setenabled enabled:boolean=true build.version
const std::vector<Request> kExample = {{"scheduler.setenabled", Dict{{"enabled", Value::Bool(true)}}},
                                       {"build.version", Dict{}}};
using kv::testing::kEmptyDocument;

using Stream = kv::testing::TempStream;

using FileConfiguration = kv::testing::UmaskFileTest;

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

// As root, another user's link in a sticky folder others may write is not
// followed to a root-only file, whatever the kernel's setting: the run
// stops, and the file and the link stay as they were.
TEST_F(FileConfiguration, RefusesAnotherUsersLinkInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
  Put("root-only.plist", "kept");
  ASSERT_EQ(::chmod(Path("root-only.plist").c_str(), 0600), 0);
  fs::create_directories(Path("shared"));
  ASSERT_EQ(::chmod(Path("shared").c_str(), 01777), 0);
  const std::string link = Path("shared/c.plist");
  fs::create_symlink(Path("root-only.plist"), link);
  ASSERT_EQ(::lchown(link.c_str(), 4321, 4321), 0);
  Stream out;
  auto written = WriteFileConfiguration(link, kExample, out.get());
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "file configuration: open " + link + ": symbolic link " + link +
                                           " not followed: it belongs to user 4321 in a sticky folder others "
                                           "may write, where only a link of this user (0) or of the folder's "
                                           "owner (0) is followed");
  EXPECT_EQ(ReadFile(Path("root-only.plist")).value_or("?"), "kept");
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(std::distance(fs::directory_iterator(Path("shared")), fs::directory_iterator()), 1);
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

}  // namespace
}  // namespace kv::kvctl
