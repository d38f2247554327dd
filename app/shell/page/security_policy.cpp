#include "app/shell/page/security_policy.h"

#include <optional>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/url/url.h"

namespace tamberol::launcher::shell {
namespace {

// The origin of an https address, written as a policy source; none for anything else (a text with
// blanks or ';' would add or break directives).
std::optional<std::string> https_origin(std::string_view text) {
  auto url = core::url::Url::parse(text);
  if (!url || url->scheme() != "https" || url->hostname().empty()) return std::nullopt;
  std::string origin = "https://" + url->hostname();
  if (url->port()) origin += fmt::format(":{}", *url->port());
  return origin;
}

}  // namespace

std::string content_security_policy(std::string_view file_host, std::span<const std::string_view> script_hashes) {
  std::string images = "'self' data:";
  if (auto origin = https_origin(file_host)) {
    images += " " + *origin;
  } else if (!file_host.empty()) {
    core::log::get("tamberol_launcher::shell")
        ->warn("file host {:?} is no https origin; the page shows no remote images", file_host);
  }
  std::string scripts = "'self'";
  for (auto hash : script_hashes) scripts += fmt::format(" {}", hash);
  return fmt::format(
      "base-uri 'self'; connect-src 'none'; default-src 'self'; font-src 'self'; form-action 'none'; "
      "frame-src 'none'; img-src {}; media-src 'self'; object-src 'none'; script-src {}; style-src 'self'",
      images, scripts);
}

}  // namespace tamberol::launcher::shell
