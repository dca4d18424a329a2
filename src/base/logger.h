// The process-wide logger. Every line starts with the local date and time
// ("2026/12/15 22:21:28 ") and ends with a line break; a line made of several
// parts joins them with single spaces. Every control character of a line,
// tab and line feed within it too, is written as a visible escape
// (OneLineText), so that text from a daemon or the network never reaches
// the terminal or the log raw, nor starts a line that passes for a log
// line. Output goes to standard error until it is switched to a sink that
// discards everything. Safe to use from any thread.
#ifndef KV_BASE_LOGGER_H_
#define KV_BASE_LOGGER_H_

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

namespace kv::log {

// Sends log lines to a stream (nullptr discards them). The stream must
// outlive the logging.
void SetOutput(std::FILE* out);
void Discard();

// Writes one line: prefix, message, line break (one final line break of the
// message stands for it).
void Line(std::string_view message);

// Whether lines go anywhere (false while they are discarded).
bool Enabled();

// Writes one line made of the parts joined by single spaces; each part is
// written as operator<< writes it. Nothing is formatted while lines are
// discarded.
template <typename... Parts>
void Print(const Parts&... parts) {
  if (!Enabled()) return;
  std::ostringstream s;
  bool first = true;
  ((s << (first ? "" : " ") << parts, first = false), ...);
  Line(s.str());
}

// The date-time prefix for a point in time given as seconds since the epoch,
// in the local zone: "YYYY/MM/DD hh:mm:ss ".
std::string Prefix(long long seconds);

}  // namespace kv::log

#endif  // KV_BASE_LOGGER_H_
