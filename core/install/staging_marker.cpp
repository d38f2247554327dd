#include "core/install/staging_marker.h"

#include <algorithm>
#include <system_error>

#include "core/fsutil/files.h"
#include "core/json/writer.h"
#include "core/log/log.h"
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

std::optional<StagingInfo> read_staging_marker(const std::filesystem::path& folder) {
  // A link planted where a staging folder belongs must not make us read, or set aside, a file elsewhere.
  if (!platform::is_real_dir(folder) || !platform::is_real_dir(folder / ".tamberol")) return std::nullopt;
  const auto path = staging_marker_path(folder);
  auto bytes = read_file(path);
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

StagingMarkerWriter::StagingMarkerWriter(std::filesystem::path folder, StagingInfo base,
                                         std::shared_ptr<const TaskProgress> progress,
                                         std::shared_ptr<const Clock> clock)
    : folder_(std::move(folder)), base_(std::move(base)), progress_(std::move(progress)), clock_(std::move(clock)) {}

void StagingMarkerWriter::refresh() const {
  StagingInfo info = base_;
  info.bytes_done = TaskProgress::get(progress_->bytes_done);
  const TaskPhase phase = progress_->current_phase();
  if (phase == TaskPhase::preparing || phase == TaskPhase::verifying) {
    info.bytes_done = std::max(info.bytes_done, base_.bytes_done);
  }
  info.updated_at = clock_->unix_ms();
  if (auto r = write_staging_marker(folder_, info); !r) {
    log::get("tamberol_core::install")->debug("staging marker: {}", error_text(r.error()));
  }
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
