// Request notation: the arguments after the options (the input split at NUL
// bytes) become requests or an error. (kind:link) sources are parsed as
// links but never read: the content handed back is the link's own decoded
// path or URL, so that JSON and property-list content can be written into
// the link itself. Accepted requests keep the shape of the arguments and
// survive the request-record form unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/request.h"
#include "same_value.h"
#include "split.h"
#include "kvctl/notation.h"
#include "parameter/link.h"
#include "plist/decode.h"
#include "plist/xml_writer.h"

namespace {

// Text the XML writer keeps as it is (it replaces bytes that are not UTF-8
// and characters XML does not allow).
bool Plain(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

[[nodiscard]] kv::Result<std::string> ReadNothing(std::string_view link, std::string_view) {
  auto target = kv::parameter::ParseLink(link);
  if (!target) return kv::Fail(target.error());
  return target->where;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  const std::vector<std::string> arguments = kv::fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  auto requests = kvctl::requestsFromArguments(arguments, ReadNothing);
  if (!requests) {
    const std::string& m = requests.error().message();
    for (std::string_view prefix : {"illegal parameter without request: ", "illegal duplicate parameter: ",
                                    "invalid parameter: ", "invalid coercion: "}) {
      if (m.starts_with(prefix)) return 0;
    }
    __builtin_trap();
  }

  // One request per argument without "=", in order, each with a dictionary
  // holding at most the parameters that follow it.
  std::size_t next = 0;
  for (const std::string& argument : arguments) {
    if (argument.find('=') != std::string::npos) continue;
    if (next >= requests->size() || (*requests)[next].request != argument) __builtin_trap();
    if (!(*requests)[next].parameters) __builtin_trap();
    ++next;
  }
  if (next != requests->size()) __builtin_trap();

  // The record form reads back to the same requests.
  const plist::Value records = api::ToValue(*requests);
  auto again = api::RequestsFromValue(records);
  if (!again || again->size() != requests->size()) __builtin_trap();
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const api::Request& a = (*requests)[i];
    const api::Request& b = (*again)[i];
    if (a.request != b.request) __builtin_trap();
    if (a.parameters->empty() ? b.parameters.has_value() : !fuzz::SameParameters(b.parameters, a.parameters)) __builtin_trap();
  }

  // As a file configuration: when it can be written it reads back with as
  // many requests, and with the same names and parameter names where these
  // are plain text.
  auto xml = plist::EncodeXML(records);
  if (!xml) return 0;
  auto decoded = plist::Decode(*xml);
  if (!decoded) __builtin_trap();
  auto read = api::RequestsFromValue(*decoded);
  if (!read || read->size() != requests->size()) __builtin_trap();
  for (std::size_t i = 0; i < requests->size(); ++i) {
    const api::Request& a = (*requests)[i];
    const api::Request& b = (*read)[i];
    if (Plain(a.request) && a.request != b.request) __builtin_trap();
    const std::size_t count = b.parameters ? b.parameters->size() : 0;
    if (count > a.parameters->size()) __builtin_trap();
    bool plain = true;
    for (const auto& [name, value] : *a.parameters) {
      plain = plain && Plain(name);
      if (Plain(name) && !b.parameters->contains(name)) __builtin_trap();
    }
    if (plain && count != a.parameters->size()) __builtin_trap();
  }
  return 0;
}
