/*
 * Asks the feed for an offer and fetches the offered installer into memory, with one HTTP client
 * serving both requests. build comes first: it parses the public key and makes the client, and a
 * failure in either leaves no Updater. check then yields an offer only for a newer version that is
 * not refused, and the caller hands that offer to download. download counts bytes against the
 * limit as they arrive and returns them only after the signature verifies under the key parsed in
 * build.
 */
#include "app/updater/updater.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/http/read_body.h"

namespace tamberol::launcher {
namespace {

// The span borrows the string's storage without copying, so the string must outlive it and stay
// unchanged while it is in use.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

core::http::ClientSettings client_settings(const UpdaterSettings& settings) {
  core::http::ClientSettings s;
  s.user_agent = updater_user_agent(core::to_string(settings.current), settings.platform_key);
  s.https_only = true;
  // The request limit is the only one: a slow feed is ended by the caller's check limit, a slow download
  // by this.
  s.read_timeout = settings.request_timeout;
  s.request_timeout = settings.request_timeout;
  s.extra_ca_file = settings.extra_ca_file;
  s.redirect_policy = settings.redirect_policy;
  return s;
}

core::Error too_large(uint64_t limit, std::string_view what) {
  return core::response_too_large_error("launcher installer", fmt::format("{} exceeds {} bytes", what, limit));
}

}  // namespace

std::string updater_user_agent(std::string_view version, std::string_view platform_key) {
  return fmt::format("TamberolUpdater/{} ({})", version, platform_key);
}

core::Result<Updater> Updater::build(UpdaterSettings settings) {
  auto key = TRY(core::trust::parse_minisign_public_key(settings.public_key));
  auto client = TRY(core::http::build_client(client_settings(settings)));
  return Updater(std::move(settings), key, std::move(client));
}

core::Result<std::optional<FeedOffer>> Updater::check(std::stop_token stop) const {
  auto response = TRY(client_.send(core::http::Request::get(settings_.feed_url), stop));
  if (response.status() == 204) return std::nullopt;
  if (response.status() != 200) {
    return core::fail(core::http_status_error(response.status(), settings_.feed_url));
  }
  const std::string body = TRY(core::http::read_body_limited(std::move(response), kMaxFeedBytes, "launcher update feed"));
  FeedOffer offer = TRY(parse_update_feed(body, settings_.platform_key));
  // An equal version counts as no offer: running 1.2.0 with a feed that names 1.2.0 ends here.
  if (!(offer.version > settings_.current)) return std::nullopt;
  if (std::ranges::find(settings_.refused, offer.version) != settings_.refused.end()) return std::nullopt;
  return offer;
}

core::Result<std::string> Updater::download(const FeedOffer& offer, const DownloadProgress& progress,
                                            std::stop_token stop) const {
  auto response = TRY(client_.send(core::http::Request::get(offer.url), stop));
  if (response.status() != 200) return core::fail(core::http_status_error(response.status(), offer.url));
  const uint64_t limit = settings_.max_installer_bytes;
  const std::optional<uint64_t> announced = response.content_length();
  // This check has to come before the reserve below, which allocates whatever length was
  // announced.
  if (announced && *announced > limit) return core::fail(too_large(limit, fmt::format("{} bytes announced", *announced)));

  std::string installer;
  if (announced) installer.reserve(*announced);
  TRY_VOID(response.read_body([&](std::string_view piece) -> core::Status {
    // Each accepted piece keeps installer.size() at or below limit, so the subtraction cannot
    // wrap. With a limit of 100 and 90 bytes held, a piece of 10 fits and one of 11 ends the
    // download before it is appended.
    if (piece.size() > limit - installer.size()) return core::fail(too_large(limit, "the installer"));
    installer.append(piece);
    if (progress) progress(piece.size(), announced);
    return {};
  }));
  TRY_VOID(core::trust::verify_signed_release(key_, bytes_of(installer), offer.signature, offer.version));
  return installer;
}

}  // namespace tamberol::launcher
