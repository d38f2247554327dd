#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/launcher/state.h"

namespace tamberol::launcher {

// What the page shows on the Play button; the numbers are the stored byte.
enum class GameStatus : uint8_t {
  checking = 0,
  offline = 1,
  maintenance = 2,
  unavailable = 3,
  not_installed = 4,
  update_available = 5,
  update_required = 6,
  paused = 7,
  installing = 8,
  repairing = 9,
  ready = 10,
};
// "checking", "offline", ..., "ready"
std::string_view game_status_text(GameStatus status);

// The facts the game's status is decided on.
struct GameFacts {
  std::optional<TaskKind> job;            // the running job's kind
  bool has_config = false;                // a configuration is in force
  bool sync_loading = false;
  std::optional<uint64_t> installed_seq;  // the channel's installed build, when its folder is there
  bool has_target = false;                // the release lists a build for this platform
  uint64_t target_seq = 0;
  bool target_required = false;
  uint64_t target_install_size = 0;
  bool resume = false;                    // a paused download of the target is there
  bool maintenance = false;
  bool launcher_update_required = false;
};

struct GameDecision {
  GameStatus status = GameStatus::checking;
  bool can_play = false;
  uint64_t required_bytes = 0;  // what an install or update of the target would need on disk
};

GameDecision decide_game(const GameFacts& facts);

}  // namespace tamberol::launcher
