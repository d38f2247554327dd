#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/manifest/payload.h"

namespace tamberol::core::manifest {

inline constexpr uint64_t kMaxSeq = 9'007'199'254'740'991;  // 2^53 - 1: exact as a JSON number and a double
inline constexpr size_t kMaxFiles = 100'000;
inline constexpr size_t kMaxPathBytes = 180;
inline constexpr uint64_t kMaxChunkSize = 4'194'304;
inline constexpr uint64_t kMaxCompressionOverhead = 4'096;
inline constexpr size_t kMaxLaunchEntries = 256;
inline constexpr size_t kMaxLaunchValueChars = 4'096;
inline constexpr size_t kMaxEnvKeyBytes = 64;
inline constexpr std::string_view kReservedEnvPrefix = "TAMBEROL_";
inline constexpr std::string_view kMetadataDir = ".tamberol";

// Every rule a payload must meet before anything uses it, in order; the first broken one is
// manifest_invalid (not retryable) with details naming it.
Status validate_payload(const Payload& payload);

// The reason of the first broken launch rule, if any.
std::optional<std::string> validate_launch(const Payload& payload);

}  // namespace tamberol::core::manifest
