#include "installer/log/setup_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/platform/process.h"

namespace tamberol::setup {
namespace {

namespace platform = core::platform;

constexpr uint64_t kRotateAtBytes = 1 << 20;

std::string time_stamp() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

platform::OsResult<void> SetupLog::attach_file(const std::filesystem::path& path) {
  // A link is not followed and a FIFO not waited on: the log is a file of the installer's own folder.
  const platform::OpenOptions options{
      .write = true, .create = true, .no_follow = true, .append = true, .regular_only = true, .mode = 0600};
  auto file = platform::File::open(path, options);
  if (file && file->size().value_or(0) > kRotateAtBytes && platform::rename_replace(path, path.string() + ".1")) {
    file = platform::File::open(path, options);
  }
  if (!file) {
    say("The installer's log " + path.string() + " cannot be written (" + file.error().text() + "): going on without it.");
    return std::unexpected(file.error());
  }
  file_ = std::move(*file);
  for (const std::string& line : pending_) {
    (void)file_.write(std::span(line.data(), line.size()));
  }
  pending_.clear();
  return {};
}

void SetupLog::say(std::string_view text) {
  if (to_terminal_) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  write_line(text);
}

void SetupLog::note(std::string_view text) { write_line(text); }

void SetupLog::write_line(std::string_view text) {
  std::string line = time_stamp() + " [" + std::to_string(platform::process_id()) + "] ";
  line += text;
  line += '\n';
  if (!file_.is_open()) {
    pending_.push_back(std::move(line));
    return;
  }
  // One write per line on an append-only descriptor: lines of two processes never interleave.
  (void)file_.write(std::span(line.data(), line.size()));
}

}  // namespace tamberol::setup
