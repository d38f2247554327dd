#include "core/log/log.h"

#include <map>
#include <mutex>
#include <string>

namespace tamberol::core::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::map<std::string, spdlog::level::level_enum, std::less<>> levels;
  spdlog::level::level_enum default_level = spdlog::level::info;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
  auto level = r.levels.find(target);
  logger->set_level(level != r.levels.end() ? level->second : r.default_level);
  // Every line reaches the file at once: a launcher ended by a signal (a logout) runs no flush of its own,
  // and "Open logs" shows the log as it stands. The launcher logs a few lines a second at most.
  logger->flush_on(spdlog::level::trace);
  r.loggers.emplace(std::string(target), logger);
  return logger;
}

std::shared_ptr<spdlog::sinks::dist_sink_mt> shared_sinks() { return registry().sinks; }

void set_level(std::string_view target, spdlog::level::level_enum level) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (target.empty()) {
    r.default_level = level;
    r.levels.clear();
    for (auto& [name, logger] : r.loggers) logger->set_level(level);
    return;
  }
  r.levels[std::string(target)] = level;
  if (auto it = r.loggers.find(target); it != r.loggers.end()) it->second->set_level(level);
}

}  // namespace tamberol::core::log
