// Test support: XML property-list documents, their header, and decoding them
// both ways, from a view and in place.
#ifndef KV_TESTING_XML_PLIST_H_
#define KV_TESTING_XML_PLIST_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "plist/value.h"
#include "plist/xml_reader.h"

namespace kv::testing {

// The declaration, DOCTYPE and <plist> start tag that open every XML
// property list written.
inline const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The XML document of the example request list, the requests
// scheduler.setenabled enabled:boolean=true build.version
inline const std::string kExampleDocument = kHeader +
                                            "\t<array>\n"
                                            "\t\t<dict>\n"
                                            "\t\t\t<key>parameters</key>\n"
                                            "\t\t\t<dict>\n"
                                            "\t\t\t\t<key>enabled</key>\n"
                                            "\t\t\t\t<true/>\n"
                                            "\t\t\t</dict>\n"
                                            "\t\t\t<key>request</key>\n"
                                            "\t\t\t<string>scheduler.setenabled</string>\n"
                                            "\t\t</dict>\n"
                                            "\t\t<dict>\n"
                                            "\t\t\t<key>request</key>\n"
                                            "\t\t\t<string>build.version</string>\n"
                                            "\t\t</dict>\n"
                                            "\t</array>\n"
                                            "</plist>";

// The document of an empty request list.
inline const std::string kEmptyDocument = kHeader + "\t<array>\n\t</array>\n</plist>";

// A whole document, declaration and DOCTYPE included, around a <plist> body.
inline std::string WrapPlist(std::string_view body) { return kHeader + std::string(body) + "\n</plist>\n"; }

// DecodeXML, checking that DecodeXMLInPlace reads the same value or fails
// with the same error.
[[nodiscard]] inline Result<plist::Value> DecodeXMLBoth(std::string_view doc) {
  auto r = plist::DecodeXML(doc);
  std::string copy(doc);
  auto in_place = plist::DecodeXMLInPlace(&copy);
  EXPECT_EQ(in_place.has_value(), r.has_value()) << doc;
  if (r && in_place) {
    EXPECT_EQ(plist::Literal(*in_place), plist::Literal(*r)) << doc;  // NaN is not equal to itself
  } else if (!r && !in_place) {
    EXPECT_EQ(in_place.error().message(), r.error().message()) << doc;
  }
  return r;
}

// DecodeXMLBoth of a document that must decode.
inline plist::Value DecodeXMLValue(std::string_view doc) {
  auto r = DecodeXMLBoth(doc);
  EXPECT_TRUE(r) << r.error().message() << "\n" << doc;
  return r ? *r : plist::Value();
}

}  // namespace kv::testing

#endif  // KV_TESTING_XML_PLIST_H_
