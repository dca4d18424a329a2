/*
 * Exercises the option parser from both sides: command lines it accepts, with the values and
 * leftovers they produce, and command lines it rejects, with the exact error text. The FlagSet in
 * a Fixture writes straight into the fixture's own fields, so a parse is judged by those fields
 * together with the arguments Parse returns. The usage listing is compared as one whole string.
 */
#include "flags/flags.h"

#include <gtest/gtest.h>

namespace kv::flags {
namespace {

struct Fixture {
  // The set is bound to the addresses of these fields, so they must outlive it. A value present at
  // declaration acts as the default: without -format, "plist" stays.
  bool verbose = false, help = false;
  std::string url, format = "plist";
  FlagSet set;
  Fixture() {
    set.Bool("verbose", &verbose, "Verbose.");
    set.Bool("help", &help, "Help.");
    // Shares its target with -help, so the last spelling given wins: "-help -h=0" ends as false.
    set.Bool("h", &help, "Help. (shorthand)");
    set.String("url", &url, "URL.");
    set.String("u", &url, "URL. (shorthand)");
    set.String("format", &format, "Format.");
  }
};

using Args = std::vector<std::string>;

TEST(FlagSet, ParsesForms) {
  struct {
    Args args;
    bool verbose, help;
    std::string url, format;
    // Parsing ends at the first argument that is no option. A "--" ends it too and is dropped, but
    // only once: "-verbose -- --" leaves one "--". A lone "-" is kept.
    Args rest;
  } cases[] = {
      {{}, false, false, "", "plist", {}},
      {{"-verbose"}, true, false, "", "plist", {}},
      {{"--verbose=false"}, false, false, "", "plist", {}},
      {{"-verbose=T", "-verbose=0"}, false, false, "", "plist", {}},
      {{"-format=json", "a"}, false, false, "", "json", {"a"}},
      {{"-format", "json", "a"}, false, false, "", "json", {"a"}},
      {{"--format", "-x"}, false, false, "", "-x", {}},
      {{"-format="}, false, false, "", "", {}},
      {{"-url=kv://h:1=2"}, false, false, "kv://h:1=2", "plist", {}},
      {{"-u", "a", "-url", "b"}, false, false, "b", "plist", {}},
      {{"-url", "a", "-u", "b"}, false, false, "b", "plist", {}},
      {{"-h=false"}, false, false, "", "plist", {}},
      {{"-help", "-h=0"}, false, false, "", "plist", {}},
      {{"-verbose", "x", "-format", "json"}, true, false, "", "plist", {"x", "-format", "json"}},
      {{"-", "-verbose"}, false, false, "", "plist", {"-", "-verbose"}},
      {{"--", "-verbose"}, false, false, "", "plist", {"-verbose"}},
      {{"-verbose", "--", "--"}, true, false, "", "plist", {"--"}},
      {{"build.version", "-verbose"}, false, false, "", "plist", {"build.version", "-verbose"}},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, since Parse leaves its values in the fields.
    Fixture f;
    auto rest = f.set.Parse(c.args);
    // Leaves the test on failure, so that *rest below is not read without a value.
    ASSERT_TRUE(rest.has_value()) << rest.error().message();
    EXPECT_EQ(f.verbose, c.verbose);
    EXPECT_EQ(f.help, c.help);
    EXPECT_EQ(f.url, c.url);
    EXPECT_EQ(f.format, c.format);
    EXPECT_EQ(*rest, c.rest);
  }
}

TEST(FlagSet, Errors) {
  struct {
    Args args;
    // An option is named with one dash however it was typed, so "--x=1" reports -x; a syntax error
    // quotes the whole argument.
    std::string error;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--x=1"}, "flag provided but not defined: -x"},
      {{"-url"}, "flag needs an argument: -url"},
      {{"-verbose", "--format"}, "flag needs an argument: -format"},
      {{"-verbose=maybe"}, "invalid boolean value \"maybe\" for -verbose: parse error"},
      {{"-verbose="}, "invalid boolean value \"\" for -verbose: parse error"},
      {{"---verbose"}, "bad flag syntax: ---verbose"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto rest = f.set.Parse(c.args);
    ASSERT_FALSE(rest.has_value()) << c.error;
    EXPECT_EQ(rest.error().message(), c.error);
  }
}

TEST(FlagSet, UsageListsOptionsInByteOrder) {
  Fixture f;
  // Only the one-letter boolean keeps its text on the same line; -u takes a value and breaks the
  // line like the long names. A default is shown for -format alone, the one string that starts
  // non-empty.
  EXPECT_EQ(f.set.Usage("./prog"),
            "Usage of ./prog:\n"
            "  -format string\n    \tFormat. (default \"plist\")\n"
            "  -h\tHelp. (shorthand)\n"
            "  -help\n    \tHelp.\n"
            "  -u string\n    \tURL. (shorthand)\n"
            "  -url string\n    \tURL.\n"
            "  -verbose\n    \tVerbose.\n");
}

}  // namespace
}  // namespace kv::flags
