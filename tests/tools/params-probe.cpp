// params-probe NAME: reads a command payload (JSON text) from standard input, parses it as the
// page bridge does and prints what the call's task makes of it before any body runs:
//
//   OK                          OK
//   url "<url>"                 filename "<filename>"
//   filename "<filename>"       bytes <count>
//
// (texts as JSON strings), or the exact text the call would be answered with. Exit status 0 for a
// record, 1 for an answer text, 2 when the payload is not JSON or no name is given.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <variant>

#include "main/dispatch.h"
#include "util/json_text.h"
#include "util/json_value.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: params-probe NAME < payload.json\n");
    return 2;
  }
  std::string text(std::istreambuf_iterator<char>(std::cin), {});
  auto payload = kv::json::parse(text);
  if (!payload) {
    std::fprintf(stderr, "payload: %s\n", payload.error().c_str());
    return 2;
  }

  kv::shell::Invocation invocation;
  invocation.command = argv[1];
  invocation.args.json = std::move(text);
  const kv::CommandArgs args = kv::read_command_args(invocation);

  if (const auto* p = std::get_if<kv::app::DownloadFileParams>(&args)) {
    std::cout << "OK\nurl " << kv::jsontext::quoted(p->url) << "\nfilename "
              << kv::jsontext::quoted(p->filename) << "\n";
    return 0;
  }
  if (const auto* p = std::get_if<kv::app::BinaryDownloadParams>(&args)) {
    std::cout << "OK\nfilename " << kv::jsontext::quoted(p->filename) << "\nbytes "
              << p->binary.size() << "\n";
    return 0;
  }
  std::cout << std::get<std::string>(args) << "\n";
  return 1;
}
