/*
 * Checks that reading a top-level array one element at a time gives what DecodeXML gives for the
 * whole document. ReadsAsTheWhole carries the comparison: it opens a document, decodes it both
 * ways and matches the outcomes, while its return value tells only whether the document opened.
 * The table of documents and the budget test both run through it. The layout test looks
 * underneath, at the byte ranges the scan records and the skeleton that is left without them.
 */
#include "plist/xml_array_elements.h"

#include <gtest/gtest.h>

#include <string>

#include "plist/xml_reader.h"
#include "testing/xml_plist.h"

namespace kv::plist {
namespace {

using testing::kHeader;
using testing::WrapPlist;

// The document's array read element by element, in order with one budget.
Result<Value> ReadElements(const XMLArrayElements& list) {
  // Each Element call spends from this one budget, so costs add up over the list; a fresh budget
  // per element would let a long list pass a limit that the whole document exceeds.
  Budget budget = list.NewBudget();
  Array array;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto element = list.Element(i, &budget);
    if (!element) return Fail(element.error());
    array.push_back(std::move(*element));
  }
  return Value::FromArray(std::move(array));
}

// When the document opens, its elements read as DecodeXML reads the whole,
// or fail where it fails. True when it opens.
bool ReadsAsTheWhole(const std::string& doc, const DecodeLimits& limits = {}) {
  const auto list = XMLArrayElements::Open(doc, limits);
  // A refused document is not compared at all, so a row expecting false says nothing about whether
  // DecodeXML accepts it.
  if (!list) return false;
  const Result<Value> whole = DecodeXML(doc, limits);
  const Result<Value> got = ReadElements(*list);
  // Both failing counts as agreement, and the messages are not compared. The text after << is
  // evaluated only on a mismatch, when exactly one side holds an error, so whole.error() is read
  // only when whole has failed.
  EXPECT_EQ(got.has_value(), whole.has_value()) << (got ? whole.error() : got.error()).message() << "\n" << doc;
  if (got && whole) {
    EXPECT_EQ(Literal(*got), Literal(*whole)) << doc;
  }
  return true;
}

std::string List(std::string_view content) { return WrapPlist("<array>" + std::string(content) + "</array>"); }

TEST(XMLArrayElements, ReadAsTheWholeDocument) {
  const std::string record = "<dict><key>request</key><string>x</string></dict>";
  const struct {
    const char* name;
    std::string doc;
    // What ReadsAsTheWhole must return, not whether the document decodes: the record whose key has
    // no value has true here, because it opens and then has to fail in Element as it fails in
    // DecodeXML.
    bool opens;
  } cases[] = {
      // What the scan follows.
      {"empty array", List(""), true},
      {"empty-element array", WrapPlist("<array/>"), true},
      {"blank array", List("\n\t \r\n"), true},
      {"one record", List(record), true},
      {"records on lines", List("\n\t" + record + "\n\t" + record + "\n"), true},
      {"CRLF", "<?xml version=\"1.0\"?>\r\n<plist version=\"1.0\">\r\n<array>\r\n\t<dict>\r\n\t\t<key>a\r\nb</key>"
               "<string>x\ry</string>\r\n\t</dict>\r\n</array>\r\n</plist>\r\n",
       true},
      {"comments in a record", List("<dict><!-- <dict> --><key>a</key><!-- </dict> - --><string>b</string></dict>"),
       true},
      {"CDATA in a record", List("<dict><key>a</key><string><![CDATA[</dict> <x> ]] >]]></string></dict>"), true},
      {"'>' in attribute values", List("<dict a=\">\" b='/>' ><key c = \"/key>\">a</key><true/></dict>"), true},
      {"instruction in a record", List("<dict><?pi </dict> ?><key>a</key><false/></dict>"), true},
      {"references", List("<dict><key>&lt;&#x41;&#66;&amp;</key><string>&quot;&apos;&gt;&#x1F600;</string></dict>"),
       true},
      {"nested containers", List("<dict><key>p</key><dict><key>a</key><array><array/><dict/><array><dict><key>b"
                                 "</key><array><integer>1</integer></array></dict></array></array></dict></dict>"),
       true},
      {"empty-element records", List("<dict/><array/><string/><true/>"), true},
      {"records of every kind", List("<string>s</string><integer>-1</integer><real>2.5</real><date>2024-03-01T09:30:00Z"
                                     "</date><data>aGk=</data><array><key>x</key></array>"),
       true},
      {"bare array root", "<?xml version=\"1.0\"?><array>" + record + "</array>", true},
      {"misc around", "<!-- a --><?xml-stylesheet x?>\n<!DOCTYPE plist SYSTEM 'a>b' >\n<plist>\n<!-- b -->\n<?pi?>"
                      "<array>" + record + "</array><!-- c --></plist>\n<!-- d -->",
       true},
      // Failures the reader finds in an element, which the whole document fails on too.
      {"element where text belongs", List("<dict><key>a</key><string><b/></string></dict>"), true},
      {"unknown element", List("<dict/><bogus/>"), true},
      {"key without a value", List("<dict><key>a</key></dict>"), true},
      {"bad integer", List("<dict><key>a</key><integer>1x</integer></dict>"), true},
      {"end tag mismatch", List("<dict><key>a</key></dict></dict>"), false},
      {"unclosed record", List("<dict><key>a</key>"), false},
      // What the scan leaves to DecodeXML.
      {"byte-order mark", "\xEF\xBB\xBF" + List(record), false},
      {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><array>" + record + "</array></plist>", false},
      {"internal subset", "<!DOCTYPE plist [<!ENTITY e \"x\">]><plist><array>" + record + "</array></plist>", false},
      {"undefined entity", List("<dict><key>&e;</key><true/></dict>"), false},
      {"undefined entity in an attribute value", List("<dict a='&e;'/>"), false},
      {"bare '&' in a later record", List("<dict/><dict><key>a&b</key><true/></dict>"), false},
      {"references in attribute values", List("<dict a='&amp;&#65;' b=\"&lt;\"/>"), true},
      {"'&' in comments, CDATA and instructions",
       List("<dict><!-- & --><?pi & ?><key><![CDATA[&]]></key><true/></dict>"), true},
      {"NUL reference", List("<dict><key>&#0;</key><true/></dict>"), false},
      {"NUL", List(std::string("<dict><key>a\0</key><true/></dict>", 33)), false},
      {"text between records", List(record + "x" + record), false},
      {"comment between records", List(record + "<!-- <dict> -->" + record), false},
      {"instruction between records", List(record + "<?x?>" + record), false},
      {"DOCTYPE in a record", List("<dict><!DOCTYPE x></dict>"), false},
      {"'<' in an attribute value", List("<dict a='<'/>"), false},
      {"unquoted attribute value", List("<dict a=b/>"), false},
      {"dict root", WrapPlist("<dict><key>a</key><array/></dict>"), false},
      {"no declaration", "<array>" + record + "</array>", false},
      {"truncated", List(record).substr(0, kHeader.size() + 30), false},
      {"truncated after the array", List(record).substr(0, List(record).size() - 9), false},
      {"two values", WrapPlist("<array/><array/>"), false},
      {"two roots", List(record) + "<plist><array/></plist>", false},
      {"trailing junk", List(record) + "junk</plist>", false},
      {"trailing text", List(record) + "junk", true},
      {"end tag mismatch after the array", WrapPlist("<array>" + record + "</dict>"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadsAsTheWhole(c.doc), c.opens) << c.name;
  }
}

// The skeleton carries what surrounds the elements: where it fails to
// decode to an empty array, the document is not opened.
TEST(XMLArrayElements, SkeletonChecksTheRest) {
  const std::string record = "<dict><key>request</key><string>x</string></dict>";
  // Where there is a record it is well formed; what is wrong lies beside or after it, so reading
  // the elements alone would not reveal it.
  for (const std::string& doc : {WrapPlist("<array/><array/>"), List(record) + "<plist><array/></plist>",
                                 List(record) + "junk</plist>", WrapPlist("<array>" + record + "</dict>")}) {
    EXPECT_FALSE(XMLArrayElements::Open(doc).has_value()) << doc;
    EXPECT_FALSE(DecodeXML(doc).has_value()) << doc;
  }
  // Text after the root is ignored by the parser, and so it is here.
  EXPECT_TRUE(XMLArrayElements::Open(List(record) + "junk").has_value());
}

TEST(XMLArrayElements, Layout) {
  // A scan that stopped at the first '>' or the first "</dict>" would cut this element short: one
  // sits in a quoted attribute value, the other in a comment.
  const std::string a = "<dict a='>'><key>x</key><!-- </dict> --><true/></dict>", b = "<array/>";
  const std::string doc = List("\n\t" + a + "\r\n" + b + "\n");
  const auto layout = ScanXMLArray(doc);
  ASSERT_TRUE(layout.has_value());
  ASSERT_EQ(layout->elements.size(), 2u);
  // Each pair is an offset and a length, not a start and an end, and covers the element without
  // the whitespace around it.
  EXPECT_EQ(doc.substr(layout->elements[0].first, layout->elements[0].second), a);
  EXPECT_EQ(doc.substr(layout->elements[1].first, layout->elements[1].second), b);
  EXPECT_EQ(layout->Skeleton(doc), List(""));
  const auto list = XMLArrayElements::Open(doc);
  ASSERT_TRUE(list.has_value());
  Budget budget = list->NewBudget();
  // Element 1 is read with no earlier call for element 0, so access by index must not depend on
  // order.
  auto second = list->Element(1, &budget);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(*second, Value::FromArray({}));
}

// A ceiling on the decoded values holds across the elements as across the
// whole document.
TEST(XMLArrayElements, Budget) {
  std::string content;
  for (int i = 0; i < 20; ++i) content += "<dict><key>request</key><string>" + std::string(100, 'x') + "</string></dict>";
  const std::string doc = List(content);
  const std::uint64_t needed = [&] {
    // Binary search with the answer kept within lo and hi. The upper end, 1048576, is taken to be
    // enough without being tried.
    std::uint64_t lo = 1, hi = 1 << 20;  // the least limit DecodeXML takes the document with
    while (lo < hi) {
      const std::uint64_t mid = (lo + hi) / 2;
      if (DecodeXML(doc, {mid})) {
        // A mid that worked may itself be the least, so it stays in the range, while one that
        // failed is left out with mid + 1. As mid rounds down it is below hi, so the range shrinks
        // on each pass.
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  }();
  // The keys and strings alone cost 20 * (7 + 100) = 2140 bytes, so 2000 or less would mean that
  // text is not being counted.
  ASSERT_GT(needed, 2000u);
  // One byte short both readings must fail, at needed both must succeed, and at half they run out
  // partway. The first limit also requires the elements' budget to allow for the outer array,
  // which DecodeXML charges for but no Element call reads.
  for (std::uint64_t limit : {needed - 1, needed, needed / 2}) {
    // Opening must succeed even under a limit the values exceed; running out shows only when the
    // elements are read.
    EXPECT_TRUE(ReadsAsTheWhole(doc, {limit})) << limit;
  }
}

}  // namespace
}  // namespace kv::plist
