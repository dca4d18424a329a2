#include "plist/decode.h"

#include "base/utf8.h"
#include "plist/binary_reader.h"
#include "plist/text_reader.h"
#include "plist/xml_reader.h"

namespace kv::plist {
namespace {

std::string_view SkipLeading(std::string_view s) {
  if (s.starts_with("\xEF\xBB\xBF")) s.remove_prefix(3);
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t' || s[0] == '\n' || s[0] == '\r')) s.remove_prefix(1);
  return s;
}

bool IsUTF16(std::string_view bytes) { return bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"); }

// The UTF-8 form of text in UTF-16 after its byte-order mark (unpaired
// surrogates become U+FFFD).
std::string FromUTF16(std::string_view bytes) {
  const bool big = bytes[0] == '\xFE';
  std::string out;
  out.reserve(bytes.size());
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(big ? (a << 8 | b) : (b << 8 | a));
  };
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    utf8::Append(&out, u);
  }
  return out;
}

bool LooksLikeXML(std::string_view bytes) {
  const std::string_view s = SkipLeading(bytes);
  return s.starts_with("<?xml") || s.starts_with("<!DOCTYPE") || s.starts_with("<!--") || s.starts_with("<plist");
}

}  // namespace

Result<Value> Decode(std::string_view bytes, const DecodeLimits& limits) {
  if (bytes.starts_with("bplist")) return DecodeBinary(bytes, limits);
  if (IsUTF16(bytes)) {
    // XML, or a text property list saved as UTF-16.
    Result<Value> xml = DecodeXML(bytes, limits);
    if (xml) return xml;
    if (Result<Value> text = DecodeText(FromUTF16(bytes), limits)) return text;
    return xml;
  }
  if (LooksLikeXML(bytes)) return DecodeXML(bytes, limits);
  Result<Value> text = DecodeText(bytes, limits);
  if (!text && SkipLeading(bytes).starts_with('<') && !SkipLeading(bytes).starts_with("<*")) {
    if (Result<Value> xml = DecodeXML(bytes, limits)) return xml;
  }
  return text;
}

Result<Value> DecodeInPlace(std::string* bytes) {
  // Only where Decode takes the XML reader's answer whatever it is: the
  // other forms may read the same bytes again after a failure.
  if (!bytes->starts_with("bplist") && !IsUTF16(*bytes) && LooksLikeXML(*bytes)) return DecodeXMLInPlace(bytes);
  return Decode(*bytes);
}

}  // namespace kv::plist
