/*
 * Gathers candidate folders in two passes, recorded builds first and staging folders second, and
 * returns them in that order, which decides who wins in build_reuse_index. Both passes take a
 * folder's payload from a manifest checked with the engine's trusted keys, and skip the folder
 * when that fails.
 */
#include "core/install/reuse_sources.h"

#include <set>
#include <system_error>

#include "core/fsutil/files.h"
#include "core/log/log.h"
#include "core/manifest/verify.h"

namespace tamberol::core {

std::vector<ReuseSource> collect_reuse_sources(const Engine& engine, std::string_view excluded) {
  namespace fs = std::filesystem;
  std::vector<ReuseSource> sources;
  const StateFile state = engine.install_state.clone();
  std::set<std::string> seen;
  for (const auto& [channel, cs] : state.channels) {  // std::map: ascending by name
    for (const auto* record : {&cs.installed, &cs.previous}) {
      // The name is remembered before the manifest is loaded, so a folder that fails is not tried
      // or logged again for a second record.
      if (!*record || !seen.insert((*record)->dir).second) continue;
      auto loaded = manifest::load_build_manifest(engine.dirs, engine.trusted_keys, **record);
      if (!loaded) {
        log::get("tamberol_core::engine")
            ->warn("build {} cannot be reused: {}", (*record)->dir, error_text(loaded.error()));
        continue;
      }
      sources.push_back({engine.dirs.builds / (*record)->dir, (*loaded)->payload(), true});
    }
  }

  std::error_code ec;
  fs::directory_iterator it(engine.dirs.staging, ec);
  // Without a readable staging folder the recorded builds alone are the answer.
  if (ec) return sources;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name == excluded || name.starts_with('.')) continue;
    auto bytes = read_file(it->path() / ".tamberol" / "manifest.json");
    if (!bytes) continue;
    // A paused download's own copy: the check proves signature and payload rules, not which release.
    auto verified = manifest::verify_manifest(*bytes, sha256_of(std::string_view(*bytes)), engine.trusted_keys);
    if (!verified) continue;
    sources.push_back({it->path(), verified->payload(), false});
  }
  return sources;
}

}  // namespace tamberol::core
