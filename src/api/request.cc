/*
 * Converts requests to and from their record form and writes lists of them as XML from a vector, a
 * callback or a binary document. Copying and moving readers share one template, which finds a
 * record's entries, checks their kinds and puts the record's index in the error. The XML writers
 * rely on the matching check having run first, so that a refusal comes before any output. The
 * binary check repeats the shape tests in the same order and wording as the reader of decoded
 * values.
 */
#include "api/request.h"

#include <utility>

namespace kv::api {
namespace {

Error Mismatch(const std::string& where, const char* want, const plist::Value& got) {
  return Error("type mismatch: " + where + " must be " + want + ", not " + plist::KindName(got));
}

// The parameters a stored request's record carries: none when empty.
const plist::Dict* StoredParameters(const Request& r) {
  // Joins the tests for "none" and "empty", so callers need one null check. The pointer refers
  // into r and must not outlive it.
  return r.parameters && !r.parameters->empty() ? &*r.parameters : nullptr;
}

// The pointers found refer into the record itself; with a mutable V the caller can move the
// entries out through them.
template <typename V>
RequestRecordEntries<V> Find(V& record) {
  RequestRecordEntries<V> found;
  auto* d = record.template If<plist::Dict>();
  if (d == nullptr) return found;
  if (auto it = d->find(kRequestKey); it != d->end()) found.request = &it->second;
  if (auto it = d->find(kParametersKey); it != d->end()) found.parameters = &it->second;
  return found;
}

// The index-th record of a list. Shared by the copying and the moving
// reader: V is const plist::Value or plist::Value, and Take copies or moves
// from a V&.
template <typename V, typename Take>
[[nodiscard]] Result<Request> FromRecord(V& element, std::size_t i, Take take) {
  // Tested before Find, which gives no entries for a non-dictionary; such an element would
  // otherwise pass as a record with an empty name.
  if (!element.template Is<plist::Dict>()) {
    return Fail(Mismatch("request record " + std::to_string(i), "a dictionary", element));
  }
  const RequestRecordEntries<V> record = Find(element);
  Request r;
  if (record.request != nullptr) {
    auto* name = record.Name();
    // The entry is known to exist, so null can only mean that it is not text.
    if (name == nullptr) {
      return Fail(Mismatch("request record " + std::to_string(i) + " \"request\"", "text", *record.request));
    }
    // When Take moves, the name has left the element even if the parameters below turn out to be
    // of the wrong kind.
    r.request = take(*name);
  }
  if (record.parameters != nullptr) {
    auto* parameters = record.Parameters();
    if (parameters == nullptr) {
      return Fail(Mismatch("request record " + std::to_string(i) + " \"parameters\"", "a dictionary",
                           *record.parameters));
    }
    r.parameters = take(*parameters);
  }
  return r;
}

template <typename V, typename Take>
[[nodiscard]] Result<std::vector<Request>> Requests(V& v, Take take) {
  auto* array = v.template If<plist::Array>();
  if (array == nullptr) return Fail(Mismatch("the request list", "an array", v));
  std::vector<Request> out;
  out.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    Result<Request> r = FromRecord((*array)[i], i, take);
    // The first bad record ends the reading, and the requests gathered so far are discarded.
    if (!r) return Fail(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

using Objects = plist::BinaryObjects;
using Ref = Objects::Ref;

// A value of the object's kind, for naming it in a mismatch.
plist::Value Sample(const Objects& doc, Ref ref) {
  // Only the kind's name reaches the message, so an empty container stands for a full one and its
  // contents are not decoded.
  switch (doc.KindOf(ref)) {
    case plist::Kind::kArray:
      return plist::Value::FromArray({});
    case plist::Kind::kDict:
      return plist::Value::FromDict({});
    default:
      return doc.Scalar(ref);
  }
}

// The entries of a record in a binary document, found as Find finds them.
struct BinaryRecord {
  std::optional<Ref> request;
  std::optional<Ref> parameters;
};

BinaryRecord FindBinary(const Objects& doc, Ref record) {
  // The order matters: found is filled in parallel with these keys and then read by position.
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

plist::Value RequestRecord(std::string_view name, const plist::Dict* parameters) {
  // The explicit copy is a temporary and so selects the taking overload below.
  if (parameters != nullptr) return RequestRecord(name, plist::Dict(*parameters));
  return plist::Value::FromDict({{std::string(kRequestKey), plist::Value::Text(std::string(name))}});
}

plist::Value RequestRecord(std::string_view name, plist::Dict&& parameters) {
  return plist::Value::FromDict({{std::string(kRequestKey), plist::Value::Text(std::string(name))},
                                 {std::string(kParametersKey), plist::Value::FromDict(std::move(parameters))}});
}

// An empty dictionary is treated as none, so a request holding one reads back from its record
// without parameters.
plist::Value ToValue(const Request& r) { return RequestRecord(r.request, StoredParameters(r)); }

plist::Value ToValue(const std::vector<Request>& list) {
  plist::Array a;
  a.reserve(list.size());
  for (const Request& r : list) a.push_back(ToValue(r));
  return plist::Value::FromArray(std::move(a));
}

RequestRecordEntries<const plist::Value> FindRequestRecord(const plist::Value& record) { return Find(record); }

RequestRecordEntries<plist::Value> FindRequestRecord(plist::Value& record) { return Find(record); }

Result<std::vector<Request>> RequestsFromValue(const plist::Value& v) {
  // decltype(auto) hands back the reference itself, leaving the one copy to the assignment in
  // FromRecord.
  return Requests(v, [](const auto& x) -> decltype(auto) { return x; });
}

Result<std::vector<Request>> RequestsFromValue(plist::Value&& v) {
  // A named v is an lvalue, so V is deduced as non-const and the moves happen entry by entry in
  // the lambda.
  return Requests(v, [](auto& x) -> decltype(auto) { return std::move(x); });
}

Result<Request> RequestFromValue(plist::Value&& record, std::size_t index) {
  return FromRecord(record, index, [](auto& x) -> decltype(auto) { return std::move(x); });
}

// The document is an array (depth 1) of records (depth 2) whose entries are
// at depth 3.
Result<void> CheckRequestXML(const Request& r) {
  if (const plist::Dict* parameters = StoredParameters(r)) return plist::CheckXML(*parameters, 3);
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
  // Pointers into the vector outlast each call, as the callback form requires. i stops at the
  // size, which yields the closing nullptr.
  return WriteRequestListXML([&list, &i]() -> Result<const Request*> { return i < list.size() ? &list[i++] : nullptr; },
                             w);
}

Result<void> WriteRequestListXML(const NextRequest& next, plist::XMLStreamWriter& w) {
  w.Header();
  w.Open("array", 1);
  for (;;) {
    Result<const Request*> got = next();
    // Stops without closing the open elements or flushing, so what the writer has received by then
    // is an incomplete document.
    if (!got) return Fail(got.error());
    if (*got == nullptr) break;
    // Used up within this round, because the next call to next() may invalidate it.
    const Request& r = **got;
    w.Open("dict", 2);
    // The keys in EncodeXML's order: "parameters" before "request".
    if (const plist::Dict* parameters = StoredParameters(r)) {
      w.Key(kParametersKey, 3);
      if (auto written = w.Write(*parameters, 3); !written) return written;
    }
    w.Key(kRequestKey, 3);
    // A text value's element, through the one writer of text elements.
    if (auto written = w.Write(plist::Value::Text(r.request), 3); !written) return written;
    w.Close("dict", 2);
  }
  w.Close("array", 1);
  w.Footer();
  return w.Flush();
}

Result<void> CheckRequestList(const Objects& doc) {
  if (doc.KindOf(doc.top()) != plist::Kind::kArray) {
    return Fail(Mismatch("the request list", "an array", Sample(doc, doc.top())));
  }
  // Listed only once the top object is known to be an array.
  const std::vector<Ref> records = Records(doc);
  // What the XML form refuses is told only when every record has its shape.
  Result<void> encodable;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (doc.KindOf(records[i]) != plist::Kind::kDict) {
      return Fail(Mismatch("request record " + std::to_string(i), "a dictionary", Sample(doc, records[i])));
    }
    const BinaryRecord record = FindBinary(doc, records[i]);
    if (record.request && doc.KindOf(*record.request) != plist::Kind::kText) {
      return Fail(Mismatch("request record " + std::to_string(i) + " \"request\"", "text",
                           Sample(doc, *record.request)));
    }
    if (record.parameters && doc.KindOf(*record.parameters) != plist::Kind::kDict) {
      return Fail(Mismatch("request record " + std::to_string(i) + " \"parameters\"", "a dictionary",
                           Sample(doc, *record.parameters)));
    }
    // Keeps the first encoding error while shape checks go on. If record 0 has parameters XML
    // refuses and record 1 is not a dictionary, the mismatch of record 1 is returned.
    if (encodable && record.parameters) {
      if (auto checked = doc.CheckXML(*record.parameters, 3); !checked) {
        encodable = Fail(Wrap("encoding requests: ", checked.error()));
      }
    }
  }
  return encodable;
}

Result<void> WriteRequestListXML(const Objects& doc, plist::XMLStreamWriter& w) {
  w.Header();
  w.Open("array", 1);
  for (Ref ref : Records(doc)) {
    const BinaryRecord record = FindBinary(doc, ref);
    w.Open("dict", 2);
    // As the stored request: parameters only when there are some.
    if (record.parameters && doc.Size(*record.parameters) != 0) {
      w.Key(kParametersKey, 3);
      if (auto written = doc.WriteXML(*record.parameters, 3, w); !written) return written;
    }
    w.Key(kRequestKey, 3);
    if (record.request) {
      if (auto written = doc.WriteXML(*record.request, 3, w); !written) return written;
    } else {
      // The key is already written and needs a value; a request read without a name has the empty
      // one, so the bytes agree.
      w.Text("", 3);
    }
    w.Close("dict", 2);
    // Asked after each record, so a failure reported by the writer ends the loop before the next
    // record is read.
    if (auto spilled = w.Spill(); !spilled) return spilled;
  }
  w.Close("array", 1);
  w.Footer();
  return w.Flush();
}

}  // namespace kv::api
