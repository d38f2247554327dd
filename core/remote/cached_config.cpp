/*
 * Stores a channel's last configuration document with its ETag and fetch time as one JSON record,
 * and turns that record back into a parsed configuration. Loading works in two layers: first the
 * record, then the document text held inside it, and each layer fails in its own way. The channel
 * goes into the file name as given, so callers check it with is_valid_channel first.
 */
#include "core/remote/cached_config.h"

#include <fmt/format.h>

#include "core/config/parse_config.h"
#include "core/fsutil/files.h"
#include "core/json/writer.h"
#include "core/log/log.h"

namespace tamberol::core {

json::ReadError read(const json::Value& v, CachedConfig& out) {
  json::Record r(v, "CachedConfig", {"etag", "fetched_at", "body"});
  r.optional("etag", out.etag).required("fetched_at", out.fetched_at).required("body", out.body);
  return r.finish();
}

std::filesystem::path cached_config_path(const std::filesystem::path& cache_dir, std::string_view channel) {
  return cache_dir / fmt::format("config-{}.json", channel);
}

Status write_cached_config(const std::filesystem::path& path, const CachedConfig& cached) {
  nlohmann::ordered_json doc;
  doc["etag"] = cached.etag ? nlohmann::ordered_json(*cached.etag) : nlohmann::ordered_json(nullptr);
  doc["fetched_at"] = cached.fetched_at;
  // The body is nested as a JSON string, not as an object, so its exact text survives the round
  // trip.
  doc["body"] = cached.body;
  auto text = json::to_pretty(doc);
  if (!text) return fail(internal_json_error(text.error()));
  return atomic_write(path, *text);
}

std::optional<LoadedCache> load_cached_config(const std::filesystem::path& cache_dir, const trust::UrlPolicy& policy,
                                              std::string_view channel) {
  const auto path = cached_config_path(cache_dir, channel);
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto cached = json::parse_as<CachedConfig>(*bytes);
  if (!cached) {
    quarantine_file(path, cached.error());
    return std::nullopt;
  }
  auto config = parse_config(cached->body, channel, policy);
  if (!config) {
    log::get("tamberol_core::remote")->warn("cached config for {} is unusable: {}", channel, error_text(config.error()));
    return std::nullopt;
  }
  // The record travels with the parsed result because a later 304 writes the same body back under
  // a new time.
  return LoadedCache{std::move(*cached), std::make_shared<const RemoteConfig>(std::move(*config))};
}

}  // namespace tamberol::core
