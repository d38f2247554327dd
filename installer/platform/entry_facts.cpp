/*
 * Turns one lstat call into the kind, mode and size of a path.
 */
#include "installer/platform/entry_facts.h"

#include <sys/stat.h>

namespace tamberol::setup {

std::optional<EntryFacts> entry_facts(const std::filesystem::path& path) {
  struct ::stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  EntryFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.kind = EntryKind::file;
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = EntryKind::folder;
  } else if (S_ISLNK(st.st_mode)) {
    facts.kind = EntryKind::link;
  }
  // Keeps the set-uid, set-gid and sticky bits with the permissions, and drops the file type.
  facts.mode = static_cast<unsigned>(st.st_mode) & 07777u;
  facts.size = static_cast<uint64_t>(st.st_size);
  return facts;
}

}  // namespace tamberol::setup
