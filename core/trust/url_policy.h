#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.h"
#include "core/url/url.h"

namespace tamberol::core::trust {

// Which addresses sent by the server may be used at all: hosts on the operators' domains, over
// HTTPS unless insecure transport is allowed (then also plain HTTP and IPv4 hosts).
struct UrlPolicy {
  std::vector<std::string> allowlist;  // lower-case domain names without leading or trailing dot
  bool allow_insecure = false;
};

// The parsed address when the policy accepts it, else `untrusted_url` naming `label` ("download
// location", "login address") with "{text}: {reason}" as details.
Result<url::Url> check_url(const UrlPolicy& policy, std::string_view text, std::string_view label);

// Why a request may not follow a redirect to `target`, or none when it may: the scheme, credential, host
// kind and allowlist rules of check_url. A query and a fragment are allowed: the address is the server's
// own answer, not a base that the launcher extends.
std::optional<std::string_view> redirect_refusal(const UrlPolicy& policy, const url::Url& target);

// True when `host` (any letter case) is an allowlist entry or a subdomain of one.
bool host_allowed(const std::vector<std::string>& allowlist, std::string_view host);

}  // namespace tamberol::core::trust
