#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/json/json_error.h"
#include "core/platform/file.h"

namespace tamberol::core {

// Writes a whole file so that a crash leaves either the old or the complete new content: a temporary
// file beside the target, flushed to disk, then renamed over it. The file gets the given mode.
Status atomic_write(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0644);

// What atomic_write does at the steps a test wants to fail.
struct AtomicWriteSteps {
  std::function<platform::OsResult<void>(const platform::File&, std::string_view)> write;
  std::function<platform::OsResult<void>(const std::filesystem::path&, const std::filesystem::path&)> rename;
};
Status atomic_write_with(const std::filesystem::path& target, std::string_view bytes, unsigned mode,
                         const AtomicWriteSteps& steps);

// Renames (replacing the target), retrying up to 5 times while access is denied: 50, 100, 150, 200 and
// 250 ms between attempts. Any other error is returned at once.
platform::OsResult<void> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to);

using RenameFn = std::function<platform::OsResult<void>(const std::filesystem::path&, const std::filesystem::path&)>;
using SleepFn = std::function<void(std::chrono::milliseconds)>;
platform::OsResult<void> rename_with_retry_using(const std::filesystem::path& from, const std::filesystem::path& to,
                                                 const RenameFn& rename, const SleepFn& sleep);

// Sets aside a JSON file that no longer parses (extension replaced by "corrupt-{ms}") and logs it; the
// caller then treats the file as absent. Never fails.
void quarantine_file(const std::filesystem::path& path, const json::JsonError& error);
// Where quarantine_file moves a file at a given time.
std::filesystem::path quarantine_path(const std::filesystem::path& path, int64_t unix_ms);

// Positioned I/O to the end: short transfers are continued. A write of 0 bytes fails with "short write",
// a read that reaches the end of the file with "short read".
platform::OsResult<void> write_all_at(const platform::File& file, std::span<const char> bytes, uint64_t offset);
platform::OsResult<void> read_exact_at(const platform::File& file, std::span<char> buffer, uint64_t offset);

// The whole content of a regular file (a link to one is followed); anything else is refused at once with
// invalid_input, without waiting on a FIFO or reading a device.
platform::OsResult<std::string> read_file(const std::filesystem::path& path);

// A free sibling name for base under parent: base-2 ... base-99, else base-{8 random hex digits}.
std::string unique_dir_name(const std::filesystem::path& parent, std::string_view base);

// base joined with each '/'-separated component of an already validated manifest path.
std::filesystem::path join_manifest_path(const std::filesystem::path& base, std::string_view manifest_path);

// A server text made safe for one line: trimmed, control characters dropped, at most n characters.
std::string clean_line(std::string_view text, size_t n);

}  // namespace tamberol::core
