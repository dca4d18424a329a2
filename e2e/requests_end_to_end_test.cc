// The request list built from the command line or a file and written,
// read and applied as a file configuration, through the kvctl binary.
#include <gtest/gtest.h>

#include <filesystem>

#include "plist/binary_writer.h"
#include "testing/file_configuration_fixture.h"
#include "testing/http_server.h"
#include "testing/process.h"

namespace kv::kvctl {
namespace {

namespace fs = std::filesystem;
using kv::testing::ClearProxyEnvironment;
using kv::testing::FileTest;
using kv::testing::HTTPReply;
using kv::testing::HTTPRequest;
using kv::testing::HTTPServer;
using kv::testing::kExampleDocument;
using kv::testing::kHeader;
using kv::testing::ProcessResult;
using kv::testing::RunProcess;
using plist::Value;

// Run and the shell command in WritesFilesWithOwnerOnlyPermissions both start this program; the
// build supplies its path as a macro.
const std::string kBinary = KVCTL_BINARY;

// The message of the one log line in err ("YYYY/MM/DD hh:mm:ss message\n").
std::string LogMessage(const std::string& err) {
  // Ten characters of date, a space, eight of time and a space make 20, so the fixed separators
  // checked below sit at indexes 4, 10 and 19.
  constexpr std::size_t kPrefix = 20;  // "2024/03/01 09:30:00 "
  // The size test must stay first: it short-circuits, so back() never sees an empty string and
  // index 19 is in range. The shortest text accepted is 21 characters, a prefix and a newline,
  // which gives an empty message.
  if (err.size() < kPrefix + 1 || err.back() != '\n' || err[4] != '/' || err[10] != ' ' || err[19] != ' ') {
    // Returning the text instead of failing here lets the caller's comparison show what was
    // printed.
    return "(not a log line: " + err + ")";
  }
  // For "2024/03/01 09:30:00 hello\n", 26 characters, this takes 26 - 20 - 1 = 5 from index 20:
  // "hello". Only the last newline is dropped, so a second log line would stay in the result and
  // break an exact comparison.
  return err.substr(kPrefix, err.size() - kPrefix - 1);
}

class EndToEnd : public FileTest {
 protected:
  void SetUp() override { ClearProxyEnvironment(); }

  // Takes args by value because it puts the program in front; the caller's list stays as it was
  // and can be run again.
  ProcessResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), kBinary);
    return RunProcess(args, input, {"TZ=UTC"});
  }
};

TEST_F(EndToEnd, WritesTheDocument) {
  for (const char* option : {"-to-file-configuration", "-file-configuration", "--to-file-configuration"}) {
    auto r = Run({option, "-", "scheduler.setenabled", "enabled:boolean=true", "build.version"});
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    // Standard output gets one newline after the document; a file does not, as
    // WritesFilesWithOwnerOnlyPermissions compares the bare document.
    EXPECT_EQ(r.out, kExampleDocument + "\n") << option;
    EXPECT_EQ(r.err, "");
  }
  // The value may also be joined with "=", and no request at all gives an empty array, not an
  // error.
  auto empty = Run({"-to-file-configuration=-"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, kHeader + "\t<array>\n\t</array>\n</plist>\n");
  // The last of the two forms wins.
  auto both = Run({"-file-configuration", Path("a.plist"), "-to-file-configuration", Path("b.plist"), "x"});
  EXPECT_EQ(both.status, 0) << both.err;
  // The losing path must not even be created, so a plain check for its absence is enough.
  EXPECT_FALSE(fs::exists(Path("a.plist")));
  EXPECT_TRUE(fs::exists(Path("b.plist")));
}

TEST_F(EndToEnd, WritesFilesWithOwnerOnlyPermissions) {
  const std::string path = Path("a/b/c.plist");
  // The shell sets a known umask, then exec replaces it with kvctl, so the status is kvctl's own.
  // The word after the script becomes $0 and the rest "$@". Under umask 022 default modes would
  // come out as 0755 and 0644, so the 0700 and 0600 expected below must be asked for by kvctl.
  auto r = RunProcess({"/bin/sh", "-c", "umask 022; exec \"$0\" \"$@\"", kBinary, "-to-file-configuration", path,
                       "scheduler.setenabled", "enabled:boolean=true", "build.version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Slurp(path), kExampleDocument);
  EXPECT_EQ(Mode(Path("a")), 0700);
  EXPECT_EQ(Mode(Path("a/b")), 0700);
  EXPECT_EQ(Mode(path), 0600);
}

TEST_F(EndToEnd, ReencodesOtherFormsAsXML) {
  // The same two requests as the command line in WritesTheDocument, so both files below must give
  // the same document.
  const Value records = Value::FromArray({
      Value::FromDict({{"request", Value::Text("scheduler.setenabled")},
                       {"parameters", Value::FromDict({{"enabled", Value::Bool(true)}})}}),
      Value::FromDict({{"request", Value::Text("build.version")}}),
  });
  auto binary = plist::EncodeBinary(records);
  ASSERT_TRUE(binary.has_value());
  Put("x.bplist", *binary);
  // In the text form, <*BY> is the boolean true; a bare YES would be a string.
  Put("x.txt", "(\n  { request = scheduler.setenabled; parameters = { enabled = <*BY>; }; },\n"
               "  { request = build.version; }\n)\n");
  for (const char* name : {"x.bplist", "x.txt"}) {
    auto r = Run({"-from-file-configuration", Path(name), "-to-file-configuration", "-"});
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, kExampleDocument + "\n") << name;
  }
  // Standard input; the arguments after the options are not looked at.
  auto r = Run({"-from-file-configuration", "-", "-to-file-configuration", "-", "p=1", "x", "n:integer=abc"},
               *binary);
  // "p=1" before a request and "n:integer=abc" are both errors in StopsWithTheMessage, so success
  // here shows that they were not parsed.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kExampleDocument + "\n");
}

TEST_F(EndToEnd, StopsWithTheMessage) {
  // Shared by the two cases whose source is taken for a link without a scheme. Upper-case
  // "(RAW:x)" is one of them, whereas "(raw:1e21)" in ReadsParameterSources yields its own text.
  const std::string kNeedsScheme =
      "a link needs a scheme: file:///absolute/path for a file, http:// or https:// for the web";
  Put("dict.plist", kHeader + "<dict><key>request</key><string>x</string></dict></plist>");
  // The case that names linux ties the table to that platform. The empty list given to
  // -as-file-configuration is reported there too, so that check comes before the platform's.
  struct {
    std::vector<std::string> args;
    std::string want;  // the log line's message; a prefix when it ends in "..."
  } cases[] = {
      {{"-to-file-configuration", "-", "p=1", "build.version"},
       "invalid arguments: illegal parameter without request: p=1"},
      {{"-to-file-configuration", "-", "x", "p=1", "p=2"}, "invalid arguments: illegal duplicate parameter: p=2"},
      {{"-to-file-configuration", "-", "x", "n:integer=abc"},
       "invalid arguments: invalid coercion: unable to cast \"abc\" of type string to int"},
      {{"-to-file-configuration", "-", "x", "n:number=1"},
       "invalid arguments: invalid coercion: unsupported coercion number"},
      {{"-to-file-configuration", "-", "x", "v=(RAW:x)"},
       "invalid arguments: invalid parameter: get \"x\": unsupported protocol scheme \"\"; " + kNeedsScheme},
      {{"-to-file-configuration", "-", "x", "v=(json:null)"},
       "invalid arguments: invalid parameter: get \"null\": unsupported protocol scheme \"\"; " + kNeedsScheme},
      {{"-from-file-configuration", Path("missing.plist"), "-to-file-configuration", "-"},
       "open " + Path("missing.plist") + ": No such file or directory"},
      {{"-as-file-configuration"}, "at least one request is required"},
      {{"-as-file-configuration", "build.version"}, "macOS (darwin) is required: linux"},
      {{"-from-file-configuration", Path("dict.plist"), "-as-file-configuration"}, "..."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> verbose = c.args;
    // In front, since at the end it would stand among the requests and parameters.
    verbose.insert(verbose.begin(), "-verbose");
    auto r = Run(verbose);
    EXPECT_EQ(r.status, 1) << c.want;
    EXPECT_EQ(r.out, "") << c.want;
    // Exactly "..." leaves the message unchecked; the status and the empty output are still
    // compared.
    if (c.want != "...") {
      EXPECT_EQ(LogMessage(r.err), c.want);
    }
    // Without -verbose the same stop prints nothing.
    auto quiet = Run(c.args);
    EXPECT_EQ(quiet.status, 1) << c.want;
    EXPECT_EQ(quiet.out + quiet.err, "") << c.want;
  }
}

// A root that is not an array stops the run with the reader's own message,
// with no prefix.
TEST_F(EndToEnd, ADictionaryIsNoRequestList) {
  Put("dict.plist", kHeader + "<dict><key>request</key><string>x</string></dict></plist>");
  auto r = Run({"-verbose", "-from-file-configuration", Path("dict.plist"), "-to-file-configuration", "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Matched by words, so the wording may change; the file name dict.plist does not itself contain
  // "dictionary".
  const std::string message = LogMessage(r.err);
  EXPECT_NE(message.find("dictionary"), std::string::npos) << message;
  EXPECT_EQ(message.find("file configuration"), std::string::npos) << message;
  EXPECT_EQ(message.find("invalid"), std::string::npos) << message;
}

// Parameters read from a file and from the web end up in the document.
TEST_F(EndToEnd, ReadsParameterSources) {
  // Answers any path with an integer, which the date coercion reads as Unix seconds: 1709285400 is
  // 2024-03-01T09:30:00Z.
  HTTPServer server([](const HTTPRequest&) {
    return HTTPReply{200, "OK", {}, "<plist version=\"1.0\"><integer>1709285400</integer></plist>"};
  });
  Put("n.json", "[1.5, \"x\"]");
  // Given as when, list, s but written as list, s, when: the document orders its keys. The raw
  // value stays the text "1e21" and is not reformatted as a number.
  auto r = Run({"-to-file-configuration", "-", "x", "when:date=(plist:" + server.URL("/when.plist") + ")",
                "list=(json:file://" + Path("n.json") + ")", "s:string=(raw:1e21)"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kHeader +
                       "\t<array>\n"
                       "\t\t<dict>\n"
                       "\t\t\t<key>parameters</key>\n"
                       "\t\t\t<dict>\n"
                       "\t\t\t\t<key>list</key>\n"
                       "\t\t\t\t<array>\n"
                       "\t\t\t\t\t<real>1.5</real>\n"
                       "\t\t\t\t\t<string>x</string>\n"
                       "\t\t\t\t</array>\n"
                       "\t\t\t\t<key>s</key>\n"
                       "\t\t\t\t<string>1e21</string>\n"
                       "\t\t\t\t<key>when</key>\n"
                       "\t\t\t\t<date>2024-03-01T09:30:00Z</date>\n"
                       "\t\t\t</dict>\n"
                       "\t\t\t<key>request</key>\n"
                       "\t\t\t<string>x</string>\n"
                       "\t\t</dict>\n"
                       "\t</array>\n"
                       "</plist>\n");
  // An assertion, because the next line indexes the list. One request also means that the web
  // source is fetched once.
  ASSERT_EQ(server.requests().size(), 1u);
  const HTTPRequest request = server.requests()[0];
  // Whole lists are compared, so a header sent twice fails too. The version here has to change
  // along with the one kvctl sends.
  EXPECT_EQ(request.Header("user-agent"), std::vector<std::string>{"kelvane.kvctl/5.10.0"});
  EXPECT_EQ(request.Header("accept"), std::vector<std::string>{"application/xml, application/x-plist"});
}

}  // namespace
}  // namespace kv::kvctl
