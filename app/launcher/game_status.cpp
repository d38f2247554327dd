/*
 * Turns facts about the game into the status shown, the permission to play and the bytes needed.
 * decide_game first works out whether a newer build is pending; status_of then runs its tests from
 * top to bottom and the first match wins, so their order is the priority.
 */
#include "app/launcher/game_status.h"

namespace tamberol::launcher {

std::string_view game_status_text(GameStatus status) {
  switch (status) {
    case GameStatus::checking: return "checking";
    case GameStatus::offline: return "offline";
    case GameStatus::maintenance: return "maintenance";
    case GameStatus::unavailable: return "unavailable";
    case GameStatus::not_installed: return "not_installed";
    case GameStatus::update_available: return "update_available";
    case GameStatus::update_required: return "update_required";
    case GameStatus::paused: return "paused";
    case GameStatus::installing: return "installing";
    case GameStatus::repairing: return "repairing";
    case GameStatus::ready: return "ready";
  }
  return "checking";
}

namespace {

GameStatus status_of(const GameFacts& f, bool update_pending) {
  if (f.job == TaskKind::repair) return GameStatus::repairing;
  if (f.job) return GameStatus::installing;
  if (!f.installed_seq) {
    if (!f.has_config) return f.sync_loading ? GameStatus::checking : GameStatus::offline;
    if (!f.has_target) return GameStatus::unavailable;
    return f.resume ? GameStatus::paused : GameStatus::not_installed;
  }
  // An installed game is never offline or checking: without a configuration it is ready.
  if (update_pending && f.resume) return GameStatus::paused;
  if (update_pending && f.target_required) return GameStatus::update_required;
  if (f.maintenance) return GameStatus::maintenance;
  if (update_pending) return GameStatus::update_available;
  return GameStatus::ready;
}

}  // namespace

GameDecision decide_game(const GameFacts& f) {
  // Installed 5 and target 7 is pending; 7 and 7, or 8 and 7, is not.
  const bool update_pending = f.has_target && f.installed_seq && f.target_seq > *f.installed_seq;
  GameDecision d;
  d.status = status_of(f, update_pending);
  // Decided apart from the status: a paused required update shows as paused yet still blocks play,
  // while a running install or optional update does not.
  d.can_play = f.installed_seq && !f.maintenance && !f.launcher_update_required &&
               !(update_pending && f.target_required) && f.job != TaskKind::repair;
  d.required_bytes = f.has_target && (!f.installed_seq || update_pending) ? f.target_install_size : 0;
  return d;
}

}  // namespace tamberol::launcher
