# Every third-party library comes from Debian's packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The desktop shell (app/shell only): window, web view, tray.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# WebKitGTK's flags (through GModule) export every symbol of the program; the launcher looks up none of its
# own symbols (app/shell/private_symbols.map keeps them private).
get_target_property(webkit_link_options PkgConfig::WEBKITGTK INTERFACE_LINK_OPTIONS)
if(webkit_link_options)
  list(REMOVE_ITEM webkit_link_options "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::WEBKITGTK PROPERTIES INTERFACE_LINK_OPTIONS "${webkit_link_options}")
endif()
# The page is built with the node that scripts/setup installs.
find_program(TAMBEROL_NODE node REQUIRED)
if(TAMBEROL_BUILD_TESTS)
  find_package(GTest REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
