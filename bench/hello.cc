// The floor of a C++ program's start-up: prints one line and exits.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
