/*
 * Trims a service address and accepts it only when it parses as a URL with a permitted scheme and
 * a host.
 */
#include "core/trust/service_address.h"

#include <fmt/format.h>

#include "core/url/url.h"

namespace tamberol::core::trust {

std::string trim_service_address(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return "";
  // The second search cannot fail, since `first` has already found a character that is not blank.
  text = text.substr(first, text.find_last_not_of(kBlank) - first + 1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

Result<std::string> check_service_address(std::string_view text, bool allow_insecure) {
  std::string base = trim_service_address(text);
  auto parsed = url::Url::parse(base);
  if (!parsed) return fail(internal_error(fmt::format("CDN URL {}: {}", base, url::parse_error_text(parsed.error()))));
  const bool scheme_ok = parsed->scheme() == "https" || (allow_insecure && parsed->scheme() == "http");
  if (!scheme_ok || !parsed->host() || parsed->hostname().empty()) {
    return fail(internal_error(fmt::format("CDN URL {} must be https", base)));
  }
  // Gives the trimmed text, not the parser's normalised form, so letter case or an explicit
  // default port stays as written.
  return base;
}

}  // namespace tamberol::core::trust
