#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/platform/os_error.h"

// The installer's one error value: what went wrong, in words for the person who runs it and for its log.
namespace tamberol::setup {

struct Failure {
  std::string message;
  bool disk_full = false;
};

template <typename T>
using Result = std::expected<T, Failure>;
using Status = Result<void>;

inline std::unexpected<Failure> fail(std::string message) { return std::unexpected(Failure{std::move(message)}); }

// "Could not {action} {path}: {reason}", marked as disk full for ENOSPC and EDQUOT.
std::unexpected<Failure> os_failure(std::string_view action, const std::filesystem::path& path,
                                    const core::platform::OsError& error);

}  // namespace tamberol::setup

// Returns the failure of a Status-returning expression.
#define SETUP_TRY_VOID(...)                                            \
  do {                                                                 \
    auto setup_try_status_ = (__VA_ARGS__);                            \
    if (!setup_try_status_) [[unlikely]]                               \
      return ::std::unexpected(std::move(setup_try_status_).error());  \
  } while (0)
