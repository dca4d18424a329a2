/*
 * Checks date reading from text to formatted result, under a substituted local zone so that
 * outcomes don't depend on the machine. One table ties each text to the first layout that accepts
 * it, a second covers the layouts that earlier ones hide, and a list holds texts that must be
 * refused. The last test changes the local zone to show which results depend on it.
 */
#include "parameter/date_layouts.h"

#include <gtest/gtest.h>

#include "testing/fake_local_zone.h"

namespace kv::parameter {
namespace {

using kv::testing::FakeLocalZone;
using kv::testing::ScopedLocalZone;
using plist::FormatDateText;

// The local zone is New York's.
class DateLayouts : public ::testing::Test {
 protected:
  // Declared before zone_, which is constructed from it; members are initialised in declaration
  // order, so swapping the two would hand over an unconstructed zone.
  const FakeLocalZone eastern_ = kv::testing::EasternZone();
  // ParseDateText takes no zone argument and asks plist::LocalZone::Current(), so the zone has to
  // be put in place around each test.
  ScopedLocalZone zone_{eastern_};
};

// Each text is read by the layout named, and by none before it; the result
// is shown in its text form, which carries the offset and the zone's name.
TEST_F(DateLayouts, FirstLayoutThatReadsTheWholeTextWins) {
  // The zone decides the less obvious results. EST is not in force in New York in July, but is
  // found in other months with -0500, so 09:30 EST is 14:30 UTC and shows as 10:30 EDT. PST and
  // CET are not New York's, so they keep their name with a zero offset. Where a numeric offset has
  // no name and is not the local one, the offset is printed again in the name's place.
  struct {
    const char* text;
    int layout;
    const char* want;
  } cases[] = {
      {"2024-03-01T09:30:00Z", 1, "2024-03-01 09:30:00 +0000 UTC"},
      {"2024-03-01T09:30:00.5+01:00", 1, "2024-03-01 09:30:00.5 +0100 +0100"},
      {"2024-03-01T9:30:00-05:00", 1, "2024-03-01 09:30:00 -0500 EST"},  // the local zone's offset then
      {"2024-07-01T09:30:00-05:00", 1, "2024-07-01 09:30:00 -0500 -0500"},  // not the local offset in July
      {"2024-03-01T09:30:00", 2, "2024-03-01 09:30:00 +0000 UTC"},
      {"2024-03-01T09:30:00,123456789999", 2, "2024-03-01 09:30:00.123456789 +0000 UTC"},
      {"Fri, 01 Mar 2024 09:30:00 +0100", 3, "2024-03-01 09:30:00 +0100 +0100"},
      {"fRI, 01 mAR 2024 09:30:00 +0100", 3, "2024-03-01 09:30:00 +0100 +0100"},
      {"Mon, 01 Mar 2024 09:30:00 +0100", 3, "2024-03-01 09:30:00 +0100 +0100"},  // weekday not checked
      {"Fri, 01 Mar 2024 09:30:00 UTC", 4, "2024-03-01 09:30:00 +0000 UTC"},
      {"Fri, 01 Mar 2024 09:30:00 EST", 4, "2024-03-01 09:30:00 -0500 EST"},
      {"Mon, 01 Jul 2024 09:30:00 EST", 4, "2024-07-01 10:30:00 -0400 EDT"},
      {"Mon, 01 Jul 2024 09:30:00 EDT", 4, "2024-07-01 09:30:00 -0400 EDT"},
      {"Fri, 01 Mar 2024 09:30:00 CET", 4, "2024-03-01 09:30:00 +0000 CET"},
      {"Fri, 01 Mar 2024 09:30:00 AEST", 4, "2024-03-01 09:30:00 +0000 AEST"},
      {"Fri, 01 Mar 2024 09:30:00 GMT", 4, "2024-03-01 09:30:00 +0000 GMT"},
      {"Fri, 01 Mar 2024 09:30:00 GMT+2", 4, "2024-03-01 09:30:00 +0200 GMT+2"},
      {"Fri, 01 Mar 2024 09:30:00 -03", 4, "2024-03-01 09:30:00 -0300 -03"},
      {"01 Mar 24 09:30 +0100", 5, "2024-03-01 09:30:00 +0100 +0100"},
      {"01 Mar 69 09:30 -0000", 5, "1969-03-01 09:30:00 +0000 +0000"},
      {"01 Mar 68 09:30 UTC", 6, "2068-03-01 09:30:00 +0000 UTC"},
      {"01 Mar 24 09:30 PST", 6, "2024-03-01 09:30:00 +0000 PST"},
      {"Friday, 01-Mar-24 09:30:00 UTC", 7, "2024-03-01 09:30:00 +0000 UTC"},
      {"SUNDAY, 01-Mar-99 09:30:00.75 EST", 7, "1999-03-01 09:30:00.75 -0500 EST"},
      {"Fri Mar  1 09:30:00 2024", 8, "2024-03-01 09:30:00 +0000 UTC"},
      {"Fri Mar 1 09:30:00 2024", 8, "2024-03-01 09:30:00 +0000 UTC"},
      {"Fri Mar 01 09:30:00 2024", 8, "2024-03-01 09:30:00 +0000 UTC"},
      {"Fri Mar 11 09:30:00.5 2024", 8, "2024-03-11 09:30:00.5 +0000 UTC"},
      {"Fri Mar  1 09:30:00 EST 2024", 9, "2024-03-01 09:30:00 -0500 EST"},
      {"Fri Mar 01 09:30:00 +0100 2024", 10, "2024-03-01 09:30:00 +0100 +0100"},
      {"2024-03-01 09:30:00 +0000 UTC", 11, "2024-03-01 09:30:00 +0000 UTC"},
      {"2024-03-01 09:30:00.25 +0100 CET", 11, "2024-03-01 09:30:00.25 +0100 CET"},
      {"2024-03-01 04:30:00 -0500 EST", 11, "2024-03-01 04:30:00 -0500 EST"},
      {"2024-03-01", 12, "2024-03-01 00:00:00 +0000 UTC"},
      {"2024-02-29", 12, "2024-02-29 00:00:00 +0000 UTC"},
      {"01 Mar 2024", 13, "2024-03-01 00:00:00 +0000 UTC"},
      {"2024-03-01T09:30:00+0100", 14, "2024-03-01 09:30:00 +0100 +0100"},
      {"2024-03-01 09:30:00 +01:00", 15, "2024-03-01 09:30:00 +0100 +0100"},
      {"2024-03-01 09:30:00 +0100", 16, "2024-03-01 09:30:00 +0100 +0100"},
      {"2024-03-01 09:30:00Z", 17, "2024-03-01 09:30:00 +0000 UTC"},
      {"2024-03-01 09:30:00-01:30", 17, "2024-03-01 09:30:00 -0130 -0130"},
      {"2024-03-01 09:30:00+0100", 18, "2024-03-01 09:30:00 +0100 +0100"},
      {"2024-03-01 09:30:00", 19, "2024-03-01 09:30:00 +0000 UTC"},
      {"2024-03-01 9:30:00.000001", 19, "2024-03-01 09:30:00.000001 +0000 UTC"},
      {"9:30PM", 20, "0000-01-01 21:30:00 +0000 UTC"},
      {"09:30AM", 20, "0000-01-01 09:30:00 +0000 UTC"},
      {"12:00AM", 20, "0000-01-01 00:00:00 +0000 UTC"},
      {"12:15PM", 20, "0000-01-01 12:15:00 +0000 UTC"},
      {"0:30PM", 20, "0000-01-01 12:30:00 +0000 UTC"},
      {"Mar  1 09:30:00", 21, "0000-03-01 09:30:00 +0000 UTC"},
      {"mar 1 09:30:00.123", 21, "0000-03-01 09:30:00.123 +0000 UTC"},
      {"Feb 29 23:59:59", 21, "0000-02-29 23:59:59 +0000 UTC"},  // year 0 is a leap year
  };
  for (const auto& c : cases) {
    auto got = ParseDateText(c.text);
    // Stops the test before *got is used without a value, and names the text that failed.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().message();
    EXPECT_EQ(FormatDateText(*got), c.want) << c.text;
    // Every earlier layout must refuse the text, which makes c.layout the first to accept it.
    // Moving a layout in the table or loosening an earlier one shows up here; for layout 1 the
    // loop is empty.
    for (int n = 1; n < c.layout; ++n) EXPECT_FALSE(ParseDateLayout(n, c.text).has_value()) << c.text << " #" << n;
    auto own = ParseDateLayout(c.layout, c.text);
    ASSERT_TRUE(own.has_value()) << c.text << " #" << c.layout;
    // Compares the dates themselves, so the single layout and the full search must agree beyond
    // the printed text.
    EXPECT_EQ(*own, *got) << c.text;
  }
}

// Layouts 22 to 24 want an exact number of fraction digits. Layout 21 reads
// the same texts first, so they are checked one by one.
TEST_F(DateLayouts, FixedFractionLayouts) {
  // A short fraction such as ".12" fails in the field itself, while ".1234" is read as three
  // digits and fails because "4" is left over. Layout 24 refuses a tenth digit for the same
  // reason, although the optional fraction of other layouts swallows it. These layouts work only
  // because the optional fraction is not tried after the seconds when the layout names one itself.
  struct {
    int layout;
    const char* text;
    const char* want;  // nullptr: not read
  } cases[] = {
      {22, "Mar  1 09:30:00.123", "0000-03-01 09:30:00.123 +0000 UTC"},
      {22, "Mar 1 09:30:00,123", "0000-03-01 09:30:00.123 +0000 UTC"},
      {22, "Mar  1 09:30:00.12", nullptr},
      {22, "Mar  1 09:30:00.1234", nullptr},
      {22, "Mar  1 09:30:00", nullptr},
      {23, "Mar  1 09:30:00.123456", "0000-03-01 09:30:00.123456 +0000 UTC"},
      {23, "Mar  1 09:30:00.12345", nullptr},
      {23, "Mar  1 09:30:00.1234567", nullptr},
      {24, "Mar  1 09:30:00.123456789", "0000-03-01 09:30:00.123456789 +0000 UTC"},
      {24, "Mar  1 09:30:00.12345678", nullptr},
      {24, "Mar  1 09:30:00.1234567890", nullptr},
  };
  for (const auto& c : cases) {
    auto got = ParseDateLayout(c.layout, c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text << " #" << c.layout;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << " #" << c.layout;
      EXPECT_EQ(FormatDateText(*got), c.want) << c.text;
    }
  }
  // Layout 12 reads this text, so only the number can cause the refusal. Both numbers lie just
  // outside 1 to 24 and must be caught before they are used to index the table.
  EXPECT_FALSE(ParseDateLayout(0, "2024-03-01").has_value());
  EXPECT_FALSE(ParseDateLayout(kDateLayoutCount + 1, "2024-03-01").has_value());
}

TEST_F(DateLayouts, RejectsTextNoLayoutReads) {
  // The texts fail at different stages. "2024-02-30" is read to its end and then fails the check
  // of day against month; "2024-03-01 " leaves a space unread; "GMT+24" is read as "GMT" with
  // "+24" left; "13:30PM" breaks the 12-hour limit. A new layout must not make any of them
  // readable.
  const char* bad[] = {
      "",
      "1709285400",
      "2024-02-30",                           // day beyond the month
      "2023-02-29",                           // not a leap year
      "2024-00-10",
      "2024-13-01",
      "2024-03-00",
      "2024-03-32",
      "2024-3-01",
      "24-03-01",
      " 2024-03-01",
      "2024-03-01 ",
      "2024-03-01T24:00:00Z",
      "2024-03-01T09:60:00Z",
      "2024-03-01T09:30:60Z",
      "2024-03-01T09:30:00+01",
      "2024-03-01T09:30:00+25:00",
      "2024-03-01T09:30:00 +01:00",
      "2024-03-01T09:30:00.Z",
      "2024-03-01T09:30:00z",
      "Foo, 01 Mar 2024 09:30:00 +0100",  // not a weekday
      "Fri, 01 Mat 2024 09:30:00 +0100",
      "Fri, 01 Mar 2024 09:30:00 est",    // abbreviations are capitals
      "Fri, 01 Mar 2024 09:30:00 ABCDE",  // five capitals must end in T
      "Fri, 01 Mar 2024 09:30:00 ABCDEFT",
      "Fri, 01 Mar 2024 09:30:00 GMT+24",
      "Fri Mar   1 09:30:00 2024",  // one padding space only
      "13:30PM",
      "9:30pm",
      "9:30",
      "9:3PM",
      "Mar 32 09:30:00",
      "Feb 30 09:30:00",
      "Mar  1 09:30",
      "2024-03-01 09:30:00 +0100 cet",
      "2024-03-01 09:30:00 +01:00 CET",
  };
  for (const char* text : bad) {
    auto got = ParseDateText(text);
    // The streamed text is evaluated only when the assertion fails, which is when got holds a date
    // that can be formatted.
    ASSERT_FALSE(got.has_value()) << text << " read as " << FormatDateText(*got);
    // The message has to quote the whole input unchanged, not the part left where some layout gave
    // up.
    EXPECT_EQ(got.error().message(), std::string("unable to parse date: ") + text);
  }
}

// The local zone's abbreviations follow whatever the local zone is.
TEST(DateLayoutsZones, AbbreviationsFollowTheLocalZone) {
  {
    // This test does without the New York fixture, and its suite has another name because
    // GoogleTest does not allow TEST and TEST_F in one suite. Each block sets its own zone, whose
    // scope ends before the next begins.
    const FakeLocalZone berlin = kv::testing::CentralEuropeanZone();
    ScopedLocalZone zone(berlin);
    // The same text gives +0000 under New York, where CET is unknown; here it is the local winter
    // name and brings its offset of one hour.
    auto d = ParseDateText("Fri, 01 Mar 2024 09:30:00 CET");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(FormatDateText(*d), "2024-03-01 09:30:00 +0100 CET");
    // The reverse case: EST means nothing to this zone, so the clock reading is kept as UTC under
    // that name.
    d = ParseDateText("Fri, 01 Mar 2024 09:30:00 EST");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(FormatDateText(*d), "2024-03-01 09:30:00 +0000 EST");
    // With both an offset and a name, the offset alone fixes the instant; the name only helps
    // decide which zone the date is shown in.
    d = ParseDateText("2024-07-01 09:30:00 +0200 CEST");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(FormatDateText(*d), "2024-07-01 09:30:00 +0200 CEST");
  }
  {
    const FakeLocalZone utc = kv::testing::UTCZone();
    ScopedLocalZone zone(utc);
    auto d = ParseDateText("2024-03-01T10:30:00+01:00");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(FormatDateText(*d), "2024-03-01 10:30:00 +0100 +0100");
    // 10:30 at +01:00 is 09:30 UTC, so the stored seconds are the clock reading less 3600. This
    // checks the instant itself, which the formatted text shows only indirectly.
    EXPECT_EQ(d->seconds, 1709285400);
  }
}

}  // namespace
}  // namespace kv::parameter
