#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "installer/package/package.h"

namespace tamberol::setup {

using LibraryProbe = std::function<bool(const std::string& soname)>;

// The required libraries that the probe cannot load, in the package's order.
std::vector<RequiredLibrary> missing_libraries(std::span<const RequiredLibrary> required, const LibraryProbe& loadable);

// For the person: each missing library with the Debian package that provides it, then the one command that
// installs them all.
std::vector<std::string> describe_missing_libraries(const std::vector<RequiredLibrary>& missing);

}  // namespace tamberol::setup
