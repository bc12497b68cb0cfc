// Build step: checks a program configuration text and writes its start page's host.
//   program-config-check <config.json> <host-file>
// Exit 1 with a message on standard error when the text must not be built in; the host file is
// rewritten only when its content changes, so that an unchanged host rebuilds nothing.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "config/program_config_check.h"

namespace {

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: program-config-check <config.json> <host-file>\n";
    return 2;
  }
  std::string text;
  if (!read_file(argv[1], text)) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  const auto facts = kv::config::check_program_config(text);
  if (!facts) {
    std::cerr << argv[1] << ": program configuration refused: " << facts.error() << '\n';
    return 1;
  }
  if (facts->start_failure) {
    std::cerr << argv[1]
              << ": note: the program built with it ends at start: " << *facts->start_failure
              << '\n';
  }
  std::string old;
  if (read_file(argv[2], old) && old == facts->start_host) return 0;
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << facts->start_host;
  out.close();
  if (!out) {
    std::cerr << argv[2] << ": cannot be written\n";
    return 1;
  }
  return 0;
}
