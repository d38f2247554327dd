/*
 * Works out the installation's paths from environment variables alone, without touching the disk.
 * HOME is required; the XDG variables fall back to folders below it, and the remaining paths are
 * joined from these.
 */
#include "installer/layout/layout.h"

#include "app/config/application.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace config = launcher::config;

std::optional<fs::path> absolute_value(const EnvLookup& env, const char* name) {
  auto value = env(name);
  // Unset, empty and relative values all count as absent, so that value_or puts the default in
  // their place.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  // Tidied as text only: /home/a/../b becomes /home/b, and links are not resolved.
  return fs::path(*value).lexically_normal();
}

}  // namespace

std::string Layout::icon_file_name() const { return std::string(config::kIdentifier) + ".png"; }

Result<Layout> layout_from(const EnvLookup& env) {
  auto home = absolute_value(env, "HOME");
  if (!home) return fail("HOME is not set to an absolute folder, so there is no place to install the launcher for you");
  Layout layout;
  layout.home = *home;
  layout.data_home = absolute_value(env, "XDG_DATA_HOME").value_or(*home / ".local" / "share");
  layout.root = layout.data_home / config::kPackageName;
  layout.bin_link = *home / ".local" / "bin" / kProgramName;
  layout.desktop_file = layout.data_home / "applications" / (std::string(config::kIdentifier) + ".desktop");
  layout.icon_theme = layout.data_home / "icons" / "hicolor";
  layout.web_view_data = layout.data_home / config::kIdentifier;
  // The identifier is appended to whichever folder was chosen, the variable's or the default.
  layout.web_view_cache = absolute_value(env, "XDG_CACHE_HOME").value_or(*home / ".cache") / config::kIdentifier;
  layout.window_state = absolute_value(env, "XDG_CONFIG_HOME").value_or(*home / ".config") / config::kIdentifier /
                        config::kWindowStateFileName;
  // The launcher takes TAMBEROL_ROOT exactly as set when it is not empty.
  if (auto root = env("TAMBEROL_ROOT"); root && !root->empty()) {
    // Unlike the XDG values, a relative path is kept here and nothing is normalized.
    layout.launcher_data = fs::path(*root);
  } else {
    layout.launcher_data = layout.data_home / "Tamberol";
  }
  return layout;
}

}  // namespace tamberol::setup
