/*
 * Writes formatted log lines to a file and counts its bytes, so that a line that would pass the
 * limit triggers a rotation first. After open() has made the sink, sink_it_() drives rotate(),
 * which ends in reopen(). The spdlog base class calls sink_it_() and flush_() with its mutex held,
 * so file_ and size_ need no lock of their own there.
 */
#include "app/shell/logfile/rotating_log_sink.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/fsutil/data_dirs.h"

namespace tamberol::launcher::shell {

namespace fs = std::filesystem;

core::Result<std::shared_ptr<RotatingLogSink>> RotatingLogSink::open(Options options) {
  if (auto made = core::ensure_dir(options.folder); !made) return std::unexpected(made.error());
  if (!options.now) options.now = [] { return std::chrono::system_clock::now(); };
  // With 0, keep - 1 in rotate() would wrap to the largest size_t and no old file would be
  // deleted.
  options.keep = std::max<size_t>(options.keep, 1);
  std::shared_ptr<RotatingLogSink> sink(new RotatingLogSink(std::move(options)));
  if (!sink->reopen(true)) {
    return std::unexpected(core::internal_error(fmt::format("cannot open {}", sink->current_file().string())));
  }
  return sink;
}

RotatingLogSink::RotatingLogSink(Options options) : options_(std::move(options)) {}

RotatingLogSink::~RotatingLogSink() {
  if (file_ != nullptr) std::fclose(file_);
}

fs::path RotatingLogSink::current_file() const { return options_.folder / (options_.name + ".log"); }

bool RotatingLogSink::reopen(bool append) {
  if (file_ != nullptr) std::fclose(file_);
  // "e": close-on-exec. The web view's processes, and whatever else the launcher starts, would otherwise
  // hold the log open and could write into it.
  file_ = std::fopen(current_file().c_str(), append ? "abe" : "wbe");
  size_ = 0;
  if (file_ == nullptr) return false;
  std::error_code ec;
  auto size = fs::file_size(current_file(), ec);
  // Bytes already in an appended file count towards the limit.
  size_ = ec ? 0 : size;
  return true;
}

void RotatingLogSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  // With a limit of 100, 80 bytes plus a line of 20 still fit, while 90 plus 20 rotate. A line
  // longer than the limit goes whole into an empty file. A size_ above 0 also implies an open
  // file, since reopen() leaves 0 on failure; rotate() relies on that when it closes file_.
  if (size_ > 0 && size_ + line.size() > options_.max_bytes) rotate();
  if (file_ == nullptr) return;
  size_ += std::fwrite(line.data(), 1, line.size(), file_);
}

void RotatingLogSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

void RotatingLogSink::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  const std::string prefix = options_.name + "_";
  std::vector<fs::path> rotated;
  for (auto it = fs::directory_iterator(options_.folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && it->is_regular_file(ec)) rotated.push_back(it->path());
  }
  // The stamp runs from year down to second in fixed widths, so name order is stamp order.
  std::sort(rotated.begin(), rotated.end());
  // With keep 5 and seven rotated files, i runs from 0 to 2 and four remain; the current file
  // becomes the fifth.
  for (size_t i = 0; i + (options_.keep - 1) < rotated.size(); ++i) fs::remove(rotated[i], ec);

  auto stamp = fmt::format("{:%Y-%m-%d_%H-%M-%S}", fmt::localtime(std::chrono::system_clock::to_time_t(options_.now())));
  fs::path target = options_.folder / (prefix + stamp + ".log");
  if (fs::exists(target, ec)) fs::rename(target, fs::path(target.string() + ".bak"), ec);
  // A successful rename clears ec, so errors from the steps above do not decide how the file is
  // reopened.
  fs::rename(current_file(), target, ec);
  // When the rename failed the current file goes on growing rather than losing what it holds.
  reopen(static_cast<bool>(ec));
}

}  // namespace tamberol::launcher::shell
