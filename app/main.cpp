// The launcher's entry: the data root, logging, then the desktop application with its set-up hook.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "app/shell/desktop.h"
#include "app/shell/logfile/logging.h"
#include "core/fsutil/data_dirs.h"
#include "core/log/log.h"
#include "core/platform/paths.h"

namespace {

using namespace tamberol;

// TAMBEROL_ROOT exactly as set when it is not empty, else the per-user default.
std::optional<std::filesystem::path> data_root() {
  if (auto root = core::platform::env_var("TAMBEROL_ROOT"); root && !root->empty()) return std::filesystem::path(*root);
  return core::default_data_root();
}

}  // namespace

int main(int argc, char** argv) {
  launcher::shell::DesktopOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  const auto root = data_root();
  launcher::shell::start_logging(root);

  const int code = launcher::shell::run_desktop(options, [](launcher::shell::Desktop&) -> core::Result<std::shared_ptr<launcher::Launcher>> {
    return std::unexpected(core::internal_error("the launcher is not part of this build yet"));
  });
  // Ends at once: a running job or game is neither cancelled nor waited for (a download resumes on the
  // next start).
  core::log::shared_sinks()->flush();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}
