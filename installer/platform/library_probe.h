#pragma once

#include <string>
#include <string_view>

namespace tamberol::setup {

// Whether the dynamic loader finds and loads the library by its soname, as it would for the launcher.
// A loaded library stays loaded (unloading libraries that register types at load time is not safe).
bool library_loadable(const std::string& soname);

}  // namespace tamberol::setup
