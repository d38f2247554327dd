/*
 * Turns the text of an update feed into the one offer that fits a platform. The JSON is read into
 * local values first, which are then checked in turn, and the FeedOffer is built last, so a
 * failure at any step returns an error and no half-filled offer. Each failure goes through
 * feed_error, so callers see one code and find the cause in the details alone.
 */
#include "app/updater/feed.h"

#include <fmt/format.h>

#include "core/base64/base64.h"
#include "core/json/parse.h"
#include "core/json/record.h"
#include "core/timeutil/clock.h"

namespace tamberol::launcher {
namespace {

core::Error feed_error(std::string details) {
  return core::Error{.kind = core::ErrorKind::invalid_data,
                     .code = "invalid_update_feed",
                     .message = "The launcher update feed is not valid.",
                     .details = std::move(details),
                     .retryable = true};
}

// Both fields are optional so that an incomplete pair gets through the reading and is reported
// later as no installer for the platform.
struct Target {
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

core::json::ReadError read_target(const core::json::Value& v, Target& out, std::string_view name) {
  return core::json::Record(v, name, {"url", "signature"})
      .optional("url", out.url)
      .optional("signature", out.signature)
      .finish();
}

}  // namespace

core::Result<FeedOffer> parse_update_feed(std::string_view body, std::string_view platform_key) {
  auto doc = core::json::parse(body);
  if (!doc) return core::fail(feed_error(doc.error().text()));

  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  Target shared;
  std::optional<Target> own;
  auto read_platforms = [&](const core::json::Value& v) -> core::json::ReadError {
    if (!v.is_object()) return core::json::invalid_type(v, "a map");
    const core::json::Value* entry = v.find(platform_key);
    // A missing entry is no error: own stays empty and the top-level pair is used.
    if (!entry) return std::nullopt;
    if (v.count(platform_key) > 1) {
      return core::json::error_at(*entry, fmt::format("duplicate key `{}`", platform_key));
    }
    Target t;
    if (auto e = read_target(*entry, t, "PlatformEntry")) return e;
    own = std::move(t);
    return std::nullopt;
  };
  auto read = core::json::Record(*doc, "UpdateFeed", {"version", "notes", "pub_date", "platforms", "url", "signature"})
                  .required("version", version)
                  .optional("notes", notes)
                  .optional("pub_date", pub_date)
                  .optional_with("platforms", read_platforms)
                  .optional("url", shared.url)
                  .optional("signature", shared.signature)
                  .finish();
  if (read) return core::fail(feed_error(read->text()));

  auto semver = core::parse_semver(version);
  if (!semver) return core::fail(feed_error(fmt::format("the version is not a semantic version: {}", semver.error())));
  // The date is checked for its form and then dropped, as FeedOffer has no field for it.
  if (pub_date && !core::parse_rfc3339_ms(*pub_date)) {
    return core::fail(feed_error("pub_date is not an RFC 3339 time"));
  }

  // The platform's entry replaces the top-level pair as a whole. An entry with a url but no
  // signature is refused, even when the document has a signature at the top.
  const Target& target = own ? *own : shared;
  if (!target.url || !target.signature) {
    return core::fail(feed_error(fmt::format("no installer is offered for {}", platform_key)));
  }
  auto signature = core::base64_decode(*target.signature);
  if (!signature) return core::fail(feed_error(fmt::format("the signature is not Base64: {}", signature.error())));

  FeedOffer offer;
  offer.version = std::move(*semver);
  offer.version_text = std::move(version);
  offer.notes = std::move(notes);
  offer.url = *target.url;
  offer.signature.assign(signature->begin(), signature->end());
  return offer;
}

}  // namespace tamberol::launcher
