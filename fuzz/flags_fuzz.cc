// The option parser with kvctl's options, on arguments made from the input
// split at NUL bytes. Parsing stops where it should, fails only with its
// own messages, and the values it set are set again, the same, from their
// "-name=value" form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flags/flags.h"
#include "kvctl/app.h"
#include "kvctl/options.h"
#include "split.h"

namespace {

using kv::kvctl::Options;

std::vector<std::string> Written(const Options& o) {
  const auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  return {"-help=" + b(o.help), "-version=" + b(o.version), "-url=" + o.url, "--verbose=" + b(o.verbose),
          "-netrc=" + o.netrc, "-legal=" + b(o.legal), "-browse=" + b(o.browse), "-format=" + o.format,
          "-authenticate-on-connect=" + b(o.authenticate_on_connect),
          "-client-certificate=" + o.client_certificate, "-client-key=" + o.client_key, "-debug=" + o.debug,
          "-to-file-configuration=" + o.to_file_configuration,
          "-from-file-configuration=" + o.from_file_configuration,
          "-as-file-configuration=" + b(o.as_file_configuration), "-cert-create=" + b(o.cert_create),
          "-sun-trigger=" + b(o.sun_trigger), "--"};
}

bool Same(const Options& a, const Options& b) {
  return a.help == b.help && a.version == b.version && a.url == b.url && a.verbose == b.verbose &&
         a.netrc == b.netrc && a.legal == b.legal && a.browse == b.browse && a.format == b.format &&
         a.authenticate_on_connect == b.authenticate_on_connect && a.client_certificate == b.client_certificate &&
         a.client_key == b.client_key && a.debug == b.debug && a.to_file_configuration == b.to_file_configuration &&
         a.from_file_configuration == b.from_file_configuration && a.as_file_configuration == b.as_file_configuration &&
         a.cert_create == b.cert_create && a.sun_trigger == b.sun_trigger;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  const std::vector<std::string> arguments =
      size == 0 ? std::vector<std::string>{} : fuzz::SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  Options o;
  flags::FlagSet set;
  kvctl::DeclareOptions(&set, &o);
  if (set.Usage("kvctl").empty()) __builtin_trap();

  auto rest = set.Parse(arguments);
  if (!rest) {
    const std::string& m = rest.error().message();
    for (std::string_view prefix : {"flag provided but not defined: -", "flag needs an argument: -",
                                    "invalid boolean value \"", "bad flag syntax: "}) {
      if (m.starts_with(prefix)) return 0;
    }
    __builtin_trap();
  }

  // What is left is the tail of the arguments, and it starts where the
  // options stop: at an argument that is no option, or after "--".
  if (rest->size() > arguments.size()) __builtin_trap();
  const std::size_t k = arguments.size() - rest->size();
  for (std::size_t i = 0; i < rest->size(); ++i) {
    if ((*rest)[i] != arguments[k + i]) __builtin_trap();
  }
  if (!rest->empty()) {
    const std::string& first = rest->front();
    const bool option_like = first.size() >= 2 && first[0] == '-';
    if (option_like && (k == 0 || arguments[k - 1] != "--")) __builtin_trap();
  }

  // The values set read back from their written form.
  Options copy;
  flags::FlagSet again;
  kvctl::DeclareOptions(&again, &copy);
  auto none = again.Parse(Written(o));
  if (!none || !none->empty() || !Same(o, copy)) __builtin_trap();
  return 0;
}
