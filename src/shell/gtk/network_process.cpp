#include "shell/gtk/network_process.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace kv::shell::gtk {

std::vector<pid_t> network_processes() {
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  const std::filesystem::directory_iterator end;
  for (std::filesystem::directory_iterator it("/proc", ec); !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.size() > 9 ||
        name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream stat(it->path() / "stat");
    std::string text;
    std::getline(stat, text);
    // The command name is in parentheses and may hold either; the parent id follows the state.
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<pid_t> found;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    for (pid_t child : children[pid]) {
      todo.push_back(child);
      // By its command name (the program's file name, cut to 15 bytes), which stays readable
      // while the process is ending, unlike its executable's link.
      std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
      std::string command;
      std::getline(comm, command);
      if (command == "WebKitNetworkPr") found.push_back(child);
    }
  }
  return found;
}

int open_pidfd(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace kv::shell::gtk
