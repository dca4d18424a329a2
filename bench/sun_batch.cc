// Answers sun-trigger questions in bulk for bench/sun_vs_ephem.py: one JSON
// question per input line, one line out for each, "ok " and the answer (the
// JSON string kvctl -sun-trigger prints) or "error " and the error's text.
#include <iostream>
#include <string>

#include "suntrigger/next_time.h"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    kv::Result<std::string> answer = kv::suntrigger::NextTime(line);
    if (answer) {
      std::cout << "ok " << *answer << '\n';
    } else {
      std::string message = answer.error().message();
      for (char& c : message) {
        if (c == '\n') c = ' ';
      }
      std::cout << "error " << message << '\n';
    }
  }
  return 0;
}
