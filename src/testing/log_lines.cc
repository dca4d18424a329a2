/*
 * Splits captured log text at its line breaks and cuts 20 characters from the front of each long
 * enough line, by length alone.
 */
#include "testing/log_lines.h"

#include <sstream>

namespace kv::testing {

std::vector<std::string> LogLines(const std::string& err) {
  constexpr std::size_t kDateAndTime = 20;  // "2026/12/15 22:21:28 "
  std::vector<std::string> lines;
  std::istringstream in(err);
  // A line of 20 characters or fewer stays whole.
  for (std::string l; std::getline(in, l);) lines.push_back(l.size() > kDateAndTime ? l.substr(kDateAndTime) : l);
  return lines;
}

std::string LastLogLine(const std::string& err) {
  auto lines = LogLines(err);
  return lines.empty() ? "" : lines.back();
}

}  // namespace kv::testing
