#include "parameter/preprocess.h"

#include <string>

#include "parameter/link.h"
#include "plist/decode.h"
#include "plist/json_reader.h"

namespace kv::parameter {

Result<plist::Value> Preprocess(std::string_view text) { return Preprocess(text, getLink); }

Result<plist::Value> Preprocess(std::string_view text, const LinkReader& read) {
  const auto unchanged = [&] { return plist::Value::Text(std::string(text)); };
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return unchanged();
  const std::string_view inner = text.substr(1, text.size() - 2);
  const std::size_t colon = inner.find(':');
  if (colon == std::string_view::npos) return unchanged();
  const std::string_view kind = inner.substr(0, colon);
  const std::string_view link = inner.substr(colon + 1);

  if (kind == "raw") return plist::Value::Text(std::string(link));

  auto content = read(link, kind);
  if (!content) return Fail(content.error());
  if (kind == "json") return plist::DecodeJSON(*content);
  if (kind == "text") return plist::Value::Text(std::move(*content));
  if (kind == "plist") return plist::Decode(*content);
  return unchanged();
}

}  // namespace kv::parameter
