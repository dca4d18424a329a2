#include "api/request_list.h"

#include <optional>
#include <string>

#include "plist/binary_to_xml.h"

namespace kv::api {
namespace {

using Objects = plist::BinaryObjects;
using Ref = Objects::Ref;

// The document is an array (depth 1) of records (depth 2) whose entries are
// at depth 3.
constexpr int kRecordDepth = 2;
constexpr int kEntryDepth = 3;

// Writes one record of the list, its keys in EncodeXML's order:
// "parameters" (when there are some) before "request". The callables write
// the entries' values at kEntryDepth.
template <typename Parameters, typename Name>
Result<void> WriteRecord(plist::XMLStreamWriter& w, bool has_parameters, Parameters parameters, Name name) {
  w.Open("dict", kRecordDepth);
  if (has_parameters) {
    w.Key(kParametersKey, kEntryDepth);
    if (auto written = parameters(); !written) return written;
  }
  w.Key(kRequestKey, kEntryDepth);
  if (auto written = name(); !written) return written;
  w.Close("dict", kRecordDepth);
  return w.Spill();
}

// Writes the list document around the records that next() writes, one a
// call, until it gives false; then flushes the writer.
template <typename Next>
Result<void> WriteList(plist::XMLStreamWriter& w, Next next) {
  w.Header();
  w.Open("array", 1);
  for (;;) {
    Result<bool> more = next();
    if (!more) return Fail(more.error());
    if (!*more) break;
  }
  w.Close("array", 1);
  w.Footer();
  return w.Flush();
}

// A value of the object's kind, for naming it in a mismatch.
plist::Value Sample(const Objects& doc, Ref ref) {
  switch (doc.KindOf(ref)) {
    case plist::Kind::kArray:
      return plist::Value::FromArray({});
    case plist::Kind::kDict:
      return plist::Value::FromDict({});
    default:
      return doc.Scalar(ref);
  }
}

// The entries of a record in a binary document, found as
// FindRequestRecord finds them.
struct BinaryRecord {
  std::optional<Ref> request;
  std::optional<Ref> parameters;
};

BinaryRecord FindBinary(const Objects& doc, Ref record) {
  static constexpr std::string_view kKeys[] = {kRequestKey, kParametersKey};
  std::optional<Ref> found[2];
  doc.Find(record, kKeys, found);
  return {found[0], found[1]};
}

// The records of a document that passed CheckRequestList.
std::vector<Ref> Records(const Objects& doc) {
  std::vector<Ref> records;
  doc.Elements(doc.top(), &records);
  return records;
}

}  // namespace

Result<void> CheckRequestXML(const Request& r) {
  if (const plist::Dict* parameters = StoredParameters(r)) return plist::CheckXML(*parameters, kEntryDepth);
  return {};
}

Result<void> CheckRequestListXML(const std::vector<Request>& list) {
  for (const Request& r : list) {
    if (auto checked = CheckRequestXML(r); !checked) return checked;
  }
  return {};
}

Result<void> WriteRequestListXML(const std::vector<Request>& list, plist::XMLStreamWriter& w) {
  std::size_t i = 0;
  return WriteRequestListXML([&list, &i]() -> Result<const Request*> { return i < list.size() ? &list[i++] : nullptr; },
                             w);
}

Result<void> WriteRequestListXML(const NextRequest& next, plist::XMLStreamWriter& w) {
  return WriteList(w, [&]() -> Result<bool> {
    Result<const Request*> got = next();
    if (!got) return Fail(got.error());
    if (*got == nullptr) return false;
    const Request& r = **got;
    const plist::Dict* parameters = StoredParameters(r);
    auto written = WriteRecord(
        w, parameters != nullptr, [&] { return w.Write(*parameters, kEntryDepth); },
        // A text value's element, through the one writer of text elements.
        [&] { return w.Write(plist::Value::Text(r.request), kEntryDepth); });
    if (!written) return Fail(written.error());
    return true;
  });
}

Result<void> CheckRequestList(const Objects& doc) {
  if (doc.KindOf(doc.top()) != plist::Kind::kArray) {
    return Fail(RecordMismatch("the request list", "an array", Sample(doc, doc.top())));
  }
  const std::vector<Ref> records = Records(doc);
  plist::BinaryXMLWriter xml(doc);
  // What the XML form refuses is told only when every record has its shape.
  Result<void> encodable;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (doc.KindOf(records[i]) != plist::Kind::kDict) {
      return Fail(RecordMismatch("request record " + std::to_string(i), "a dictionary", Sample(doc, records[i])));
    }
    const BinaryRecord record = FindBinary(doc, records[i]);
    if (record.request && doc.KindOf(*record.request) != plist::Kind::kText) {
      return Fail(RecordMismatch("request record " + std::to_string(i) + " \"request\"", "text",
                                 Sample(doc, *record.request)));
    }
    if (record.parameters && doc.KindOf(*record.parameters) != plist::Kind::kDict) {
      return Fail(RecordMismatch("request record " + std::to_string(i) + " \"parameters\"", "a dictionary",
                                 Sample(doc, *record.parameters)));
    }
    if (encodable && record.parameters) {
      if (auto checked = xml.Check(*record.parameters, kEntryDepth); !checked) {
        encodable = Fail(Wrap("encoding requests: ", checked.error()));
      }
    }
  }
  return encodable;
}

Result<void> WriteRequestListXML(const Objects& doc, plist::XMLStreamWriter& w) {
  const std::vector<Ref> records = Records(doc);
  plist::BinaryXMLWriter xml(doc);
  std::size_t i = 0;
  return WriteList(w, [&]() -> Result<bool> {
    if (i == records.size()) return false;
    const BinaryRecord record = FindBinary(doc, records[i++]);
    // As the stored request: parameters only when there are some.
    auto written = WriteRecord(
        w, record.parameters && doc.Size(*record.parameters) != 0,
        [&] { return xml.Write(*record.parameters, kEntryDepth, w); },
        [&]() -> Result<void> {
          if (record.request) return xml.Write(*record.request, kEntryDepth, w);
          w.Text("", kEntryDepth);
          return {};
        });
    if (!written) return Fail(written.error());
    return true;
  });
}

}  // namespace kv::api
