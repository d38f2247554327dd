/*
 * Walks a zstd-compressed tar held in memory with libarchive, handing out one entry at a time and
 * then that entry's data in chunks. A caller opens a reader, calls next() and, for a file,
 * read_chunk() until it gets an empty chunk, then next() again. The reader owns the libarchive
 * handle, and libarchive's read errors come back as a message that the package is damaged.
 */
#include "installer/package/package_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <utility>

namespace tamberol::setup {
namespace {

std::string archive_text(struct ::archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

std::unexpected<Failure> damaged(std::string_view what) {
  return fail("The installer's package is damaged (" + std::string(what) + "): download the installer again");
}

}  // namespace

// Rebuilds the path from its parts, dropping empty and "." ones: "./bin//app/" becomes "bin/app",
// while "a/../b" is refused even though it would stay inside. A path with no parts left, such as
// "./", gives none.
std::optional<std::string> safe_entry_path(std::string_view raw) {
  if (raw.empty() || raw.front() == '/') return std::nullopt;
  std::string out;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t end = raw.find('/', start);
    if (end == std::string_view::npos) end = raw.size();
    const std::string_view part = raw.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Result<PackageReader> PackageReader::open(std::span<const char> bytes) {
  struct ::archive* a = archive_read_new();
  if (!a) return fail("Out of memory while opening the installer's package");
  // The reader takes the handle before the first step that can fail, so the early returns below
  // free it.
  PackageReader reader(a);
  if (archive_read_support_format_tar(a) != ARCHIVE_OK || archive_read_support_filter_zstd(a) != ARCHIVE_OK) {
    return damaged(archive_text(a));
  }
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return damaged(archive_text(a));
  return reader;
}

PackageReader::~PackageReader() {
  if (archive_) archive_read_free(archive_);
}

PackageReader::PackageReader(PackageReader&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), position_(other.position_) {}

PackageReader& PackageReader::operator=(PackageReader&& other) noexcept {
  if (this != &other) {
    if (archive_) archive_read_free(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
    position_ = other.position_;
  }
  return *this;
}

Result<std::optional<PackageEntry>> PackageReader::next() {
  struct ::archive_entry* entry = nullptr;
  const int r = archive_read_next_header(archive_, &entry);
  if (r == ARCHIVE_EOF) return std::optional<PackageEntry>();
  if (r != ARCHIVE_OK) return damaged(archive_text(archive_));
  const char* name = archive_entry_pathname(entry);
  auto path = safe_entry_path(name ? name : "");
  // An entry for the archive's root, "./", ends up here too, so the package has to be packed
  // without one.
  if (!path) return damaged(std::string("entry name ") + (name ? name : "(none)"));
  const auto type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR) return damaged("entry " + *path + " is neither a file nor a folder");
  position_ = 0;
  PackageEntry out;
  out.path = std::move(*path);
  out.is_directory = type == AE_IFDIR;
  // Drops the set-uid, set-gid, sticky and group or other write bits: 04777 becomes 0755.
  out.mode = static_cast<unsigned>(archive_entry_perm(entry)) & 0755u;
  if (!out.is_directory) out.size = static_cast<uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
  return out;
}

Result<std::span<const char>> PackageReader::read_chunk() {
  for (;;) {
    const void* buffer = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(archive_, &buffer, &size, &offset);
    if (r == ARCHIVE_EOF) return std::span<const char>();
    if (r != ARCHIVE_OK) return damaged(archive_text(archive_));
    // Our packages hold no sparse files: data arrives in one run.
    if (offset < 0 || static_cast<uint64_t>(offset) != position_) return damaged("a file with holes");
    position_ += size;
    // The span points into libarchive's own buffer, good only until the next read on this reader.
    // An empty block is skipped, since an empty chunk means the end.
    if (size > 0) return std::span(static_cast<const char*>(buffer), size);
  }
}

}  // namespace tamberol::setup
