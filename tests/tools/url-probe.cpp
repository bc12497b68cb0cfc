// Reads one address from standard input (bytes as given, one trailing newline dropped) and
// prints "OK <href>" or "ERR <message>", exiting 0 or 1.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "net/url.h"

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (!input.empty() && input.back() == '\n') input.pop_back();
  const auto url = kv::net::parse_url(input);
  if (!url) {
    std::cout << "ERR " << url.error() << '\n';
    return 1;
  }
  std::cout << "OK " << url->href << '\n';
  return 0;
}
