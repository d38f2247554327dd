#include "installer/package/package_digest.h"

namespace tamberol::setup {

Status check_package_intact(const Package& package) {
  if (core::sha256_of(package.archive) != package.sha256) return fail(std::string(kDamagedInstallerMessage));
  return {};
}

}  // namespace tamberol::setup
