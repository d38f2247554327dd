#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/update_handover.h"
#include "installer/result.h"

// Where the launcher is installed for one user, following the XDG base directories.
namespace tamberol::setup {

// The program's name in every version folder and on the command line.
inline constexpr std::string_view kProgramName = "tamberol";
// The folder of the installed versions; the current link names versions/{version}. The launcher looks
// for itself there too (the handover's own name for it).
inline constexpr std::string_view kVersionsFolder = launcher::config::kVersionsFolder;

struct Layout {
  std::filesystem::path home;
  std::filesystem::path data_home;      // $XDG_DATA_HOME, else ~/.local/share
  std::filesystem::path root;           // data_home/tamberol-launcher: everything below is the installer's
  std::filesystem::path bin_link;       // ~/.local/bin/tamberol
  std::filesystem::path desktop_file;   // data_home/applications/{application id}.desktop
  std::filesystem::path icon_theme;     // data_home/icons/hicolor
  std::filesystem::path launcher_data;  // the launcher's data folder: $TAMBEROL_ROOT, else data_home/Tamberol
  // What the launcher's web view keeps under its application id: the page's storage in data_home, its
  // cache in $XDG_CACHE_HOME (else ~/.cache).
  std::filesystem::path web_view_data;
  std::filesystem::path web_view_cache;
  // The window's saved size and position: {config home}/{application id}/.window-state.json, the config
  // home being $XDG_CONFIG_HOME, else ~/.config.
  std::filesystem::path window_state;

  std::filesystem::path versions() const { return root / kVersionsFolder; }
  std::filesystem::path version_dir(std::string_view version) const { return versions() / version; }
  // The link to the version in force.
  std::filesystem::path current() const { return root / "current"; }
  // The program through `current`: what the desktop file and the bin link name.
  std::filesystem::path current_program() const { return current() / kProgramName; }
  // Where a package is unpacked before it is renamed into versions/.
  std::filesystem::path incoming() const { return root / "incoming"; }
  std::filesystem::path lock_file() const { return root / ".lock"; }
  std::filesystem::path log_file() const { return root / "tamberol-setup.log"; }
  // The icon file name, in each {n}x{n}/apps folder of a hicolor tree.
  std::string icon_file_name() const;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Fails when HOME is not an absolute folder (the command's link lives under it). Relative XDG values are
// ignored, as the base directory rules ask.
Result<Layout> layout_from(const EnvLookup& env);

}  // namespace tamberol::setup
