// Test support: the lines that kvctl logs on standard error, without the
// date and time that start each ("2026/12/15 22:21:28 ").
#ifndef KV_TESTING_LOG_LINES_H_
#define KV_TESTING_LOG_LINES_H_

#include <string>
#include <vector>

namespace kv::testing {

// Every line of the log, in order.
std::vector<std::string> LogLines(const std::string& err);

// The last line of the log; empty when there is none.
std::string LastLogLine(const std::string& err);

}  // namespace kv::testing

#endif  // KV_TESTING_LOG_LINES_H_
