#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/devservice/service_config.h"

namespace tamberol::devtools {

// '*' matches any run of characters ('/' included), '?' any one character; everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

std::string_view fault_name(FaultKind kind);

// The fault rules in force and how often each has been applied.
class FaultBook {
 public:
  void replace(std::vector<FaultRule> rules);

  // The first rule that matches and still has requests left; taking it counts one use. Body faults are
  // only taken when the answer has a body (has_body), so a 304 does not use one up.
  std::optional<FaultRule> take(std::string_view method, std::string_view path, bool has_body);

 private:
  std::mutex mu_;
  std::vector<FaultRule> rules_;
  std::vector<uint64_t> used_;
};

}  // namespace tamberol::devtools
