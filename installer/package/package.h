#pragma once

#include <span>
#include <string_view>

#include "core/hash/sha256.h"

// A launcher release as one installer carries it.
namespace tamberol::setup {

struct RequiredLibrary {
  std::string_view soname;
  std::string_view package;  // the Debian package that provides it
};

struct Package {
  std::string_view version;
  std::span<const char> archive;                  // tar.zst of the version folder's files
  std::span<const RequiredLibrary> libraries;     // what the packaged program needs from the system
  core::Sha256 sha256{};                          // of the archive, as the build made it
};

// The release built into this installer (a source generated for each installer).
const Package& packaged_release();

}  // namespace tamberol::setup
