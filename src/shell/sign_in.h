#pragma once
// The loopback sign-in service. The access rule grants no service's commands to pages, so
// nothing reaches it; it is registered so that the application is assembled as described.
#include "shell/app.h"

namespace kv::shell {

class SignInService : public Service {
 public:
  std::string_view name() const override { return "oauth"; }
  std::vector<std::string> commands() const override { return {"start", "cancel"}; }
};

}  // namespace kv::shell
