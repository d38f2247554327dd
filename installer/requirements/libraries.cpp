/*
 * Runs each required library through the caller's probe and turns those that fail it into lines
 * for a person to read, in the order the package gave them.
 */
#include "installer/requirements/libraries.h"

#include <algorithm>

namespace tamberol::setup {

std::vector<RequiredLibrary> missing_libraries(std::span<const RequiredLibrary> required, const LibraryProbe& loadable) {
  std::vector<RequiredLibrary> missing;
  for (const RequiredLibrary& library : required) {
    if (!loadable(std::string(library.soname))) missing.push_back(library);
  }
  return missing;
}

std::vector<std::string> describe_missing_libraries(const std::vector<RequiredLibrary>& missing) {
  std::vector<std::string> lines;
  std::vector<std::string_view> packages;
  for (const RequiredLibrary& library : missing) {
    lines.push_back("  " + std::string(library.soname) + " (Debian package " + std::string(library.package) + ")");
    // Several libraries can come from one package, so a package enters the command only at its
    // first appearance: libgtk-3.so.0 and libgdk-3.so.0 together add libgtk-3-0 once.
    if (std::ranges::find(packages, library.package) == packages.end()) packages.push_back(library.package);
  }
  std::string command = "  sudo apt install";
  for (std::string_view package : packages) command += " " + std::string(package);
  lines.push_back("Install them with:");
  lines.push_back(command);
  return lines;
}

}  // namespace tamberol::setup
