#include "core/install/staging_marker.h"

#include <algorithm>
#include <system_error>

#include "core/fsutil/files.h"
#include "core/install/paused_figures.h"
#include "core/json/writer.h"
#include "core/log/log.h"
#include "core/platform/file.h"
#include "core/platform/real_dirs.h"
#include "core/state/state.h"

namespace tamberol::core {

json::ReadError read(const json::Value& v, StagingInfo& out) {
  json::Record r(v, "StagingInfo",
                 {"channel", "version", "seq", "manifest_sha256", "bytes_done", "bytes_total", "updated_at"});
  r.required("channel", out.channel)
      .required("version", out.version)
      .required("seq", out.seq)
      .required_with("manifest_sha256", [&](const json::Value& m) { return read_sha256_hex(m, out.manifest_sha256); })
      .required("bytes_done", out.bytes_done)
      .required("bytes_total", out.bytes_total)
      .required("updated_at", out.updated_at);
  return r.finish();
}

Result<std::string> staging_marker_json(const StagingInfo& info) {
  nlohmann::ordered_json doc;
  doc["channel"] = info.channel;
  doc["version"] = info.version;
  doc["seq"] = info.seq;
  doc["manifest_sha256"] = write_sha256_field(info.manifest_sha256);
  doc["bytes_done"] = info.bytes_done;
  doc["bytes_total"] = info.bytes_total;
  doc["updated_at"] = info.updated_at;
  auto text = json::to_pretty(doc);
  if (!text) return fail(internal_json_error(text.error()));
  return std::move(*text);
}

constexpr size_t kMarkerByteLimit = 64 * 1024;

std::optional<StagingInfo> read_staging_marker(const std::filesystem::path& folder) {
  // A link planted where a staging folder belongs must not make us read, or set aside, a file elsewhere.
  if (!platform::is_real_dir(folder) || !platform::is_real_dir(folder / ".tamberol")) return std::nullopt;
  const auto path = staging_marker_path(folder);
  // Read at every snapshot of a paused download and by the count at start: a marker is a few hundred bytes,
  // so a link, a FIFO or a file of any size there is no marker (and nothing to set aside).
  auto bytes = platform::read_small_regular_file(path, kMarkerByteLimit);
  if (!bytes) return std::nullopt;
  auto parsed = json::parse_as<StagingInfo>(*bytes);
  if (!parsed) {
    quarantine_file(path, parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

Status write_staging_marker(const std::filesystem::path& folder, const StagingInfo& info) {
  auto text = TRY(staging_marker_json(info));
  return atomic_write(staging_marker_path(folder), text);
}

namespace {

// More than any marker's text needs, and at least one block of the usual file systems.
constexpr size_t kKeptRoom = 4096;

// Writes the marker into the kept room's own space and swaps the two names, so that the new marker takes
// the place of the old one in one step and the old one's space becomes the room for the next write.
// Nothing here needs space the disk does not already give these two files.
Status write_into_kept_room(const std::filesystem::path& folder, std::string_view text) {
  const auto kept = kept_marker_path(folder);
  auto file = platform::File::open(kept, platform::OpenOptions{.write = true, .no_follow = true});
  if (!file) return fail(io_error(file.error(), kept.string()));
  auto written = write_all_at(*file, std::span<const char>(text.data(), text.size()), 0);
  if (written) written = file->set_len(text.size());
  if (written) written = file->sync_data();
  if (written) written = file->close();
  if (!written) return fail(io_error(written.error(), kept.string()));
  const auto marker = staging_marker_path(folder);
  if (auto swapped = platform::rename_exchange(kept, marker); !swapped) {
    return fail(io_error(swapped.error(), marker.string()));
  }
  (void)platform::sync_dir(marker.parent_path());
  return {};
}

}  // namespace

StagingMarkerWriter::StagingMarkerWriter(std::filesystem::path folder, StagingInfo base,
                                         std::shared_ptr<const TaskProgress> progress,
                                         std::shared_ptr<const Clock> clock)
    : folder_(std::move(folder)), base_(std::move(base)), progress_(std::move(progress)), clock_(std::move(clock)) {}

StagingMarkerWriter::StagingMarkerWriter(std::filesystem::path folder, StagingInfo base,
                                         std::shared_ptr<const TaskProgress> progress,
                                         std::shared_ptr<const Clock> clock, std::shared_ptr<PausedFigures> figures,
                                         StagingInfo on_disk, bool base_is_held)
    : folder_(std::move(folder)),
      base_(std::move(base)),
      progress_(std::move(progress)),
      clock_(std::move(clock)),
      figures_(std::move(figures)),
      base_is_held_(base_is_held),
      on_disk_(std::move(on_disk)) {
  if (figures_) figures_->begin_run(folder_);
}

Status StagingMarkerWriter::keep_room() const {
  return atomic_write(kept_marker_path(folder_), std::string(kKeptRoom, ' '));
}

void StagingMarkerWriter::refresh() const {
  StagingInfo info = base_;
  info.bytes_done = TaskProgress::get(progress_->bytes_done);
  const TaskPhase phase = progress_->current_phase();
  if (phase == TaskPhase::preparing || phase == TaskPhase::verifying) {
    if (!base_is_held_) return;
    info.bytes_done = std::max(info.bytes_done, base_.bytes_done);
  }
  info.updated_at = clock_->unix_ms();
  auto text = staging_marker_json(info);
  Status written = text ? atomic_write(staging_marker_path(folder_), *text) : fail(text.error());
  if (!written && written.error().kind == ErrorKind::disk_full) written = write_into_kept_room(folder_, *text);
  std::lock_guard lock(mutex_);
  if (written) {
    on_disk_ = info;
    if (figures_) figures_->keep_run_figure(folder_, on_disk_, std::nullopt);
    return;
  }
  if (figures_) figures_->keep_run_figure(folder_, on_disk_, info.bytes_done);
  log::get("tamberol_core::install")->debug("staging marker: {}", error_text(written.error()));
}

StagingTicker::StagingTicker(std::shared_ptr<const StagingMarkerWriter> writer,
                             std::shared_ptr<runtime::Sleeper> sleeper, std::chrono::milliseconds period,
                             const StartTickerThread& start) {
  std::function<void(std::stop_token)> body = [writer = std::move(writer), sleeper = std::move(sleeper),
                                               period](std::stop_token stop) {
    while (sleeper->sleep_for(period, stop)) {
      if (stop.stop_requested()) break;
      writer->refresh();
    }
  };
  try {
    thread_ = start ? start(std::move(body)) : std::jthread(std::move(body));
  } catch (const std::system_error& e) {
    // The download goes on without periodic writes; its final write still records how far it got.
    log::get("tamberol_core::install")->warn("staging marker: no thread for periodic writes: {}", e.what());
  }
}

StagingTicker::~StagingTicker() { stop(); }

void StagingTicker::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

}  // namespace tamberol::core
