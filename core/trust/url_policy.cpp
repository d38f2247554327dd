#include "core/trust/url_policy.h"

#include <optional>

namespace tamberol::core::trust {

namespace {

// The host text that the allowlist is checked against, or none when the host kind is refused.
std::optional<std::string> checked_host(const UrlPolicy& policy, const url::Url& parsed) {
  if (!parsed.host()) return std::nullopt;
  switch (parsed.host()->kind) {
    case url::Host::Kind::domain: return parsed.host()->name;
    case url::Host::Kind::ipv4:
      if (policy.allow_insecure) return parsed.hostname();
      return std::nullopt;
    default: return std::nullopt;
  }
}

// The first rule of check_url after parsing that the address breaks, the query rule left out.
std::optional<std::string_view> refusal_before_query(const UrlPolicy& policy, const url::Url& parsed) {
  if (parsed.scheme() != "https" && !(parsed.scheme() == "http" && policy.allow_insecure))
    return "scheme must be https";
  if (!parsed.username().empty() || !parsed.password().empty()) return "credentials are not allowed";
  return std::nullopt;
}

std::optional<std::string_view> host_refusal(const UrlPolicy& policy, const url::Url& parsed) {
  std::optional<std::string> host = checked_host(policy, parsed);
  if (!host) return "host must be a domain name";
  if (!host_allowed(policy.allowlist, *host)) return "host is not allowlisted";
  return std::nullopt;
}

}  // namespace

Result<url::Url> check_url(const UrlPolicy& policy, std::string_view text, std::string_view label) {
  const auto refuse = [&](std::string_view reason) { return fail(untrusted_url_error(label, text, reason)); };

  auto parsed = url::Url::parse(text);
  if (!parsed) return refuse(url::parse_error_text(parsed.error()));
  if (auto reason = refusal_before_query(policy, *parsed)) return refuse(*reason);
  if (parsed->query() || parsed->fragment()) return refuse("query and fragment are not allowed");
  if (auto reason = host_refusal(policy, *parsed)) return refuse(*reason);
  return std::move(*parsed);
}

std::optional<std::string_view> redirect_refusal(const UrlPolicy& policy, const url::Url& target) {
  if (auto reason = refusal_before_query(policy, target)) return reason;
  return host_refusal(policy, target);
}

bool host_allowed(const std::vector<std::string>& allowlist, std::string_view host) {
  std::string lowered(host);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const std::string& entry : allowlist) {
    // An empty entry (a stray comma in the built-in list) would otherwise admit every host that ends in a dot.
    if (entry.empty()) continue;
    if (lowered == entry) return true;
    if (lowered.size() > entry.size() && lowered.ends_with(entry) &&
        lowered[lowered.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace tamberol::core::trust
