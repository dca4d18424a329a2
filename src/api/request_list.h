// The XML document of a request list, written piece by piece: from stored
// requests, from requests given one at a time, or from the objects of a
// binary property list, all through one writer of the list's layout.
#ifndef KV_API_REQUEST_LIST_H_
#define KV_API_REQUEST_LIST_H_

#include <functional>
#include <vector>

#include "api/request.h"
#include "base/error.h"
#include "plist/binary_objects.h"
#include "plist/xml_writer.h"

namespace kv::api {

// Fails as encoding ToValue(list) as XML would, writing nothing.
[[nodiscard]] Result<void> CheckRequestListXML(const std::vector<Request>& list);
// The same for one request of a list: CheckRequestListXML fails with the
// first request's error that this fails for.
[[nodiscard]] Result<void> CheckRequestXML(const Request& r);
// Writes the XML document of ToValue(list), in EncodeXML's layout, piece by
// piece without building the value or the whole text, and flushes the
// writer. The list has passed CheckRequestListXML.
[[nodiscard]] Result<void> WriteRequestListXML(const std::vector<Request>& list, plist::XMLStreamWriter& w);
// The same for a list given one request at a time: next() gives the next
// request, which stays valid until the following call, or nullptr after
// the last; its failure stops the writing with its error. Each request has
// passed CheckRequestXML.
using NextRequest = std::function<Result<const Request*>()>;
[[nodiscard]] Result<void> WriteRequestListXML(const NextRequest& next, plist::XMLStreamWriter& w);

// The same for a request list in a checked binary property list, read
// object by object without building its values. CheckRequestList fails as
// RequestsFromValue fails for the decoded document, and then as
// CheckRequestListXML fails for the requests read from it, its error text
// after "encoding requests: ". WriteRequestListXML writes the same bytes as
// for those requests; its document has passed CheckRequestList.
[[nodiscard]] Result<void> CheckRequestList(const plist::BinaryObjects& doc);
[[nodiscard]] Result<void> WriteRequestListXML(const plist::BinaryObjects& doc, plist::XMLStreamWriter& w);

}  // namespace kv::api

#endif  // KV_API_REQUEST_LIST_H_
