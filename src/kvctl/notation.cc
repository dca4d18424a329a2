#include "kvctl/notation.h"

#include "parameter/coerce.h"
#include "parameter/link.h"
#include "parameter/preprocess.h"

namespace kv::kvctl {

Result<std::vector<api::Request>> requestsFromArguments(const std::vector<std::string>& arguments) {
  return requestsFromArguments(arguments, parameter::getLink);
}

Result<std::vector<api::Request>> requestsFromArguments(const std::vector<std::string>& arguments,
                                                        const parameter::LinkReader& read) {
  std::vector<api::Request> requests;
  for (const std::string& argument : arguments) {
    const std::size_t equals = argument.find('=');
    if (equals == std::string::npos) {
      requests.push_back(api::Request{argument, plist::Dict{}});
      continue;
    }
    if (requests.empty()) return Fail("illegal parameter without request: " + argument);
    plist::Dict& parameters = *requests.back().parameters;
    const std::string name_text = argument.substr(0, equals);
    const std::string value_text = argument.substr(equals + 1);
    // The duplicate check comes before the value's source is read.
    if (parameters.contains(name_text.substr(0, name_text.find(':')))) {
      return Fail("illegal duplicate parameter: " + argument);
    }
    auto value = parameter::Preprocess(value_text, read);
    if (!value) return Fail(Wrap("invalid parameter: ", value.error()));
    auto coerced = parameter::CoerceForKey(name_text, *value);
    if (!coerced) return Fail(Wrap("invalid coercion: ", coerced.error()));
    parameters.insert_or_assign(std::move(coerced->first), std::move(coerced->second));
  }
  return requests;
}

}  // namespace kv::kvctl
