/*
 * Loads the library with lazy binding, which leaves function symbols unresolved until they are
 * called.
 */
#include "installer/platform/library_probe.h"

#include <dlfcn.h>

namespace tamberol::setup {

bool library_loadable(const std::string& soname) { return ::dlopen(soname.c_str(), RTLD_LAZY | RTLD_LOCAL) != nullptr; }

}  // namespace tamberol::setup
