/*
 * Puts the launcher into the user's desktop and takes it out again: a desktop entry, one icon per
 * size and a link in the bin folder. Installing reads the entry's template and the icons from the
 * version's own folder, while the entry and the link point at layout.current_program(). A failed
 * link is only reported in the outcome, but a failed entry or icon fails the integration. Removal
 * works from the layout alone, goes on past failures and returns what it could not remove.
 */
#include "installer/install/desktop_integration.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReservedInExec = " \t\n\"'\\><~|&;$*?#()`";
constexpr std::string_view kEscapedInQuotes = "\"`$\\";

fs::path icons_of_version(const Layout& layout, std::string_view version) {
  return layout.version_dir(version) / "icons" / "hicolor";
}

// Writes the file unless it holds these bytes already (a plain file, not a link): the version in force
// installed again then needs no room on the disk, and a full disk does not fail an install that changes
// nothing.
OsResult<void> write_unless_same(Disk& disk, const fs::path& path, std::string_view bytes, unsigned mode) {
  // Failing to read the file, as when it does not exist yet, is no error here; it just leads to
  // the write.
  if (auto there = disk.read_small_file(path, bytes.size()); there && *there == bytes) return {};
  return replace_file(disk, path, bytes, mode);
}

}  // namespace

// Escapes in two layers, because a reader of the entry undoes them in turn: first the key file's
// string escapes, then the quoting of the Exec line. A backslash in the path is doubled by the
// quoting and doubled again by the key file, so one becomes four. "/a$b" comes out as "/a\\$b"
// inside double quotes.
std::string desktop_exec_argument(const fs::path& program) {
  const std::string raw = program.string();
  std::string argument;
  if (raw.find_first_of(kReservedInExec) == std::string::npos) {
    argument = raw;
  } else {
    argument = "\"";
    for (char c : raw) {
      if (kEscapedInQuotes.find(c) != std::string_view::npos) argument += '\\';
      argument += c;
    }
    argument += '"';
  }
  // The key file's own escapes come on top of the quoting.
  std::string value;
  for (char c : argument) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      // A single '%' would start a field code in an Exec line, so it is doubled even in a path
      // that needs no quotes.
      case '%': value += "%%"; break;
      default: value += c;
    }
  }
  return value;
}

std::string desktop_entry_for(std::string_view template_text, const fs::path& program) {
  std::string out;
  size_t start = 0;
  while (start < template_text.size()) {
    size_t end = template_text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = template_text.size();
    const std::string_view line = template_text.substr(start, end - start);
    // The whole line is replaced, so arguments after the program in the template are dropped. Only
    // a line that begins with this key matches; "TryExec=" is copied.
    if (line.starts_with("Exec=")) {
      out += "Exec=" + desktop_exec_argument(program);
    } else {
      out += line;
    }
    out += '\n';
    // Steps past the newline. After an unterminated last line this lands beyond the end and stops
    // the loop, so that line gains a newline; text that already ends in one gets no extra line.
    start = end + 1;
  }
  return out;
}

Status install_desktop_entry(Disk& disk, const Layout& layout, std::string_view version) {
  const fs::path source = layout.version_dir(version) / layout.desktop_file.filename();
  auto text = disk.read_file(source);
  if (!text) return os_failure("read", source, text.error());
  const fs::path folder = layout.desktop_file.parent_path();
  if (auto r = make_dirs(disk, folder); !r) return os_failure("create the folder", folder, r.error());
  // The entry names the current program, not the version's folder, so the version matters only
  // through the template it ships.
  const std::string entry = desktop_entry_for(*text, layout.current_program());
  if (auto r = write_unless_same(disk, layout.desktop_file, entry, 0644); !r) {
    return os_failure("write", layout.desktop_file, r.error());
  }
  return {};
}

// The sizes come from what this version ships, not from a fixed list. The first failure ends the
// run, and icons written before it stay in place.
Status install_icons(Disk& disk, const Layout& layout, std::string_view version) {
  const fs::path source_theme = icons_of_version(layout, version);
  auto sizes = disk.list_dir(source_theme);
  if (!sizes) return os_failure("read the folder", source_theme, sizes.error());
  for (const std::string& size : *sizes) {
    const fs::path source = source_theme / size / "apps" / layout.icon_file_name();
    // A size folder need not hold the launcher's icon; such a size is passed over.
    if (!disk.exists(source)) continue;
    auto bytes = disk.read_file(source);
    if (!bytes) return os_failure("read", source, bytes.error());
    const fs::path target = layout.icon_theme / size / "apps" / layout.icon_file_name();
    // A size folder that is a link leads to someone else's folder: an icon written there would overwrite
    // a file of theirs and could not be taken back, so that size goes without the launcher's icon.
    if (!reached_without_links(disk, layout.icon_theme, target)) continue;
    if (auto r = make_dirs(disk, target.parent_path()); !r) {
      return os_failure("create the folder", target.parent_path(), r.error());
    }
    if (auto r = write_unless_same(disk, target, *bytes, 0644); !r) return os_failure("write", target, r.error());
  }
  return {};
}

// Ownership is judged by the link's target, compared as a path without following it. A plain file,
// a missing link or a link to another place is not ours, and so is neither replaced nor removed.
bool bin_link_is_ours(Disk& disk, const Layout& layout) {
  auto target = disk.read_symlink(layout.bin_link);
  return target && *target == layout.current_program();
}

Result<BinLinkState> install_bin_link(Disk& disk, const Layout& layout) {
  if (bin_link_is_ours(disk, layout)) return BinLinkState::already_ours;
  if (disk.exists(layout.bin_link)) return BinLinkState::left_alone;
  const fs::path folder = layout.bin_link.parent_path();
  if (auto r = make_dirs(disk, folder); !r) return os_failure("create the folder", folder, r.error());
  // The link is made under a temporary name and then renamed into place without replacing, so
  // whatever turns up at the final name after the check above is kept.
  const fs::path partial = partial_name_of(layout.bin_link);
  // A leftover from an interrupted run would otherwise stand in the way of the new link.
  if (auto r = disk.remove_all(partial); !r) return os_failure("remove", partial, r.error());
  if (auto r = disk.make_symlink(layout.current_program(), partial); !r) {
    return os_failure("create the link", partial, r.error());
  }
  auto placed = disk.rename_noreplace(partial, layout.bin_link);
  if (!placed) {
    (void)disk.remove_all(partial);
    // Something appeared there meanwhile: it is not ours to replace.
    if (placed.error().kind == core::platform::OsErrorKind::already_exists) return BinLinkState::left_alone;
    return os_failure("create the link", layout.bin_link, placed.error());
  }
  // The rename is an entry in the folder, so the folder is flushed to make it last through a
  // crash.
  if (auto s = disk.sync_dir(folder); !s) return os_failure("flush the folder", folder, s.error());
  return BinLinkState::made;
}

Result<BinLinkOutcome> integrate_with_desktop(Disk& disk, const Layout& layout, std::string_view version) {
  BinLinkOutcome bin;
  if (auto made = install_bin_link(disk, layout)) {
    bin.state = *made;
  } else {
    // The error is kept as the outcome's message and the work goes on: the launcher can still be
    // started from its desktop entry.
    bin = {BinLinkState::not_made, std::move(made.error().message)};
  }
  SETUP_TRY_VOID(install_desktop_entry(disk, layout, version));
  SETUP_TRY_VOID(install_icons(disk, layout, version));
  return bin;
}

std::vector<NotRemoved> take_back_desktop_integration(Disk& disk, const Layout& layout) {
  std::vector<NotRemoved> failed;
  // Something already gone is not a failure, so taking the integration back a second time reports
  // nothing for it.
  const auto remove = [&](const fs::path& path) {
    if (!disk.exists(path)) return;
    if (auto removed = disk.remove_all(path); !removed) failed.push_back({path, removed.error()});
  };
  if (reached_without_links(disk, layout.desktop_file.parent_path(), layout.desktop_file)) remove(layout.desktop_file);
  // Lists the sizes in the user's theme, not those of one version, so an icon left by a version
  // that shipped other sizes is found too. Only the icon goes; the size folders stay.
  if (auto sizes = disk.list_dir(layout.icon_theme)) {
    for (const std::string& size : *sizes) {
      const fs::path icon = layout.icon_theme / size / "apps" / layout.icon_file_name();
      // Mirrors the check in install_icons: behind a linked folder the launcher wrote no icon, so
      // a file of that name there is not its own.
      if (reached_without_links(disk, layout.icon_theme, icon)) remove(icon);
    }
  }
  if (bin_link_is_ours(disk, layout)) remove(layout.bin_link);
  return failed;
}

}  // namespace tamberol::setup
