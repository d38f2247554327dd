/*
 * Puts whole files on disk by way of a temporary file and a rename, and holds the reading, naming
 * and text helpers that go with it. A write goes to a temporary name beside the target, is synced
 * and closed, and only then takes the target's place, so an error before the rename leaves the old
 * content alone. Steps report an OsResult, which atomic_write_with turns into a Status naming the
 * target. Nothing here keeps state or locks between calls: of two writers of one target, the last
 * rename wins.
 */
#include "core/fsutil/files.h"

#include <thread>

#include <fmt/format.h>

#include "core/fsutil/data_dirs.h"
#include "core/log/log.h"
#include "core/random/prng.h"
#include "core/text/utf8.h"
#include "core/timeutil/clock.h"

namespace tamberol::core {
namespace {

using platform::OsError;
using platform::OsErrorKind;
using platform::OsResult;

platform::OsResult<void> write_whole(const platform::File& file, std::string_view bytes) {
  return write_all_at(file, std::span<const char>(bytes.data(), bytes.size()), 0);
}

// The temporary file sits in the target's own folder because a rename replaces a file in one step
// only within one file system. Process id and random number keep concurrent writers apart: for
// state.json, process 4711 and random value 42 the name is ".state.json.4711.0000002a.tmp".
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  const std::string name = target.has_filename() ? target.filename().string() : std::string();
  const std::string temp =
      fmt::format(".{}.{}.{:08x}.tmp", name, platform::process_id(), random::next_u32());
  return target.has_filename() ? target.parent_path() / temp : target / temp;
}

}  // namespace

Status atomic_write(const std::filesystem::path& target, std::string_view bytes, unsigned mode) {
  return atomic_write_with(target, bytes, mode, AtomicWriteSteps{});
}

Status atomic_write_with(const std::filesystem::path& target, std::string_view bytes, unsigned mode,
                         const AtomicWriteSteps& steps) {
  const auto parent = target.parent_path();
  // A bare file name has an empty parent, meaning the current folder, so there is nothing to make.
  if (!parent.empty()) TRY_VOID(ensure_dir(parent));
  const auto temp = temp_path_for(target);

  auto attempt = [&]() -> OsResult<void> {
    auto file = platform::File::open(temp, {.write = true, .create = true, .truncate = true, .mode = mode});
    if (!file) return std::unexpected(file.error());
    // On POSIX systems the umask can narrow the mode given at creation; setting it on the open
    // file gives the requested bits.
    if (auto r = file->set_mode(mode); !r) return r;
    if (auto r = steps.write ? steps.write(*file, bytes) : write_whole(*file, bytes); !r) return r;
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete content. A failed close also counts as a failed write, and the rename is then not
    // tried.
    if (auto r = file->sync(); !r) return r;
    if (auto r = file->close(); !r) return r;
    return steps.rename ? steps.rename(temp, target) : rename_with_retry(temp, target);
  };

  if (auto r = attempt(); !r) {
    (void)platform::remove_file(temp);
    // The error carries the target's path, since the temporary name would mean nothing to the
    // caller.
    return fail(io_error(r.error(), target.string()));
  }
  // Make the rename itself durable; the data is already safe, so a failure here changes nothing.
  if (!parent.empty()) (void)platform::sync_dir(parent);
  return {};
}

OsResult<void> rename_with_retry(const std::filesystem::path& from, const std::filesystem::path& to) {
  return rename_with_retry_using(from, to, platform::rename_replace,
                                 [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

OsResult<void> rename_with_retry_using(const std::filesystem::path& from, const std::filesystem::path& to,
                                       const RenameFn& rename, const SleepFn& sleep) {
  // With retry running from 0 to 5 there are at most six renames, and the waits add up to 750 ms,
  // during which rename_with_retry blocks the calling thread.
  for (int retry = 0;; ++retry) {
    auto r = rename(from, to);
    if (r || r.error().kind != OsErrorKind::permission_denied || retry >= 5) return r;
    sleep(std::chrono::milliseconds(50 * (retry + 1)));
  }
}

std::filesystem::path quarantine_path(const std::filesystem::path& path, int64_t unix_ms) {
  auto dest = path;
  // replace_extension adds the dot itself, so state.json at time 1000 becomes state.corrupt-1000
  // in the same folder.
  dest.replace_extension(fmt::format("corrupt-{}", unix_ms));
  return dest;
}

void quarantine_file(const std::filesystem::path& path, const json::JsonError& error) {
  const auto dest = quarantine_path(path, now_unix_ms());
  log::get("tamberol_core::fsutil")
      ->warn("{} is corrupt ({}); moved to {}", path.string(), error.text(), dest.string());
  (void)platform::rename_replace(path, dest);
}

OsResult<void> write_all_at(const platform::File& file, std::span<const char> bytes, uint64_t offset) {
  while (!bytes.empty()) {
    auto n = file.write_at(bytes, offset);
    if (!n) return std::unexpected(n.error());
    // A transfer of 0 bytes makes no progress, so going on could loop for ever.
    if (*n == 0) return std::unexpected(OsError::custom(OsErrorKind::write_zero, "short write"));
    // Span and offset move together: if 4 of 10 bytes at offset 100 are written, the next call
    // gets 6 bytes at 104.
    bytes = bytes.subspan(*n);
    offset += *n;
  }
  return {};
}

// After an error the front of the buffer may already be overwritten, so its content must not be
// used.
OsResult<void> read_exact_at(const platform::File& file, std::span<char> buffer, uint64_t offset) {
  while (!buffer.empty()) {
    auto n = file.read_at(buffer, offset);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(OsError::custom(OsErrorKind::unexpected_eof, "short read"));
    buffer = buffer.subspan(*n);
    offset += *n;
  }
  return {};
}

OsResult<std::string> read_file(const std::filesystem::path& path) {
  // A FIFO or a device where one of the launcher's files belongs would hold the read for ever (or fill
  // memory): only a regular file is read.
  auto file = platform::File::open(path, platform::OpenOptions{.read = true, .regular_only = true});
  if (!file) return std::unexpected(file.error());
  std::string out;
  // The size is only a hint for the allocation: when it cannot be had the read goes on, and the
  // loop below runs to the end of the file even if the file has grown.
  if (auto size = file->size(); size && *size > 0) out.reserve(static_cast<size_t>(*size));
  char buf[65536];
  for (;;) {
    auto n = file->read(std::span<char>(buf, sizeof buf));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

std::string unique_dir_name(const std::filesystem::path& parent, std::string_view base) {
  // Counting starts at 2 and base itself is not tried; with base-2 and base-3 present the answer
  // is base-4. Nothing is created here, so making the folder is left to the caller.
  for (int i = 2; i <= 99; ++i) {
    std::string candidate = fmt::format("{}-{}", base, i);
    if (!platform::exists_no_follow(parent / candidate)) return candidate;
  }
  return fmt::format("{}-{:08x}", base, random::next_u32());
}

// Components are appended as they come, ".." included, which is why the path must be validated
// beforehand.
std::filesystem::path join_manifest_path(const std::filesystem::path& base, std::string_view manifest_path) {
  std::filesystem::path out = base;
  size_t start = 0;
  while (start <= manifest_path.size()) {
    const size_t slash = manifest_path.find('/', start);
    const size_t end = slash == std::string_view::npos ? manifest_path.size() : slash;
    out /= std::string(manifest_path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string clean_line(std::string_view input, size_t n) {
  const auto cps = text::decode_utf8(input);
  size_t begin = 0;
  size_t end = cps.size();
  while (begin < end && text::is_unicode_whitespace(cps[begin])) ++begin;
  while (end > begin && text::is_unicode_whitespace(cps[end - 1])) --end;
  std::string out;
  size_t kept = 0;
  // The limit counts code points that are kept, so a two-byte letter counts once and a dropped
  // control character not at all. Trimming comes before the cut: "ab cd" with n = 3 gives "ab "
  // with its space.
  for (size_t i = begin; i < end && kept < n; ++i) {
    if (text::is_control(cps[i])) continue;
    text::append_utf8(out, cps[i]);
    ++kept;
  }
  return out;
}

}  // namespace tamberol::core
