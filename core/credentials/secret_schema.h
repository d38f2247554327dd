#pragma once

#include <string_view>

#include <libsecret/secret.h>

// How session secrets are filed in the desktop's Secret Service: the schema, its two attributes and the
// service every item carries. Header-only and apart from the store, so that the installer, which has
// libsecret's headers but loads the library only at run time to remove the secrets, files and finds them
// by this one definition.
namespace tamberol::core::credentials {

// The service under which every session secret is filed.
inline constexpr std::string_view kCredentialService = "com.tamberolvx.launcher";
inline constexpr const char* kSecretSchemaName = "com.tamberolvx.launcher";
// Every item of the launcher carries both: the service above and the account id as the user.
inline constexpr const char* kServiceAttribute = "service";
inline constexpr const char* kUserAttribute = "user";

inline constexpr SecretSchema kSessionSecretSchema = {
    kSecretSchemaName,
    SECRET_SCHEMA_NONE,
    {
        {kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {kUserAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace tamberol::core::credentials
