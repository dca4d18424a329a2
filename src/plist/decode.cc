#include "plist/decode.h"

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

bool LooksLikeXML(std::string_view bytes) {
  if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) return true;
  const std::string_view s = SkipLeading(bytes);
  return s.starts_with("<?xml") || s.starts_with("<!DOCTYPE") || s.starts_with("<!--") || s.starts_with("<plist");
}

}  // namespace

Result<Value> Decode(std::string_view bytes) {
  if (bytes.starts_with("bplist")) return DecodeBinary(bytes);
  if (LooksLikeXML(bytes)) return DecodeXML(bytes);
  Result<Value> text = DecodeText(bytes);
  if (!text && SkipLeading(bytes).starts_with('<') && !SkipLeading(bytes).starts_with("<*")) {
    if (Result<Value> xml = DecodeXML(bytes)) return xml;
  }
  return text;
}

}  // namespace kv::plist
