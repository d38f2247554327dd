#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tamberol::setup {

enum class EntryKind { file, folder, link, other };

struct EntryFacts {
  EntryKind kind = EntryKind::other;
  unsigned mode = 0;  // permission bits
  uint64_t size = 0;  // of a file
};

// What is at the path itself (a link is not followed); none when nothing is there or it cannot be looked
// at.
std::optional<EntryFacts> entry_facts(const std::filesystem::path& path);

}  // namespace tamberol::setup
