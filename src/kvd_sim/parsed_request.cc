#include "kvd_sim/parsed_request.h"

#include "api/request.h"

namespace kv::kvdsim {

std::optional<ParsedRequest> ParseRequest(const plist::Value& contents) {
  const auto record = api::FindRequestRecord(contents);
  const std::string* name = record.Name();
  if (name == nullptr) return std::nullopt;
  ParsedRequest p;
  p.name = *name;
  if (record.parameters != nullptr) {
    const plist::Dict* params = record.Parameters();
    if (params == nullptr) return std::nullopt;
    p.parameters = *params;
  }
  return p;
}

const plist::Value* Parameter(const plist::Dict& parameters, std::string_view key) {
  auto it = parameters.find(key);
  return it == parameters.end() ? nullptr : &it->second;
}

}  // namespace kv::kvdsim
