#pragma once
// The built-in application description.
#include "shell/context.h"
#include "util/result.h"

namespace kv::config {

inline constexpr const char* kProductName = "Kirvanel";
inline constexpr const char* kVersion = "1.0.0";
inline constexpr const char* kIdentifier = "com.quen.d63acd";
inline constexpr const char* kMainWindowLabel = "quen";

// Fails only when the version text is not a semantic version.
result<shell::ApplicationContext> application_context();

}  // namespace kv::config
