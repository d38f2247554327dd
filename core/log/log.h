#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

namespace tamberol::core::log {

// The named logger of one unit ("tamberol_core::fsutil", ...). Every logger writes to the shared sink
// list below; loggers are the only process-wide state of the code base.
std::shared_ptr<spdlog::logger> get(std::string_view target);

// The sinks all loggers share: the launcher adds its rotating file sink, tests a capturing sink.
std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks();

// Sets the level of one logger, or of all present and future loggers when target is empty.
void set_level(std::string_view target, spdlog::level::level_enum level);

}  // namespace tamberol::core::log
