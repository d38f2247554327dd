#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/semver/semver.h"

namespace tamberol::launcher {

// What the update feed offers for this platform.
struct FeedOffer {
  core::SemVer version;
  std::string version_text;  // as the feed wrote it
  std::optional<std::string> notes;
  std::string url;        // the installer's download address
  std::string signature;  // the text of its minisign signature file (decoded from the feed's Base64)
};

// Reads a feed document: "version" (a semantic version), optional "notes" and "pub_date" (RFC 3339), and the
// installer's "url" and Base64 "signature" from the "platforms" entry of platform_key, or else from the
// document itself. Anything else makes the document invalid ("invalid_update_feed").
core::Result<FeedOffer> parse_update_feed(std::string_view body, std::string_view platform_key);

}  // namespace tamberol::launcher
