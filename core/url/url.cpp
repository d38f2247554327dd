/*
 * Writes a parsed URL back to text and answers questions about schemes and their ports. href()
 * joins the stored components in URL order, takes the path from pathname() and adds only
 * separators; nothing is escaped here, so the components must already be in their encoded form.
 * For the optional parts, holding a value is what counts, not being non-empty.
 */
#include "core/url/url.h"

namespace tamberol::core::url {

std::string_view parse_error_text(ParseError error) {
  switch (error) {
    case ParseError::empty_host: return "empty host";
    case ParseError::idna: return "invalid international domain name";
    case ParseError::invalid_port: return "invalid port number";
    case ParseError::invalid_ipv4: return "invalid IPv4 address";
    case ParseError::invalid_ipv6: return "invalid IPv6 address";
    case ParseError::invalid_domain_character: return "invalid domain character";
    case ParseError::relative_url_without_base: return "relative URL without a base";
    case ParseError::relative_url_with_opaque_base: return "relative URL with a cannot-be-a-base base";
    case ParseError::too_long: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// "file" is special yet has no port to fall back on, so it gives nullopt just as an unknown scheme
// does. The comparison is exact and expects the scheme in lower case.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Url::hostname() const { return host_ ? host_->serialize() : std::string(); }

std::optional<uint16_t> Url::port_or_default() const { return port_ ? port_ : default_port(scheme_); }

std::string Url::pathname() const {
  if (opaque_path_) return *opaque_path_;
  std::string out;
  // Each segment brings its own leading slash, so a trailing slash is an empty last segment: {"a",
  // ""} gives "/a/", {""} gives "/" and no segments give "".
  for (const std::string& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme_;
  out.push_back(':');
  if (host_) {
    out += "//";
    // Either part alone is enough for the '@': a lone user name gives "user@", a lone password
    // ":pw@".
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out.push_back('@');
    }
    out += host_->serialize();
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Keeps "//" at the start of a host-less path from reading back as an authority.
    out += "/.";
  }
  // With scheme "x", no host and the segments {"", "a"}, pathname() gives "//a" and the result is
  // "x:/.//a"; without the "/." the "a" would read back as the host.
  out += pathname();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

}  // namespace tamberol::core::url
