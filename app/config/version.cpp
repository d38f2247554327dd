/*
 * Hands out the launcher's version as text and as three numbers, both straight from macros that
 * the build defines; a build that lacks one of the four stops with an error.
 */
#include "app/config/version.h"

#if !defined(TAMBEROL_LAUNCHER_VERSION) || !defined(TAMBEROL_LAUNCHER_VERSION_MAJOR) || \
    !defined(TAMBEROL_LAUNCHER_VERSION_MINOR) || !defined(TAMBEROL_LAUNCHER_VERSION_PATCH)
#error "the build passes the launcher's version (app/config/version.cmake)"
#endif

namespace tamberol::launcher::config {

std::string_view launcher_version() { return TAMBEROL_LAUNCHER_VERSION; }

VersionNumbers launcher_version_numbers() {
  return {TAMBEROL_LAUNCHER_VERSION_MAJOR, TAMBEROL_LAUNCHER_VERSION_MINOR, TAMBEROL_LAUNCHER_VERSION_PATCH};
}

}  // namespace tamberol::launcher::config
