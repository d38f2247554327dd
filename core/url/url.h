#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url/host.h"
#include "core/url/parse_error.h"

namespace tamberol::core::url {

// A parsed URL as browsers read one: scheme and host lower-cased, host names in their ASCII form,
// the default port dropped, dot segments resolved and every component percent-encoded as the
// parsing rules say. Immutable once parsed; compare two URLs by their href.
class Url {
 public:
  // Parses `input` on its own, or relative to `base` when given.
  static std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

  // The whole URL written out again (the normalised form).
  std::string href() const;

  const std::string& scheme() const { return scheme_; }
  bool is_special() const;
  const std::string& username() const { return username_; }
  const std::string& password() const { return password_; }
  const std::optional<Host>& host() const { return host_; }
  // The host's written form, "" when there is no host.
  std::string hostname() const;
  // The port when it is not the scheme's default.
  std::optional<uint16_t> port() const { return port_; }
  // The port, or the scheme's default (80 for http, 443 for https) when it has one.
  std::optional<uint16_t> port_or_default() const;
  // The path as written in the URL: "/a/b", "/" for an empty special path, or the opaque path.
  std::string pathname() const;
  bool has_opaque_path() const { return opaque_path_.has_value(); }
  const std::vector<std::string>& path_segments() const { return path_; }
  // Present, possibly empty, when the URL has a '?' / '#'; without the leading character.
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // The URL that `reference` names when read relative to this one.
  std::expected<Url, ParseError> join(std::string_view reference) const { return parse(reference, this); }

 private:
  friend class Parser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<Host> host_;
  std::optional<uint16_t> port_;
  std::vector<std::string> path_;
  std::optional<std::string> opaque_path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The port that a special scheme leaves out (http 80, https 443, ws 80, wss 443, ftp 21).
std::optional<uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace tamberol::core::url
