#pragma once
// The application description the shell runs with: names, access rules, permissions, icons and
// built-in content. A constant of the program.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::shell {

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

// Reads "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when the text is not a semantic version.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Which remote pages may use the page bridge, and for what.
struct RemoteAccessRule {
  std::optional<std::string> scheme;  // none: any scheme
  std::string domain;                 // compared with the page's host
  std::vector<std::string> windows;   // window labels
  std::vector<std::string> services;  // services whose commands may be called
  bool shell_apis = false;            // the shell's own page interfaces
};

struct TraySettings {
  std::string icon_path;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
};

struct FileSystemScope {
  bool all = false;
  std::vector<std::string> scope;  // path patterns, "$DOWNLOAD/*"
};

// The thirteen groups of page interfaces the bridge may offer.
struct PageInterfaces {
  bool all = false;
  FileSystemScope fs;
  std::vector<std::string> shell_open_scope;  // empty: no pattern restricts addresses
};

struct Icon {
  std::uint32_t width = 0, height = 0;
  std::string_view rgba;
};

struct Asset {
  std::string_view brotli;  // stored compressed
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
};

struct ApplicationContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the configuration folder
  std::vector<std::string> icon_paths;
  std::optional<std::string> content_security_policy;
  std::vector<RemoteAccessRule> remote_access;
  bool updater_active = false;
  TraySettings tray;
  PageInterfaces page_interfaces;
  bool global_bridge = true;
  std::string dev_path, dist_dir;
  std::string before_build_command, before_dev_command;
  std::map<std::string, Asset, std::less<>> assets;
  std::vector<std::string> csp_script_hashes;
  Icon window_icon, tray_icon;
  PackageInfo package;
};

}  // namespace kv::shell
