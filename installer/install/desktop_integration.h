#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "installer/install/disk.h"
#include "installer/layout/layout.h"
#include "installer/result.h"

// What makes the installed launcher part of the desktop: its menu entry, its icons and its command.
namespace tamberol::setup {

// The program as one argument of a desktop file's Exec key: quoted when it holds a reserved character,
// then escaped as a string value of the key file (a literal % doubled).
std::string desktop_exec_argument(const std::filesystem::path& program);

// The template with every Exec line naming the program.
std::string desktop_entry_for(std::string_view template_text, const std::filesystem::path& program);

// Writes the desktop file of the version folder, its Exec naming the program through `current`.
Status install_desktop_entry(Disk& disk, const Layout& layout, std::string_view version);

// Copies the version's hicolor icons into the user's icon theme, never through a link below it.
Status install_icons(Disk& disk, const Layout& layout, std::string_view version);

// not_made: it could not be made (its folder is a file, say); the launcher is there without it.
enum class BinLinkState { made, already_ours, left_alone, not_made };

// ~/.local/bin/tamberol pointing through `current`, made only where nothing is; something else there is
// left alone.
Result<BinLinkState> install_bin_link(Disk& disk, const Layout& layout);
bool bin_link_is_ours(Disk& disk, const Layout& layout);

struct BinLinkOutcome {
  BinLinkState state = BinLinkState::made;
  std::string failure;  // why it was not made
};

// The command, the menu entry and the icons of the version, in that order. They name the program through
// `current`, so they are made once `current` names the version, complete. A command that cannot be made
// does not stop the rest: the menu entry and the full path still start the launcher.
Result<BinLinkOutcome> integrate_with_desktop(Disk& disk, const Layout& layout, std::string_view version);

// Takes back what integrate_with_desktop() made: the menu entry, the launcher's icon in every size folder
// of the icon theme and the command when it is the installer's link. Nothing is removed through a link
// (a size folder that is one is someone else's) and a failure leaves that one file as it was: what failed
// is returned.
std::vector<NotRemoved> take_back_desktop_integration(Disk& disk, const Layout& layout);

}  // namespace tamberol::setup
