/*
 * Publishes a launcher installer into an operator tree and points the update feed at it. The
 * checks come first: the version and time given, the file name, the installer's own answer to
 * --version, and the new signature under the key's public half. Writing starts after them, with
 * the feed last. Each failure returns at once, so a refused installer leaves the feed as it was.
 */
#include "tools/publish/launcher_release.h"

#include <ctime>
#include <span>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64/base64.h"
#include "core/semver/semver.h"
#include "core/timeutil/clock.h"
#include "core/trust/minisign.h"
#include "tools/publish/files.h"
#include "tools/publish/installer_version.h"
#include "tools/publish/minisign_signer.h"
#include "tools/publish/tree_layout.h"

namespace tamberol::devtools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFeedPath = "v1/launcher/latest.json";

core::Error release_error(std::string text) { return core::internal_error(std::move(text)); }

std::span<const uint8_t> bytes_of(std::string_view text) {
  return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

core::Result<LauncherReleaseResult> publish_launcher_release(const LauncherReleaseOptions& o) {
  auto version = core::parse_semver(o.version);
  if (!version) return core::fail(release_error(fmt::format("version {}: {}", o.version, version.error())));
  if (o.pub_date && !core::parse_rfc3339_ms(*o.pub_date)) {
    return core::fail(release_error(fmt::format("publication time {} is not an RFC 3339 date-time", *o.pub_date)));
  }
  // The name becomes both a path in the tree and the end of the download address. A path such as
  // "dist/" has an empty file name and is refused, as are "..", "." and hidden files.
  const std::string name = o.installer.filename().string();
  if (name.empty() || name.starts_with('.')) {
    return core::fail(release_error(fmt::format("installer {}: not a file name to publish", o.installer.string())));
  }
  const TreeLayout layout = TRY(TreeLayout::make(o.tree, o.base_url));
  // Signing a version the installer does not carry would offer the update for ever: each installation of
  // it brings back the old version.
  const std::string carried = TRY(installer_version(o.installer));
  // Compared as text, so "1.2.0+a" does not pass for "1.2.0".
  if (carried != o.version) {
    return core::fail(release_error(fmt::format("installer {} carries the launcher {}, not {}", o.installer.string(),
                                                carried, o.version)));
  }
  // The same bytes in memory are signed, verified and written to the tree, so the published copy
  // matches its signature even if the source file changes meanwhile.
  const std::string installer = TRY(read_whole_file(o.installer));
  if (installer.empty()) return core::fail(release_error(fmt::format("installer {} is empty", o.installer.string())));

  const MinisignSecretKey key = TRY(read_minisign_secret_key(o.secret_key, o.key_password));
  const std::string signature = TRY(minisign_sign(key, installer, fmt::format("version:{}", o.version)));
  TRY_VOID(core::trust::verify_signed_release(key.public_key(), bytes_of(installer), signature, *version));

  LauncherReleaseResult out;
  out.installer_path = layout.files_root() / "launcher" / name;
  out.url = fmt::format("{}/launcher/{}", layout.base_url(), name);
  out.feed_path = layout.tree() / kFeedPath;
  TRY_VOID(write_file_atomic(out.installer_path, installer));
  TRY_VOID(write_file_atomic(out.installer_path.string() + ".minisig", signature));

  // Built afresh with the one platform given; entries of an earlier feed are not carried over. The
  // signature is the whole text of the .minisig file in Base64, which keeps its line breaks out of
  // the JSON string.
  nlohmann::ordered_json feed = {
      {"version", o.version},
      {"notes", o.notes},
      {"pub_date", o.pub_date.value_or(fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr))))},
      {"platforms", {{o.platform, {{"url", out.url}, {"signature", core::base64_encode(signature)}}}}}};
  // The installer is in place before the feed names it.
  TRY_VOID(write_file_atomic(out.feed_path, feed.dump(2) + "\n"));
  return out;
}

}  // namespace tamberol::devtools
