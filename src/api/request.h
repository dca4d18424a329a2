// Request: one request to the daemon, a name in the daemon's dotted
// vocabulary and its named parameters; and its record form, the one place
// that knows it: a dictionary with the name as "request" and the
// parameters as "parameters". Messages, the daemon's requests to the client
// and file configurations all carry requests as records.
#ifndef KV_API_REQUEST_H_
#define KV_API_REQUEST_H_

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "plist/binary_reader.h"
#include "plist/value.h"
#include "plist/xml_writer.h"

namespace kv::api {

struct Request {
  std::string request;  // serialised as "request"
  // Serialised as "parameters". Requests made from the command line always
  // have a dictionary, possibly empty; one read from a file has none when
  // the file gives no parameters.
  std::optional<plist::Dict> parameters;

  friend bool operator==(const Request&, const Request&) = default;
};

// The record's keys.
inline constexpr std::string_view kRequestKey = "request";
inline constexpr std::string_view kParametersKey = "parameters";

// A record with the name and, when given, the parameters, empty or not: the
// form a request takes in a message.
plist::Value RequestRecord(std::string_view name, const plist::Dict* parameters);
// As above, with parameters, taking them instead of copying them.
plist::Value RequestRecord(std::string_view name, plist::Dict&& parameters);

// The record form of a stored request: "request" and, when the dictionary is
// not empty, "parameters".
plist::Value ToValue(const Request& r);
plist::Value ToValue(const std::vector<Request>& list);

// The entries of a record as found, unchecked: V is plist::Value or
// const plist::Value.
template <typename V>
struct RequestRecordEntries {
  V* request = nullptr;     // the "request" entry, when there
  V* parameters = nullptr;  // the "parameters" entry, when there

  // The name, when the entry is there and text.
  auto* Name() const { return request != nullptr ? request->template If<std::string>() : nullptr; }
  // The parameters, when the entry is there and a dictionary.
  auto* Parameters() const { return parameters != nullptr ? parameters->template If<plist::Dict>() : nullptr; }
};

// Finds the entries of a record; none when the value is not a dictionary.
RequestRecordEntries<const plist::Value> FindRequestRecord(const plist::Value& record);
RequestRecordEntries<plist::Value> FindRequestRecord(plist::Value& record);

// Reads a list of request records: an array of dictionaries whose
// "request" is text (missing: the empty name) and whose "parameters", when
// present, is a dictionary. Other keys are ignored. Any other shape fails
// with a type-mismatch error naming what was found.
[[nodiscard]] Result<std::vector<Request>> RequestsFromValue(const plist::Value& v);
// As above, taking the names and parameters out of the value instead of
// copying them; the value is left in a valid but unspecified state.
[[nodiscard]] Result<std::vector<Request>> RequestsFromValue(plist::Value&& v);

// The index-th record of a list alone, read as RequestsFromValue reads it
// and failing as it fails there, taking from the value as the moving
// RequestsFromValue does.
[[nodiscard]] Result<Request> RequestFromValue(plist::Value&& record, std::size_t index);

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

#endif  // KV_API_REQUEST_H_
