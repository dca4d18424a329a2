/*
 * Tests the message frame from both sides. Frames written by Message::Bytes are compared byte for
 * byte and decoded again, while the helpers Header, Frame and BinaryBody build frames by hand,
 * including ones that Bytes would not write. The failure tests keep two layers apart:
 * HeaderFailures varies the header and the amount of data, and BodyFailures puts a correct header
 * before a bad body. The last test holds PeekMessage against a full decode under the same limit.
 */
#include "net/wire/message.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/bytes.h"
#include "net/wire/errors.h"
#include "plist/binary_writer.h"

namespace kv::net {
namespace {

using plist::Value;

std::string BE(std::uint64_t v, int width) {
  std::string out;
  AppendBigEndian(&out, v, width);
  return out;
}

// Writes the fields without AppendHeader, so that a test can announce sizes that do not match the
// data or are not valid at all.
std::string Header(std::uint64_t message_size, std::uint32_t header_size = 17, std::uint32_t signature = 2005,
                   std::uint8_t version = 1) {
  return BE(signature, 4) + BE(version, 1) + BE(header_size, 4) + BE(message_size, 8);
}

// The announced size is the true size of the body, so the length check passes and the outcome
// rests on the body.
std::string Frame(const std::string& body) { return Header(body.size()) + body; }

std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  // The unsigned type matters: a negative char would be widened with its sign, and 0xd5 would
  // print as ffffffd5. Two digits, a space and the closing zero fill the four bytes of buf.
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02x ", c);
    out += buf;
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// Failure is noted with EXPECT because ASSERT needs a function that returns void. The empty body
// then lets the test run on to its own checks.
std::string BinaryBody(const Value& v) {
  Result<std::string> body = plist::EncodeBinary(v);
  EXPECT_TRUE(body);
  return body.value_or("");
}

TEST(Message, ErrorTable) {
  EXPECT_EQ(ErrShortHeader.message(), "short header");
  EXPECT_EQ(ErrShortMessage.message(), "short message");
  EXPECT_EQ(ErrDuplicateSendingMessageID.message(), "duplicate sending message ID");
  EXPECT_EQ(ErrMismatchedByteLength.message(), "mismatched byte length sent");
  EXPECT_EQ(ErrMalformedAuthReply.message(), "malformed auth reply");
  EXPECT_EQ(headerLength, 17u);
}

// Pins the header bytes for one known size. The length of the request text is searched for rather
// than written down, so the test does not depend on how many bytes the encoder adds around it.
TEST(Message, HeaderOfA134ByteBody) {
  // Find a request name that makes the body exactly 134 bytes long.
  for (std::size_t n = 1; n < 200; ++n) {
    Message m{1, Value::FromDict({{"request", Value::Text(std::string(n, 'r'))}}), false};
    Result<std::string> frame = m.Bytes();
    ASSERT_TRUE(frame) << frame.error().message();
    // 151 is the 17-byte header and a body of 134.
    if (frame->size() != 151) continue;
    // Read in fields: 07 d5 is the signature 2005, 01 the version, 11 the header size 17 and 86
    // the body size 134.
    EXPECT_EQ(Hex(frame->substr(0, 17)), "00 00 07 d5 01 00 00 00 11 00 00 00 00 00 00 00 86");
    EXPECT_EQ(frame->substr(17, 8), "bplist00");
    EXPECT_EQ(MessageSize(*frame).value_or(-1), 151);
    return;
  }
  FAIL() << "no body of 134 bytes";
}

TEST(Message, RoundTrip) {
  // The IDs include both ends of the signed range, and the contents are a dictionary, an array, a
  // bare text and none at all.
  const Message cases[] = {
      {1, Value::FromDict({{"request", Value::Text("build.version")}}), false},
      {-7, Value::FromDict({{"status", Value::UInt64(0)}, {"response", Value::Text("5.10")}}), true},
      {std::numeric_limits<std::int64_t>::max(), Value::FromArray({Value::Real32(0.5f)}), true},
      {std::numeric_limits<std::int64_t>::min(), Value::Text("x"), false},
      {0, Value(), false},  // no "contents" key at all
  };
  for (const Message& m : cases) {
    SCOPED_TRACE(m.ID);
    Result<std::string> frame = m.Bytes();
    ASSERT_TRUE(frame) << frame.error().message();
    Result<std::int32_t> size = MessageSize(*frame);
    ASSERT_TRUE(size);
    // The length read from the header must be the length of the buffer, or a reader of the stream
    // would lose its place at the next frame.
    EXPECT_EQ(static_cast<std::size_t>(*size), frame->size());
    Result<Message> back = NewMessageBytes(*frame);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->ID, m.ID);
    EXPECT_EQ(back->Reply, m.Reply);
    EXPECT_EQ(back->Contents, m.Contents) << plist::Literal(back->Contents);
  }
}

TEST(Message, BodyIsTheStandardDictionary) {
  Message m{3, Value::FromDict({{"request", Value::Text("a")}}), true};
  Result<std::string> frame = m.Bytes();
  ASSERT_TRUE(frame);
  // The expected ID is unsigned although Frame writes it as Int64, so this also holds the encoder
  // to the same bytes for both kinds. m.Contents is still intact here because Bytes was called on
  // an lvalue and copied it.
  Result<std::string> want = plist::EncodeBinary(Value::FromDict(
      {{"id", Value::UInt64(3)}, {"reply", Value::Bool(true)}, {"contents", m.Contents}}));
  ASSERT_TRUE(want);
  EXPECT_EQ(frame->substr(17), *want);
}

TEST(Message, EncodingErrorPassesThrough) {
  // The absent value sits inside the contents. At the top level it would just drop the "contents"
  // key, as the last row of RoundTrip shows, but in a nested dictionary the encoder refuses it.
  Message m{1, Value::FromDict({{"parameters", Value::FromDict({{"x", Value()}})}}), false};
  Result<std::string> frame = m.Bytes();
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message(), "plist: a null value has no property-list form");
}

// A secret message's frame is the same as a plain one's. Encoding it moved,
// as the client sends it, leaves nothing of its texts behind, not even in
// the moved-from contents: a short text moved keeps its characters in its
// own buffer unless wiped.
TEST(Message, SecretContentsAreWipedOnceEncoded) {
  const Message plain{5,
                      Value::FromDict({{"request", Value::Text("authenticator.converse")},
                                       {"parameters", Value::FromDict({{"items", Value::FromArray({Value::FromDict(
                                                                            {{"message", Value::Text("pw 6b1f09")}})})}})}}),
                      false};
  Message secret = plain;
  secret.Secret = true;
  // Both calls are on lvalues and pick the copying overload, so secret can be used again below.
  EXPECT_EQ(*secret.Bytes(), *plain.Bytes());
  EXPECT_EQ(secret.Contents, plain.Contents);  // the copying form leaves them
  // The cast to an rvalue selects the overload that moves Contents and wipes what stays behind.
  Result<std::string> frame = std::move(secret).Bytes();
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(*frame, *plain.Bytes());

  // Six characters are few enough for the inner buffer that common string implementations have,
  // which is the case where a move copies the text and leaves the original in place.
  Message short_text{6, Value::Text("6b1f09"), false, true};
  ASSERT_TRUE(std::move(short_text).Bytes());
  // The moved-from value must still be of the string kind for its buffer to be looked at.
  const std::string* left = short_text.Contents.If<std::string>();
  ASSERT_NE(left, nullptr);
  // The search covers the capacity and not the size, since a moved-from string may report size 0
  // with its old characters still in the buffer. npos means that nothing but zero bytes was found.
  EXPECT_EQ(std::string_view(left->data(), left->capacity()).find_first_not_of('\0'), std::string_view::npos);
}

TEST(Message, HeaderFailures) {
  const std::string reply = BinaryBody(Value::FromDict({{"id", Value::UInt64(1)}}));
  // Two errors are kept per row because the readers differ: MessageSize looks at the header alone,
  // so a frame with too little data still has a size. The "short message" row announces 17 + 100 =
  // 117 bytes but holds 67, which gives 117 from one and ErrShortMessage from the other.
  struct {
    const char* name;
    std::string buffer;
    kv::Error size_error, decode_error;  // empty text: no error
    std::int32_t size;
  } cases[] = {
      {"empty", "", ErrShortHeader, ErrShortHeader, -1},
      {"16 bytes", Header(0).substr(0, 16), ErrShortHeader, ErrShortHeader, -1},
      {"short message", Header(100) + std::string(50, 'x'), {}, ErrShortMessage, 117},
      {"header only, body announced", Header(1), {}, ErrShortMessage, 18},
      {"header size below 17", Header(reply.size(), 16) + reply, ErrBadHeaderSize, ErrBadHeaderSize, -1},
      {"header size 0", Header(0, 0), ErrBadHeaderSize, ErrBadHeaderSize, -1},
      {"largest frame", Header(std::numeric_limits<std::int32_t>::max() - 17), {}, ErrShortMessage,
       std::numeric_limits<std::int32_t>::max()},
      {"one byte more", Header(std::numeric_limits<std::int32_t>::max() - 16), ErrFrameTooLarge,
       ErrFrameTooLarge, -1},
      {"64-bit message size", Header(1ull << 63), ErrFrameTooLarge, ErrFrameTooLarge, -1},
      {"largest message size", Header(~0ull), ErrFrameTooLarge, ErrFrameTooLarge, -1},
      {"largest header size", Header(0, ~0u), ErrFrameTooLarge, ErrFrameTooLarge, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::int32_t> size = MessageSize(c.buffer);
    EXPECT_EQ(size.value_or(-1), c.size);
    // Rows with an empty error are those whose header is valid, and their size was compared above.
    if (!c.size_error.message().empty()) {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error(), c.size_error);
    }
    // Decoding must fail in each row, also where the size was read without trouble.
    Result<Message> m = NewMessageBytes(c.buffer);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), c.decode_error) << m.error().message();
  }
}

TEST(Message, FramesAsRead) {
  // Serves several rows, which differ in the header alone and must give the same message.
  const std::string binary = BinaryBody(Value::FromDict(
      {{"id", Value::UInt64(9)},
       {"reply", Value::Bool(true)},
       {"contents", Value::FromDict({{"status", Value::UInt64(0)}, {"response", Value::Text("5.10")}})}}));
  const Value contents = Value::FromDict({{"status", Value::UInt64(0)}, {"response", Value::Text("5.10")}});
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n\t<key>contents</key>\n\t<dict>\n\t\t<key>response</key>\n"
      "\t\t<string>5.10</string>\n\t\t<key>status</key>\n\t\t<integer>0</integer>\n\t</dict>\n"
      "\t<key>id</key>\n\t<integer>9</integer>\n\t<key>reply</key>\n\t<true/>\n</dict>\n</plist>\n";
  // In the filler row HeaderSize is 20, so the body starts three bytes after the usual 17. The
  // text forms show which types arrive: plain OpenStep yields strings, from which the ID and reply
  // flag are converted while the contents stay text, and the GNUstep form yields typed numbers.
  struct {
    const char* name;
    std::string frame;
    Message want;
  } cases[] = {
      {"binary", Frame(binary), {9, contents, true}},
      {"odd signature and version", Header(binary.size(), 17, 0, 9) + binary, {9, contents, true}},
      {"header size 20 with filler", Header(binary.size(), 20) + "\xAA\xBB\xCC" + binary, {9, contents, true}},
      {"XML body", Frame(xml), {9, contents, true}},
      {"OpenStep body: values arrive as text",
       Frame("{ id = 9; reply = YES; contents = { status = 0; response = \"5.10\"; }; }"),
       {9, Value::FromDict({{"status", Value::Text("0")}, {"response", Value::Text("5.10")}}), true}},
      {"GNUstep body", Frame("{ id = <*I-4>; reply = <*BN>; contents = (<*I0>); }"),
       {-4, Value::FromArray({Value::UInt64(0)}), false}},
      {"missing keys leave zero fields", Frame(BinaryBody(Value::FromDict({{"other", Value::Text("x")}}))),
       {0, Value(), false}},
      {"signed id", Frame(BinaryBody(Value::FromDict({{"id", Value::Int64(-3)}}))), {-3, Value(), false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Message> m = NewMessageBytes(c.frame);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->ID, c.want.ID);
    EXPECT_EQ(m->Reply, c.want.Reply);
    EXPECT_EQ(m->Contents, c.want.Contents) << plist::Literal(m->Contents);
  }
  // A status of 0 arrives as an unsigned 64-bit zero.
  Result<Message> m = NewMessageBytes(Frame(binary));
  ASSERT_TRUE(m);
  const Value& status = m->Contents.If<plist::Dict>()->at("status");
  EXPECT_EQ(status.kind(), plist::Kind::kUInt64);
}

TEST(Message, BodyFailures) {
  // The error column holds the start of the message, so a row can leave the decoder's wording
  // open, as the first does with "plist: ". The row with "1x" builds a frame and cuts the 17
  // header bytes off again, as the loop adds its own.
  struct {
    const char* name;
    std::string body, error;
  } cases[] = {
      {"not a property list", "\x01\x02 garbage", "plist: "},
      {"truncated binary", BinaryBody(Value::FromDict({{"id", Value::UInt64(1)}})).substr(0, 30),
       "plist: binary property list is truncated"},
      {"empty body", "", "plist: empty property list"},
      {"root not a dictionary", BinaryBody(Value::FromArray({})),
       "plist: message body is a array, not a dictionary"},
      {"id beyond the signed range", BinaryBody(Value::FromDict({{"id", Value::UInt64(1ull << 63)}})),
       "plist: message id 9223372036854775808 out of range"},
      {"id of another kind", BinaryBody(Value::FromDict({{"id", Value::Real64(1.5)}})),
       "plist: message id float64(1.5) is not an integer"},
      {"id text not a number", Frame("{id = 1x;}").substr(17), "plist: message id \"1x\" is not an integer"},
      {"reply of another kind", BinaryBody(Value::FromDict({{"reply", Value::UInt64(1)}})),
       "plist: message reply uint64(1) is not a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Even the body cut to 30 bytes is announced as 30 bytes long, so the failure comes from the
    // property-list reader and not from ErrShortMessage.
    Result<Message> m = NewMessageBytes(Frame(c.body));
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message().starts_with(c.error)) << m.error().message();
  }
}

// The label is read from a binary body without its contents: a frame whose
// contents would exceed the ceiling still tells its ID and reply flag.
TEST(Message, PeekReadsTheLabelAlone) {
  const FrameLimits tight{.max_value_bytes = 4096};
  // The data is 64 KiB, sixteen times the limit of 4096 bytes, so decoding it must run into the
  // limit.
  const Value large = Value::FromDict({{"response", Value::FromData(plist::Data(64 << 10, 7))}});
  const std::string bomb = Frame(BinaryBody(
      Value::FromDict({{"id", Value::UInt64(41)}, {"reply", Value::Bool(true)}, {"contents", large}})));
  // Without this check the first row would prove little, as the contents might have fitted after
  // all.
  ASSERT_FALSE(NewMessageBytes(bomb, tight)) << "the contents exceed the ceiling";
  // The last two rows fail at different points. The truncated body has a matching header and is
  // refused by the property-list reader, while the short frame lacks its last byte and is refused
  // by the length check.
  struct {
    const char* name;
    std::string frame;
    std::optional<MessageLabel> label;
  } cases[] = {
      {"contents beyond the ceiling", bomb, MessageLabel{41, true}},
      {"a request", Frame(BinaryBody(Value::FromDict({{"id", Value::Integer(-3)}, {"contents", large}}))),
       MessageLabel{-3, false}},
      {"reply as text", Frame(BinaryBody(Value::FromDict({{"id", Value::UInt64(2)}, {"reply", Value::Text("YES")}}))),
       MessageLabel{2, true}},
      {"no label at all", Frame(BinaryBody(Value::FromDict({}))), MessageLabel{0, false}},
      {"text body", Frame("{id = 1; reply = YES;}"), std::nullopt},
      {"root not a dictionary", Frame(BinaryBody(Value::FromArray({}))), std::nullopt},
      {"id of another kind", Frame(BinaryBody(Value::FromDict({{"id", Value::Real64(1.5)}}))), std::nullopt},
      {"truncated body", Frame(BinaryBody(Value::FromDict({{"id", Value::UInt64(1)}})).substr(0, 30)),
       std::nullopt},
      {"short frame", bomb.substr(0, bomb.size() - 1), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<MessageLabel> got = PeekMessage(c.frame, tight);
    // Stops the test on a mismatch, so that past the next line both sides hold a label and can be
    // read.
    ASSERT_EQ(got.has_value(), c.label.has_value());
    if (!got) continue;
    EXPECT_EQ(got->ID, c.label->ID);
    EXPECT_EQ(got->Reply, c.label->Reply);
  }
}

}  // namespace
}  // namespace kv::net
