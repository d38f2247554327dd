/*
 * Compares a version folder with its package in one pass over the archive, stopping at the first
 * difference. For a file the cheap checks come first (links, kind, permissions, size), and only
 * one that passes them is opened and compared with the chunks the reader unpacks. An error result
 * comes from the reader alone; an installed file that cannot be opened or read counts as
 * different.
 */
#include "installer/install/installed_copy.h"

#include <algorithm>
#include <vector>

#include "core/platform/file.h"
#include "installer/package/package_reader.h"
#include "installer/platform/entry_facts.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;

// Reads exactly as many bytes as the buffer holds; false at an early end of the file or on an error.
bool read_exactly(const core::platform::File& file, std::span<char> buffer) {
  // A read may return fewer bytes than asked for, so further reads fill the rest of the buffer.
  while (!buffer.empty()) {
    auto n = file.read(buffer);
    if (!n || *n == 0) return false;
    buffer = buffer.subspan(*n);
  }
  return true;
}

// Whether the file holds the bytes of the reader's current entry; the sizes are known to be equal.
Result<bool> same_bytes(PackageReader& reader, const fs::path& path) {
  core::platform::OpenOptions options = core::platform::OpenOptions::read_only();
  // The path is opened separately from the caller's checks, so a link that has taken the file's
  // place since then is refused here too.
  options.no_follow = true;
  options.regular_only = true;
  auto file = core::platform::File::open(path, options);
  if (!file) return false;
  std::vector<char> installed;
  for (;;) {
    auto chunk = reader.read_chunk();
    if (!chunk) return std::unexpected(chunk.error());
    // An empty chunk ends the entry. Bytes beyond it in the installed file would go unread, which
    // is why the sizes must match beforehand.
    if (chunk->empty()) return true;
    installed.resize(chunk->size());
    if (!read_exactly(*file, installed) || !std::ranges::equal(installed, *chunk)) return false;
  }
}

}  // namespace

Result<std::optional<std::string>> how_installed_copy_differs(Disk& disk, std::span<const char> archive,
                                                              const fs::path& folder) {
  auto reader = PackageReader::open(archive);
  if (!reader) return std::unexpected(reader.error());
  for (;;) {
    auto next = reader->next();
    if (!next) return std::unexpected(next.error());
    if (!*next) return std::nullopt;
    const PackageEntry& entry = **next;
    const fs::path path = folder / entry.path;
    if (!reached_without_links(disk, folder, path)) return entry.path + " is reached through a link";
    const auto facts = entry_facts(path);
    if (!facts) return entry.path + " is missing";
    if (entry.is_directory) {
      if (facts->kind != EntryKind::folder) return entry.path + " is not a folder";
      continue;
    }
    if (facts->kind != EntryKind::file) return entry.path + " is not a plain file";
    if (facts->mode != entry.mode) return entry.path + " has other permissions than the installer's";
    if (facts->size != entry.size) return entry.path + " differs from the installer's";
    auto same = same_bytes(*reader, path);
    if (!same) return std::unexpected(same.error());
    if (!*same) return entry.path + " differs from the installer's";
  }
}

}  // namespace tamberol::setup
