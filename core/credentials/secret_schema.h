#pragma once

#include <string_view>

// How session secrets are filed in the desktop's Secret Service: the schema's name and its two attributes.
// Apart from the store itself, so that a program that does not link libsecret (the installer, which removes
// them on request) finds the same items.
namespace tamberol::core::credentials {

// The service under which every session secret is filed.
inline constexpr std::string_view kCredentialService = "com.tamberolvx.launcher";
inline constexpr const char* kSecretSchemaName = "com.tamberolvx.launcher";
// Every item of the launcher carries both: the service above and the account id as the user.
inline constexpr const char* kServiceAttribute = "service";
inline constexpr const char* kUserAttribute = "user";

}  // namespace tamberol::core::credentials
