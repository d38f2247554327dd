#pragma once

#include <cstdint>
#include <string_view>

// The application's built-in configuration: its identity and its one window. Its version is a build
// setting (app/config/version.h).
namespace tamberol::launcher::config {

inline constexpr std::string_view kProductName = "Tamberol";
// The shell's application id (session bus name, desktop file, window class) and the credential store's
// service name.
inline constexpr std::string_view kIdentifier = "com.tamberolvx.launcher";
inline constexpr std::string_view kPackageName = "tamberol-launcher";
// The main window's saved size and position, in a folder named after the application id in the user's
// configuration folder.
inline constexpr std::string_view kWindowStateFileName = ".window-state.json";

// The main window, labelled "main"; sizes in logical pixels.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr int kWindowWidth = 1200;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 720;
// #050B0D, painted by the window and the web view before the page has drawn anything.
inline constexpr uint8_t kBackgroundRed = 5;
inline constexpr uint8_t kBackgroundGreen = 11;
inline constexpr uint8_t kBackgroundBlue = 13;

}  // namespace tamberol::launcher::config
