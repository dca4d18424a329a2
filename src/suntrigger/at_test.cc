/*
 * Checks the text forms of At in both directions: each event is written and read back, aliases are
 * read into their canonical event, and unknown texts or numbers must fail, a failed read leaving
 * the old value.
 */
#include "suntrigger/at.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace kv::suntrigger {
namespace {

TEST(At, TextFormsOfEveryEvent) {
  // Indexed by the numeric value, so the order here also fixes the number behind each event:
  // names[3] is "sunrise" because kSunrise is 3.
  const char* names[] = {"astronomical dawn", "nautical dawn", "dawn",          "sunrise",
                         "sunset",            "dusk",          "nautical dusk", "astronomical dusk"};
  for (int v = 0; v < 8; ++v) {
    At at(v);
    EXPECT_EQ(at.String(), names[v]);
    EXPECT_EQ(at.MarshalText(), names[v]);
    At back(At::kSunset);
    ASSERT_TRUE(back.SetString(at.String()).has_value());
    EXPECT_EQ(back, at);
  }
  EXPECT_EQ(At().value(), 0);
}

TEST(At, SetStringAcceptsTheAliases) {
  struct Case {
    const char* text;
    At want;
    const char* canonical;
  } cases[] = {
      {"night end", At::kAstronomicalDawn, "astronomical dawn"},
      {"sunrise limit", At::kSunrise, "sunrise"},
      {"sunset limit", At::kSunset, "sunset"},
      {"night begin", At::kAstronomicalDusk, "astronomical dusk"},
      {"nautical dusk", At::kNauticalDusk, "nautical dusk"},
  };
  for (const auto& c : cases) {
    // Dusk is none of the expected results, so a match shows that SetString stored the value.
    At at(At::kDusk);
    ASSERT_TRUE(at.SetString(c.text).has_value()) << c.text;
    EXPECT_EQ(at, c.want) << c.text;
    EXPECT_EQ(at.String(), c.canonical);

    At via_bytes;
    ASSERT_TRUE(via_bytes.UnmarshalText(c.text).has_value());
    EXPECT_EQ(via_bytes, c.want);
  }
}

TEST(At, UnknownTextsFailAndLeaveTheValue) {
  using namespace std::string_view_literals;
  // The sv suffix keeps a literal's full length: "dusk\0"sv has five characters and must be
  // refused, while a plain C string would end at the zero byte and read as "dusk".
  for (std::string_view text : {""sv, "Sunrise"sv, "sunrise "sv, " sunrise"sv, "civil dawn"sv, "Dusk"sv, "SUNSET"sv,
                                "sunrise\n"sv, "night"sv, "dusk\0"sv}) {
    At at(At::kNauticalDawn);
    auto r = at.SetString(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().message(), "[At] unknown string value:" + std::string(text));
    EXPECT_EQ(at, At::kNauticalDawn);

    r = at.UnmarshalText(text);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "[At] unknown string value:" + std::string(text));
    EXPECT_EQ(at, At::kNauticalDawn);
  }
}

TEST(At, ValuesWithoutMeaningHaveNoTextForm) {
  for (int v : {-1, 8, 1000}) {
    try {
      (void)At(v).String();
      // Reached only when String() returns instead of throwing.
      ADD_FAILURE() << v << " has a text form";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "unimplemented String() case for At");
    }
    EXPECT_THROW((void)At(v).MarshalText(), std::logic_error);
  }
}

}  // namespace
}  // namespace kv::suntrigger
