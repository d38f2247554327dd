/*
 * Builds tar archives in memory, compresses them with zstd and wraps them as packages. The caller
 * describes entries as PackageFile values; make_archive() turns each into a header block, adds
 * padded content for plain files, and compresses the finished tar in one go. launcher_files()
 * supplies a ready list of entries, and package_of() pairs an archive with its digest.
 */
#include "installer/tests/support/package_builder.h"

#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace tamberol::setup::testing {
namespace {

constexpr size_t kBlock = 512;

// width - 1 octal digits and a NUL, as ustar writes its numbers.
void put_octal(char* field, size_t width, uint64_t value) {
  // Digits fill from the right with leading zeros: 0644 in a field of 8 becomes "0000644" and a
  // NUL. Higher digits that do not fit are dropped, so the value must fit the width.
  field[width - 1] = '\0';
  for (size_t i = width - 1; i-- > 0; value >>= 3) field[i] = static_cast<char>('0' + (value & 7));
}

// One ustar header block: enough for the short names and the three kinds of entry the tests need.
std::string header_of(const PackageFile& file) {
  if (file.path.size() >= 100 || (file.symlink && file.content.size() >= 100)) throw std::runtime_error("name too long");
  char h[kBlock] = {};
  std::memcpy(h, file.path.data(), file.path.size());
  put_octal(h + 100, 8, file.mode);
  put_octal(h + 108, 8, 0);
  put_octal(h + 116, 8, 0);
  // Must agree with make_archive(), which appends content for plain files only: a link's target
  // sits in the header.
  put_octal(h + 124, 12, file.directory || file.symlink ? 0 : file.content.size());
  put_octal(h + 136, 12, 0);
  h[156] = file.directory ? '5' : file.symlink ? '2' : '0';
  if (file.symlink) std::memcpy(h + 157, file.content.data(), file.content.size());
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum counts its own field as eight spaces, so they go in before the summing.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  return std::string(h, kBlock);
}

}  // namespace

std::string make_archive(const std::vector<PackageFile>& files) {
  std::string tar;
  for (const PackageFile& file : files) {
    tar += header_of(file);
    if (!file.directory && !file.symlink) {
      tar += file.content;
      // Content of 700 bytes gets 324 of padding; the outer modulo makes it 0, not 512, for an
      // exact multiple.
      tar.append((kBlock - file.content.size() % kBlock) % kBlock, '\0');
    }
  }
  tar.append(2 * kBlock, '\0');
  std::string out(ZSTD_compressBound(tar.size()), '\0');
  const size_t n = ZSTD_compress(out.data(), out.size(), tar.data(), tar.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::vector<PackageFile> launcher_files(const std::string& program_text) {
  return {
      {"tamberol", program_text, 0755},
      {"icons/hicolor/16x16/apps/com.tamberolvx.launcher.png", "icon 16 of " + program_text},
      {"icons/hicolor/256x256/apps/com.tamberolvx.launcher.png", "icon 256 of " + program_text},
      {"com.tamberolvx.launcher.desktop",
       // Each version's own, as its icons are: an update writes the entry anew only where it changed.
       "[Desktop Entry]\nType=Application\nName=Tamberol\nComment=" + program_text.substr(0, program_text.find('\n')) +
           "\nExec=tamberol\nIcon=com.tamberolvx.launcher\n"},
      {"licenses/debian/libarchive-dev.copyright", "notice"},
  };
}

Package package_of(std::string_view version, const std::string& archive) {
  return Package{version, std::span<const char>(archive.data(), archive.size()), {}, core::sha256_of(archive)};
}

}  // namespace tamberol::setup::testing
