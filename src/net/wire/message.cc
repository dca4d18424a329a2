/*
 * Encodes a message into one frame and decodes one back. Both forms of Bytes go through Frame,
 * which builds the dictionary, encodes it and puts the header in front. NewMessageBytes checks the
 * header, decodes the whole body and picks the fields out by key. PeekMessage does the same for
 * the two label keys alone and returns nothing where the other reports an error. Both convert
 * values with ID and ReplyFlag, so a label and the full message agree.
 */
#include "net/wire/message.h"

#include <charconv>
#include <limits>

#include "base/secret.h"
#include "net/wire/errors.h"
#include "plist/binary_reader.h"
#include "plist/binary_writer.h"
#include "plist/decode.h"
#include "plist/wipe.h"

namespace kv::net {
namespace {

[[nodiscard]] Result<std::int64_t> ID(const plist::Value& v) {
  if (const auto* u = v.If<std::uint64_t>()) {
    // A value of 2^63 or more would turn negative in the cast.
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Fail("plist: message id " + std::to_string(*u) + " out of range");
    }
    return static_cast<std::int64_t>(*u);
  }
  if (const auto* i = v.If<std::int64_t>()) return *i;
  if (const auto* i = v.If<std::int32_t>()) return *i;
  if (const auto* s = v.If<std::string>()) {
    std::int64_t id = 0;
    // from_chars takes a minus sign but no plus, so a leading plus is stepped over: "+5" gives 5.
    const char* begin = s->data() + (s->starts_with('+') ? 1 : 0);
    const auto [end, ec] = std::from_chars(begin, s->data() + s->size(), id);
    // The whole text must be used up: "1x" stops at the x and is refused. A number beyond 64 bits
    // sets ec.
    if (ec == std::errc() && end == s->data() + s->size() && begin != end) return id;
  }
  return Fail("plist: message id " + plist::QuoteValue(v) + " is not an integer");
}

// Matches the listed spellings exactly, so "yEs" fails. So does the integer 1, though the text "1"
// passes.
[[nodiscard]] Result<bool> ReplyFlag(const plist::Value& v) {
  if (const auto* b = v.If<bool>()) return *b;
  if (const auto* s = v.If<std::string>()) {
    for (const char* yes : {"true", "TRUE", "True", "YES", "Yes", "yes", "1"}) {
      if (*s == yes) return true;
    }
    for (const char* no : {"false", "FALSE", "False", "NO", "No", "no", "0"}) {
      if (*s == no) return false;
    }
  }
  return Fail("plist: message reply " + plist::QuoteValue(v) + " is not a boolean");
}

// The frame of the message {id, contents, reply}. For a secret message the
// texts of contents are wiped once encoded, whether that succeeded or not,
// and so is the body once copied into the frame, whose buffer is allocated
// once at its final size: the frame is the only copy left.
[[nodiscard]] Result<std::string> Frame(std::int64_t id, plist::Value contents, bool reply, bool secret) {
  plist::Dict fields;
  fields.emplace("id", plist::Value::Int64(id));
  if (!contents.IsAbsent()) fields.emplace("contents", std::move(contents));
  fields.emplace("reply", plist::Value::Bool(reply));
  plist::Value root = plist::Value::FromDict(std::move(fields));
  Result<std::string> body = plist::EncodeBinary(root);
  // The wipe comes before the error check so that a failed encoding leaves no texts either.
  if (secret) {
    plist::WipeTexts(root);
    plist::WipeTexts(contents);  // what a moved short text leaves behind
  }
  if (!body) return Fail(body.error());
  std::string frame;
  // Growing the buffer later would copy the bytes and free the old one with a secret still in it.
  frame.reserve(headerLength + body->size());
  AppendHeader(frame, {.MessageSize = body->size()});
  frame += *body;
  if (secret) Wipe(*body);
  return frame;
}

}  // namespace

Result<std::string> Message::Bytes() const& { return Frame(ID, Contents, Reply, Secret); }

Result<std::string> Message::Bytes() && {
  Result<std::string> frame = Frame(ID, std::move(Contents), Reply, Secret);
  // The move into Frame can leave a short text's characters in this object, out of Frame's reach.
  if (Secret) plist::WipeTexts(Contents);
  return frame;
}

Result<Message> NewMessageBytes(std::string_view buffer, const FrameLimits& limits) {
  Result<nodePacketHeader> h = ParseHeader(buffer);
  if (!h) return Fail(h.error());
  // ParseHeader has bounded the sum, so it cannot overflow. A longer buffer passes, and its extra
  // bytes go to the decoder with the body.
  if (buffer.size() < h->HeaderSize + h->MessageSize) return Fail(ErrShortMessage);
  Result<plist::Value> root =
      plist::Decode(buffer.substr(h->HeaderSize), plist::DecodeLimits{.max_value_bytes = limits.max_value_bytes});
  if (!root) return Fail(root.error());
  plist::Dict* fields = root->If<plist::Dict>();
  if (fields == nullptr) return Fail("plist: message body is a " + plist::KindName(*root) + ", not a dictionary");
  Message m;
  if (auto it = fields->find("id"); it != fields->end()) {
    Result<std::int64_t> id = ID(it->second);
    if (!id) return Fail(id.error());
    m.ID = *id;
  }
  if (auto it = fields->find("reply"); it != fields->end()) {
    Result<bool> reply = ReplyFlag(it->second);
    if (!reply) return Fail(reply.error());
    m.Reply = *reply;
  }
  // Moved out of a tree that is dropped on return, so a large payload is not copied.
  if (auto it = fields->find("contents"); it != fields->end()) m.Contents = std::move(it->second);
  return m;
}

std::optional<MessageLabel> PeekMessage(std::string_view buffer, const FrameLimits& limits) {
  Result<nodePacketHeader> h = ParseHeader(buffer);
  if (!h || buffer.size() < h->HeaderSize + h->MessageSize) return std::nullopt;
  const std::string_view body = buffer.substr(h->HeaderSize);
  if (!body.starts_with("bplist")) return std::nullopt;
  static constexpr std::string_view kLabelKeys[] = {"id", "reply"};
  Result<plist::Dict> fields =
      plist::DecodeBinaryEntries(body, kLabelKeys, plist::DecodeLimits{.max_value_bytes = limits.max_value_bytes});
  if (!fields) return std::nullopt;
  MessageLabel label;
  if (auto it = fields->find("id"); it != fields->end()) {
    Result<std::int64_t> id = ID(it->second);
    if (!id) return std::nullopt;
    label.ID = *id;
  }
  if (auto it = fields->find("reply"); it != fields->end()) {
    Result<bool> reply = ReplyFlag(it->second);
    if (!reply) return std::nullopt;
    label.Reply = *reply;
  }
  return label;
}

}  // namespace kv::net
