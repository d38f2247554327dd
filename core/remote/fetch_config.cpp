/*
 * Refreshes a channel's configuration: fetch_config works on the launcher's state,
 * fetch_remote_config picks what stands in on failure, and request_config sends the request and
 * judges the answer. The state lock is held only in two short sections around the network call, so
 * the channel can change in between and is compared again before storing. The cache is read before
 * the request, for its ETag and as a fallback, and rewritten once an answer confirms a body. The
 * error code unknown_channel is special: it removes the cache file and the configuration in force.
 */
#include "core/remote/fetch_config.h"

#include <filesystem>

#include <fmt/format.h>

#include "core/config/parse_config.h"
#include "core/http/read_body.h"
#include "core/log/log.h"
#include "core/remote/cached_config.h"
#include "core/remote/channel.h"
#include "core/text/utf8.h"

namespace tamberol::core {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("tamberol_core::remote"); }

// An ETag worth sending back: visible ASCII and tabs only.
std::optional<std::string> storable_etag(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (char c : *value) {
    const auto b = static_cast<unsigned char>(c);
    // The byte is compared as unsigned because a plain char may be signed, which would make bytes
    // from 0x80 up negative. One bad byte rejects the whole tag, since a shortened tag would no
    // longer match the server's.
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  return std::string(*value);
}

Error not_utf8_error() {
  return Error{ErrorKind::invalid_data, "invalid_config", "The configuration is not UTF-8.", "", false};
}

void write_cache(const std::filesystem::path& path, const CachedConfig& cached) {
  // A failed write is only logged: the configuration just fetched is still good to use, and the
  // next refresh tries the write again.
  if (auto written = write_cached_config(path, cached); !written) {
    logger()->warn("config cache: {}", error_text(written.error()));
  }
}

// The request and its answer; an error for anything that leaves nothing new to put in force.
Result<LoadedConfig> request_config(const RemoteContext& ctx, std::string_view channel, const std::string& install_id,
                                    const std::optional<LoadedCache>& cached, std::stop_token stop) {
  const std::string url = fmt::format("{}/v1/config/{}", ctx.cdn_base, channel);
  auto request = http::Request::get(url).header("X-Tamberol-Install", install_id);
  // Only a hand-edited cache holds an ETag that cannot be sent; asking without it lets the answer replace
  // the cache, where sending it would fail every fetch before anything is sent.
  std::optional<std::string> sent_etag;
  if (cached && cached->cached.etag) {
    sent_etag = storable_etag(*cached->cached.etag);
    if (!sent_etag) logger()->warn("cached ETag for {} cannot be sent; asking without it", channel);
  }
  if (sent_etag) request.header("If-None-Match", *sent_etag);
  http::Response response = TRY(ctx.api_client.send(request, stop));
  const auto path = cached_config_path(ctx.cache_dir, channel);

  switch (response.status()) {
    case 200: {
      // The header is copied out before the response is moved into the body reader on the next
      // line.
      auto etag = storable_etag(response.header("ETag"));
      std::string body = TRY(http::read_body_limited(std::move(response), kConfigBodyLimit, "configuration"));
      // The reader refuses ill-formed UTF-8 anywhere, even in members it skips, so the body is checked as a
      // whole first: such a body gets the one error that says what is wrong with it.
      if (!text::is_valid_utf8(body)) return fail(not_utf8_error());
      // Parsing comes before the cache write, so a body that is refused here leaves the previous
      // cache file untouched.
      auto config = TRY(parse_config(body, channel, ctx.url_policy));
      const int64_t fetched_at = ctx.clock->unix_ms();
      write_cache(path, CachedConfig{std::move(etag), fetched_at, std::move(body)});
      return LoadedConfig{std::make_shared<const RemoteConfig>(std::move(config)), fetched_at, SyncSource::network,
                          std::nullopt};
    }
    case 304:
      // A 304 carries no body, so it is useful only with a cached copy; without one it ends as a
      // status error below.
      if (cached) {
        const int64_t fetched_at = ctx.clock->unix_ms();
        // Only the fetch time moves forward. The tag written is the one that was sent, so a cached
        // tag that could not be sent is dropped from the file here.
        write_cache(path, CachedConfig{sent_etag, fetched_at, cached->cached.body});
        return LoadedConfig{cached->config, fetched_at, SyncSource::network, std::nullopt};
      }
      break;
    case 404:
      return fail(unknown_channel_error(channel, url));
    default:
      break;
  }
  return fail(http_status_error(response.status(), fmt::format("GET {}", url)));
}

}  // namespace

std::optional<LoadedConfig> config_from_cache(const RemoteContext& ctx, std::string_view channel) {
  // The check comes before any path is built from the name.
  if (!is_valid_channel(channel)) return std::nullopt;
  auto loaded = load_cached_config(ctx.cache_dir, ctx.url_policy, channel);
  if (!loaded) return std::nullopt;
  return LoadedConfig{std::move(loaded->config), loaded->cached.fetched_at, SyncSource::cache, std::nullopt};
}

Result<LoadedConfig> fetch_remote_config(const RemoteContext& ctx, std::string_view channel, std::stop_token stop) {
  const std::string install_id = ctx.install_id ? ctx.install_id() : std::string();
  if (!is_valid_channel(channel)) return fail(invalid_channel_error(channel));
  // Loaded once and used twice: its tag makes the request conditional, and its configuration is
  // the fallback if the request fails.
  const std::optional<LoadedCache> cached = load_cached_config(ctx.cache_dir, ctx.url_policy, channel);

  auto outcome = request_config(ctx, channel, install_id, cached, stop);
  if (outcome) return outcome;
  Error error = std::move(outcome).error();
  // The service has said that the channel does not exist, so the cached copy must not stand in for
  // it, now or at the next start. The removal is best effort, as there may be no file at all.
  if (error.code == "unknown_channel") {
    std::error_code ignored;
    std::filesystem::remove(cached_config_path(ctx.cache_dir, channel), ignored);
    return fail(std::move(error));
  }
  if (!cached) return fail(std::move(error));
  logger()->warn("config for {} unavailable, using cache: {}", channel, error_text(error));
  // This counts as success but carries the error, which is how fetch_config knows to show the
  // launcher as offline while still storing a configuration. The old fetch time is kept because
  // nothing was confirmed.
  return LoadedConfig{cached->config, cached->cached.fetched_at, SyncSource::cache, std::move(error)};
}

Status fetch_config(ConfigSink& sink, const RemoteContext& ctx, std::string_view channel, std::stop_token stop) {
  bool selected = false;
  // The comparison and the loading flag share one locked section, so the flag is set only while
  // this channel is the selected one.
  sink.with_state([&](SyncFields& s) {
    selected = s.channel == channel;
    if (selected) s.loading = true;
  });
  if (!selected) return {};
  sink.wake_snapshot();

  Result<LoadedConfig> outcome = fetch_remote_config(ctx, channel, stop);

  bool stored = false;
  sink.with_state([&](SyncFields& s) {
    // The lock was free during the request. If another channel was selected meanwhile, this result
    // is dropped, its error included.
    if (s.channel != channel) return;
    stored = true;
    s.loading = false;
    s.disk_free = sink.free_disk_space();
    if (!outcome) {
      s.offline = true;
      // After other failures the configuration already in force stays. A timeout without a cache,
      // for example, sets offline and leaves s.config alone.
      if (outcome.error().code == "unknown_channel") s.config.reset();
      return;
    }
    // An error beside a configuration means that the cached copy was used.
    s.offline = outcome->error.has_value();
    s.config = CurrentConfig{outcome->config, outcome->fetched_at, outcome->source};
  });
  if (!stored) return {};

  std::optional<Error> error;
  if (!outcome) {
    error = std::move(outcome).error();
  } else if (outcome->error) {
    error = std::move(outcome->error);
  }
  if (error) log::get("tamberol_launcher::launcher")->info("config refresh for {}: {}", channel, error_text(*error));
  // The wake-ups run after the locked section has ended, so whoever they wake can take the state
  // lock and find the new values.
  sink.wake_snapshot();
  sink.wake_status();
  sink.check_after_config_refresh();
  if (error) return fail(std::move(*error));
  return {};
}

}  // namespace tamberol::core
