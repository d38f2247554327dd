/*
 * Sets up the shared log sinks, console first and file second. The order matters: when the data
 * folder or the log file cannot be made, the warning still has standard output to go to, and the
 * function returns normally with console logging alone.
 */
#include "app/shell/logfile/logging.h"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "app/shell/logfile/rotating_log_sink.h"
#include "core/fsutil/data_dirs.h"
#include "core/log/log.h"

namespace tamberol::launcher::shell {

void start_logging(const std::optional<std::filesystem::path>& data_root) {
  constexpr const char* kPattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] [%n] %v";
  auto sinks = core::log::shared_sinks();
  auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
  out->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local));
  sinks->add_sink(out);
  core::log::set_level("", spdlog::level::info);
  if (!data_root) return;
  RotatingLogSink::Options options;
  options.folder = core::DataDirs::from_root(*data_root).logs;
  auto root = core::create_data_root(*data_root);
  // A failure to create the root is carried into the same result type, so the one check below
  // covers both failures and open() runs only after the root was made.
  auto file = root ? RotatingLogSink::open(std::move(options))
                   : core::Result<std::shared_ptr<RotatingLogSink>>(std::unexpected(root.error()));
  if (!file) {
    core::log::get("tamberol_launcher")->warn("no log file: {}", core::error_text(file.error()));
    return;
  }
  (*file)->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::local));
  sinks->add_sink(*file);
}

}  // namespace tamberol::launcher::shell
