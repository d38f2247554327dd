/*
 * Builds the fetches' context by copying engine fields once, so a later reassignment of those
 * fields does not reach it; the clock keeps its default.
 */
#include "core/remote/remote_context.h"

#include "core/engine/engine.h"

namespace tamberol::core {

RemoteContext remote_context(std::shared_ptr<const Engine> engine) {
  RemoteContext ctx;
  ctx.cache_dir = engine->dirs.cache;
  ctx.api_client = engine->api_client;
  ctx.cdn_base = engine->cdn_base;
  ctx.url_policy = engine->url_policy;
  ctx.install_id = [engine] { return engine->install_state.install_id(); };
  return ctx;
}

}  // namespace tamberol::core
