#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "installer/package/package.h"

// Packages made in memory for the installer's logic tests: plain ustar entries compressed with zstd, which
// the installer reads with libarchive like the build's packages. Written by hand so that a test can make
// the entries a package must never hold.
namespace tamberol::setup::testing {

struct PackageFile {
  std::string path;
  std::string content;
  unsigned mode = 0644;
  bool directory = false;
  bool symlink = false;  // to `content`
};

// A tar compressed with zstd.
std::string make_archive(const std::vector<PackageFile>& files);

// A version folder as the build lays it out: the program (its text given), two icons and the desktop file.
std::vector<PackageFile> launcher_files(const std::string& program_text);

// A package over an archive that the caller keeps alive.
Package package_of(std::string_view version, const std::string& archive);

}  // namespace tamberol::setup::testing
