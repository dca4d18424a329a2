/*
 * Matches command-line arguments against a table of declared options and writes the values
 * straight into the caller's variables. Declaring an option stores a pointer to its variable,
 * which must still exist when arguments are parsed, and a text copy of its current value for the
 * usage listing. Parsing writes as it goes, so options ahead of a faulty one have already taken
 * effect when the error returns.
 */
#include "flags/flags.h"

#include "base/secret.h"
#include "plist/value.h"

namespace kv::flags {

// The spelling must match exactly: "tRUE", "yes" and the empty text from "-x=" all fail.
Result<bool> ParseBool(std::string_view text) {
  for (std::string_view on : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == on) return true;
  }
  for (std::string_view off : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == off) return false;
  }
  return Fail("parse error");
}

void FlagSet::Bool(std::string name, bool* target, std::string usage) {
  flags_[std::move(name)] = Flag{true, target, nullptr, std::move(usage), *target ? "true" : "false"};
}

void FlagSet::String(std::string name, std::string* target, std::string usage) {
  flags_[std::move(name)] = Flag{false, nullptr, target, std::move(usage), *target};
}

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& arguments) const {
  std::size_t i = 0;
  while (i < arguments.size()) {
    const std::string& arg = arguments[i];
    // The size test also stops at an empty argument and makes arg[1] valid to read. i stays put,
    // so this argument heads the returned rest.
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    // A value may be a secret (a URL with a password): the copies made
    // here go wiped.
    std::string name = arg.substr(dashes);
    const ScopedWipe wipe_name(&name);
    if (name.empty() || name[0] == '-' || name[0] == '=') return Fail("bad flag syntax: " + arg);
    ++i;

    bool has_value = false;
    std::string value;
    const ScopedWipe wipe_value(&value);
    // Splits at the first "=", so -url=a=b gives the name url and the value a=b. The value is
    // copied before resize cuts it off.
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) return Fail("flag provided but not defined: -" + name);
    const Flag& flag = it->second;
    if (flag.is_bool) {
      if (!has_value) {
        *flag.bool_target = true;
        continue;
      }
      auto on = ParseBool(value);
      if (!on) {
        return Fail("invalid boolean value " + plist::Quote(value) + " for -" + name + ": " + on.error().message());
      }
      *flag.bool_target = *on;
      continue;
    }
    // The next argument is taken even if it begins with a dash: "-url -v" sets url to "-v".
    // "-url=" sets it to empty text and takes nothing more.
    if (!has_value && i < arguments.size()) {
      value = arguments[i++];
      has_value = true;
    }
    if (!has_value) return Fail("flag needs an argument: -" + name);
    *flag.string_target = value;
  }
  return std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
}

std::string FlagSet::Usage(std::string_view program) const {
  std::string out = "Usage of ";
  out.append(program);
  out += ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string entry = "  -" + name;
    if (!flag.is_bool) entry += " string";
    // "  -v" is 4 characters, so a one-letter switch keeps its usage on the same line; longer
    // entries continue on the next.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += flag.usage;
    if (!flag.is_bool && !flag.default_value.empty()) entry += " (default " + plist::Quote(flag.default_value) + ")";
    if (flag.is_bool && flag.default_value == "true") entry += " (default true)";
    out += entry + "\n";
  }
  return out;
}

}  // namespace kv::flags
