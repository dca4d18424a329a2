#include "kvd_sim/parsed_request.h"

namespace kv::kvdsim {

std::optional<ParsedRequest> ParseRequest(const plist::Value& contents) {
  const plist::Dict* d = contents.If<plist::Dict>();
  if (d == nullptr) return std::nullopt;
  auto r = d->find("request");
  if (r == d->end() || !r->second.Is<std::string>()) return std::nullopt;
  ParsedRequest p;
  p.name = *r->second.If<std::string>();
  if (auto it = d->find("parameters"); it != d->end()) {
    const plist::Dict* params = it->second.If<plist::Dict>();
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
