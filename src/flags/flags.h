// FlagSet: command-line options in the classic single-dash style.
//
// An option is written with one or two leading dashes (-url or --url). A text
// option takes its value after "=" in the same argument or from the next
// argument; a switch is turned on by its name alone or set with "=" and one
// of 1 t T TRUE true True / 0 f F FALSE false False, and never takes the
// next argument. Parsing stops at the first argument that does not begin
// with "-", at "-" alone, or after "--" (which is dropped).
#ifndef KV_FLAGS_FLAGS_H_
#define KV_FLAGS_FLAGS_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kv::flags {

class FlagSet {
 public:
  // Declares a switch or text option that writes to *target. The value of
  // *target at declaration is the default. Several names may share a target.
  void Bool(std::string name, bool* target, std::string usage);
  void String(std::string name, std::string* target, std::string usage);

  // Parses the arguments (without the program name) and returns those left
  // after the options. Fails with one of "flag provided but not defined: -x",
  // "flag needs an argument: -x", "invalid boolean value \"v\" for -x: parse
  // error" or "bad flag syntax: arg".
  [[nodiscard]] Result<std::vector<std::string>> Parse(const std::vector<std::string>& arguments) const;

  // The usage listing: "Usage of <program>:" and one entry per option in
  // byte order of the names.
  std::string Usage(std::string_view program) const;

 private:
  struct Flag {
    bool is_bool = false;
    bool* bool_target = nullptr;
    std::string* string_target = nullptr;
    std::string usage;
    std::string default_value;
  };
  std::map<std::string, Flag> flags_;
};

// Reads a switch value: 1 t T TRUE true True or 0 f F FALSE false False.
[[nodiscard]] Result<bool> ParseBool(std::string_view text);

}  // namespace kv::flags

#endif  // KV_FLAGS_FLAGS_H_
