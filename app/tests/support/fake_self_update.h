#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <utility>

#include "app/launcher/launcher.h"

namespace tamberol::testing {

// The launcher's updater with an install of the test's own; it never checks for an update.
class FakeSelfUpdate final : public launcher::SelfUpdate {
 public:
  explicit FakeSelfUpdate(std::function<core::Status()> install) : install_(std::move(install)) {}
  void check_after_config_refresh(const std::shared_ptr<launcher::Launcher>&) override {}
  core::Status install(std::shared_ptr<launcher::Launcher>, std::stop_token) override { return install_(); }

 private:
  std::function<core::Status()> install_;
};

}  // namespace tamberol::testing
