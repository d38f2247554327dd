/*
 * Builds a RemoteConfig from the server's JSON with two levels of strictness. Unreadable JSON,
 * schema 0, a foreign channel or an address the policy refuses fails the whole config, while a bad
 * release, platform, version, news item or link is left out and the rest goes on. Out-of-range
 * numbers for polling and concurrency are clamped. Fields are moved out of the raw struct along
 * the way, and the download location has to be settled before the news, whose images are matched
 * against it.
 */
#include "core/config/parse_config.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/config/clean_text.h"
#include "core/config/news.h"
#include "core/config/raw_config.h"
#include "core/log/log.h"
#include "core/state/state.h"
#include "core/text/utf8.h"

namespace tamberol::core {
namespace {

constexpr uint32_t kSchema = 1;
constexpr uint64_t kDefaultPollSecs = 600;
constexpr uint64_t kMinPollSecs = 60;
constexpr uint64_t kMaxPollSecs = 86'400;
constexpr uint64_t kDefaultConcurrency = 64;
constexpr uint64_t kMaxConcurrency = 256;
// 2^53 - 1 = 9007199254740991, the top of the range in which a double holds every integer exactly.
constexpr uint64_t kMaxSeq = (uint64_t{1} << 53) - 1;
constexpr uint64_t kMaxManifestSize = 8 * 1024 * 1024;
constexpr size_t kNewsMax = 50;

std::shared_ptr<spdlog::logger> logger() { return log::get("tamberol_core::config"); }

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return std::string_view(*s);
}

json::ReadError read_platform_build(const json::Value& element, PlatformBuild& out) {
  // Reduced first, so a member repeated inside a platform entry counts by its last value.
  const json::Value v = last_member_wins(element);
  json::Record r(v, "PlatformBuild", {"manifest_sha256", "manifest_size", "download_size", "install_size"});
  r.required_with("manifest_sha256", [&](const json::Value& m) { return read_sha256_hex(m, out.manifest_sha256); })
      .required("manifest_size", out.manifest_size)
      .required("download_size", out.download_size)
      .required("install_size", out.install_size);
  return r.finish();
}

// A bad version or sequence number rejects the release as a whole; a bad platform entry is dropped
// alone, so a release may come back with no platforms at all. raw is taken by value so its strings
// can be moved into the result.
std::optional<Release> judge_release(RawRelease raw, std::string_view channel) {
  if (!parse_semver(raw.version) || raw.seq < 1 || raw.seq > kMaxSeq) {
    logger()->warn("config release for {} ignored: version {} seq {}", channel, text::escape_controls(raw.version),
                   raw.seq);
    return std::nullopt;
  }
  // Byte order of the keys; a key repeated in the document counts by its last value.
  std::map<std::string, const json::Value*> entries;
  // The pointers look into raw.platforms, which must stay untouched until the loop below is done.
  for (const auto& [key, value] : raw.platforms) entries[key] = &value;

  Release release;
  for (const auto& [key, value] : entries) {
    PlatformBuild build;
    if (auto e = read_platform_build(*value, build)) {
      logger()->warn("release platform {} ignored: {}", text::escape_controls(key), e->description);
      continue;
    }
    // The upper bound is inclusive: 8388608 bytes pass, 8388609 do not.
    if (build.manifest_size == 0 || build.manifest_size > kMaxManifestSize) {
      logger()->warn("release platform {} ignored: manifest size out of range", text::escape_controls(key));
      continue;
    }
    release.platforms.emplace(key, build);
  }
  // Missing and blank notes both end as the empty string.
  release.notes = clean_text(view(raw.notes), 10'000).value_or("");
  release.published_at = std::move(raw.published_at);
  // A release that does not say whether it is required counts as required.
  release.required = raw.required.value_or(true);
  release.version = std::move(raw.version);
  release.seq = raw.seq;
  return release;
}

// A download location or sign-in address that the policy trusts, in normalised form.
Result<std::string> trusted_url(const trust::UrlPolicy& policy, std::string_view text, std::string_view label) {
  auto url = trust::check_url(policy, text, label);
  if (!url) return fail(std::move(url).error());
  return url->href();
}

}  // namespace

// An absent version gives none silently, an unreadable one gives none with a warning; neither
// stops the config from loading.
std::optional<SemVer> parse_launcher_version(std::string_view member, std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto version = parse_semver(trim_unicode(*text));
  if (!version) {
    logger()->warn("config launcher.{} {} ignored: {}", member, text::escape_controls(*text), version.error());
    return std::nullopt;
  }
  return std::move(*version);
}

Result<RemoteConfig> parse_config(std::string_view body, std::string_view expected_channel, const trust::UrlPolicy& policy) {
  auto parsed = json::parse_as<RawConfig>(body);
  if (!parsed) return fail(with_json_detail(invalid_config_error(""), parsed.error()));
  RawConfig& raw = *parsed;

  if (raw.schema == 0) return fail(invalid_config_error(fmt::format("schema {}", raw.schema)));
  // A newer schema is accepted with a warning, so a launcher that knows only schema 1 keeps
  // working on the fields it understands.
  if (raw.schema > kSchema) {
    logger()->warn("config schema {} is newer than {}; reading known fields only", raw.schema, kSchema);
  }

  if (raw.channel != expected_channel) {
    return fail(invalid_config_error(fmt::format("config is for channel {}, expected {}", raw.channel, expected_channel)));
  }

  RemoteConfig config;
  config.schema = raw.schema;
  config.channel = std::move(raw.channel);

  // The slashes are stripped after normalisation, as href() may itself end in one. valid_image
  // relies on this, because it expects "/news/" right after the base.
  config.files_base_url = TRY(trusted_url(policy, trim_unicode(raw.files_base_url), "download location"));
  while (config.files_base_url.ends_with('/')) config.files_base_url.pop_back();

  if (raw.auth && raw.auth->login_url) {
    const std::string_view login = trim_unicode(*raw.auth->login_url);
    // A blank address counts as not given, but one that is present and refused by the policy fails
    // the whole config.
    if (!login.empty()) config.login_url = TRY(trusted_url(policy, login, "login address"));
  }

  // A given value is clamped: 5 becomes 60 and 100000 becomes 86400. Only an absent one gets the
  // default of 600.
  config.poll_interval_secs =
      raw.poll_interval_secs ? std::clamp(*raw.poll_interval_secs, kMinPollSecs, kMaxPollSecs) : kDefaultPollSecs;

  // A missing download block and a block without concurrency both end as none, and so as 64; a
  // given 0 becomes 1.
  const std::optional<uint64_t> concurrency = raw.download ? raw.download->concurrency : std::nullopt;
  config.download_concurrency =
      concurrency ? std::clamp(*concurrency, uint64_t{1}, kMaxConcurrency) : kDefaultConcurrency;

  if (raw.maintenance) {
    config.maintenance.active = raw.maintenance->active.value_or(false);
    config.maintenance.message = clean_text(view(raw.maintenance->message), 500);
  }

  if (raw.launcher) {
    config.min_launcher_version = parse_launcher_version("min_version", view(raw.launcher->min_version));
    config.latest_launcher_version = parse_launcher_version("latest_version", view(raw.launcher->latest_version));
  }

  // Passes config.channel because raw.channel has already been moved from.
  if (raw.release) config.release = judge_release(std::move(*raw.release), config.channel);

  // News and links have separate sets, so a news item and a link may share an id.
  std::set<std::string> news_ids;
  for (const json::Value& element : raw.news) {
    // Counts accepted items, so dropped elements take none of the 50 places.
    if (config.news.size() == kNewsMax) break;
    if (auto item = validate_news_item(element, news_ids, config.files_base_url)) config.news.push_back(std::move(*item));
  }

  std::set<std::string> link_ids;
  config.links = validate_links(raw.links, link_ids);
  return config;
}

}  // namespace tamberol::core
