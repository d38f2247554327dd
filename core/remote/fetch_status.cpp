/*
 * Fetches the server status for the configuration in force and stores it, using the lock twice
 * with the request between. The first section applies the throttle and takes a reference to the
 * configuration; the second stores the result if the channel is still the same. A 404 is a normal
 * answer, meaning that there is no status, while other failures become an unknown state plus a
 * returned error.
 */
#include "core/remote/fetch_status.h"

#include <fmt/format.h>

#include "core/http/read_body.h"
#include "core/timeutil/http_date.h"

namespace tamberol::core {
namespace {

Result<ServerStatus> request_status(const RemoteContext& ctx, const RemoteConfig& config, std::stop_token stop) {
  const std::string url = status_url(config.files_base_url, config.channel);
  http::Response response = TRY(ctx.api_client.send(http::Request::get(url), stop));
  if (response.status() == 404) return ServerStatus{ServerState::none, std::nullopt, std::nullopt};
  if (response.status() != 200) return fail(http_status_error(response.status(), fmt::format("GET {}", url)));
  std::optional<int64_t> server_time;
  // The Date header is read before the response is moved into the body reader. Without a readable
  // date, the local clock judges the age.
  if (auto date = response.header("Date")) server_time = parse_http_date_ms(*date);
  const std::string body = TRY(http::read_body_limited(std::move(response), kStatusBodyLimit, "server status"));
  return status_from_body(body, server_time, *ctx.clock);
}

}  // namespace

Status fetch_server_status(ConfigSink& sink, const RemoteContext& ctx, bool force, std::stop_token stop) {
  std::shared_ptr<const RemoteConfig> config;
  sink.with_state([&](SyncFields& s) {
    if (!force && s.status_fetched_at) {
      const auto now = ctx.clock->monotonic();
      // A recorded time ahead of now counts as too recent.
      if (*s.status_fetched_at > now || now - *s.status_fetched_at < kStatusThrottle) return;
    }
    // The shared pointer keeps this configuration alive during the request even if a refresh
    // replaces it.
    if (s.config) config = s.config->config;
  });
  if (!config) return {};

  auto outcome = request_status(ctx, *config, stop);
  ServerStatus status = outcome ? *outcome : ServerStatus{ServerState::unknown, std::nullopt, std::nullopt};

  bool stored = false;
  bool changed = false;
  sink.with_state([&](SyncFields& s) {
    if (s.channel != config->channel) return;
    stored = true;
    // Failed fetches are stamped too, so the throttle also spaces out retries while the server is
    // down.
    s.status_fetched_at = ctx.clock->monotonic();
    changed = s.server != status;
    s.server = std::move(status);
  });
  // A status fetched for a channel that is no longer selected is dropped, its error with it.
  if (!stored) return {};
  if (changed) sink.wake_snapshot();
  if (!outcome) return fail(std::move(outcome).error());
  return {};
}

}  // namespace tamberol::core
