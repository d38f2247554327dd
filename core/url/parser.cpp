/*
 * Parses a URL, alone or against a base, with a state machine in the manner of the WHATWG URL
 * Standard. Parser::run cleans the input and walks it byte by byte, with a last step at the end
 * where `c` is eof, so that the current state can finish its piece. The states share the Url being
 * built, a text buffer and a few flags. A state that does `--p` while switching hands the same
 * character to the next state; without it the character is used up. The result is built in a local
 * Url, so a failure leaves nothing half-parsed behind.
 */
#include <cstdint>
#include <limits>

#include "core/url/percent.h"
#include "core/url/url.h"

namespace tamberol::core::url {

namespace {

// Names what the next character will be read as, not what has been read already.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Cannot collide with input, which is read as unsigned char and so lies between 0 and 255.
constexpr int eof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_lower(static_cast<unsigned char>(a[i])) != to_lower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Escaped dots count as dots here and below, in either letter case, so "a/%2E%2E/b" ends up as "b"
// just like "a/../b".
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// "C:" or "C|": a drive letter that file: URLs keep at the root of their path.
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
// Stored paths are tested with this stricter form, because the path state turns a leading "C|"
// into "C:" before storing it.
bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }

// The letter must be a whole segment: "C:/x" and "C|" qualify, "C:x" does not.
bool starts_with_drive_letter(std::string_view rest) {
  if (rest.size() < 2 || !is_drive_letter(rest.substr(0, 2))) return false;
  if (rest.size() == 2) return true;
  char c = rest[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Outer C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string preprocess(std::string_view input) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i)
    if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') out.push_back(input[i]);
  return out;
}

Host empty_host() { return Host{}; }

}  // namespace

class Parser {
 public:
  static std::expected<Url, ParseError> run(std::string_view raw, const Url* base);

 private:
  // Drops the last segment, for ".." or for the part of a base path that a relative reference
  // replaces. A lone drive letter of a file: URL stays, and an empty path is left alone, so ".."
  // cannot climb above the root.
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_drive_letter(url.path_[0])) return;
    if (!url.path_.empty()) url.path_.pop_back();
  }
};

std::expected<Url, ParseError> Url::parse(std::string_view input, const Url* base) { return Parser::run(input, base); }

std::expected<Url, ParseError> Parser::run(std::string_view raw, const Url* base) {
  const auto fail = [](ParseError e) { return std::unexpected(e); };
  if (raw.size() > std::numeric_limits<uint32_t>::max()) return fail(ParseError::too_long);
  const std::string input = preprocess(raw);
  // Signed, because `p` may step back to -1 when the input is read again from its start.
  const auto n = static_cast<ptrdiff_t>(input.size());
  const auto next_is = [&](ptrdiff_t p, char ch) { return p + 1 < n && input[static_cast<size_t>(p + 1)] == ch; };
  const auto rest = [&](ptrdiff_t p) {
    return p < n ? std::string_view(input).substr(static_cast<size_t>(p)) : std::string_view();
  };

  Url url;
  bool special = false;
  State state = State::scheme_start;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // `special` is derived from the scheme and steers slashes, hosts and queries below, so the two
  // are set together here.
  const auto set_scheme = [&](std::string scheme) {
    url.scheme_ = std::move(scheme);
    special = is_special_scheme(url.scheme_);
  };
  const auto ends_authority = [&](int c) { return c == eof || c == '/' || c == '?' || c == '#' || (special && c == '\\'); };

  for (ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[static_cast<size_t>(p)]) : eof;
    switch (state) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer.push_back(to_lower(c));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(to_lower(c));
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url.scheme_ == "file") {
            state = State::file;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (next_is(p, '/')) {
            state = State::path_or_authority;
            // Skips the slash that was just seen ahead, so the next state looks at the character
            // after it.
            ++p;
          } else {
            url.opaque_path_ = "";
            state = State::opaque_path;
          }
        } else {
          // Not a scheme after all: read the whole input again as a relative reference.
          buffer.clear();
          state = State::no_scheme;
          // The loop adds one, so reading resumes at 0. "foo/bar" gets here at its slash.
          p = -1;
        }
        break;

      case State::no_scheme:
        if (base == nullptr) return fail(ParseError::relative_url_without_base);
        if (base->has_opaque_path()) {
          // An opaque path has no segments to resolve against, so only a reference such as "#f"
          // works with a base like "mailto:x".
          if (c != '#') return fail(ParseError::relative_url_with_opaque_base);
          set_scheme(base->scheme_);
          url.opaque_path_ = base->opaque_path_;
          url.query_ = base->query_;
          url.fragment_ = "";
          state = State::fragment;
        } else {
          state = base->scheme_ == "file" ? State::file : State::relative;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && next_is(p, '/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        // `base` is not null here: the states that lead to this one have tested it.
        set_scheme(base->scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          // Begins as a copy of the base without its fragment. An empty reference stops there and
          // so keeps the base's query.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::fragment;
          } else if (c != eof) {
            // A new path drops the base's query and last segment: "c" against "/a/b" gives "/a/c".
            url.query_.reset();
            shorten_path(url);
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          // A reference such as "//host/x" takes only the scheme from the base.
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && next_is(p, '/'))
          ++p;
        else
          --p;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Only the last '@' ends the user info; earlier ones belong to it.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' parts the name from the password. The flag outlives this loop, so
            // text before a further '@' is added to the password once one has begun.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password_ : url.username_,
                                   static_cast<unsigned char>(b), EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen && buffer.empty()) return fail(ParseError::empty_host);
          p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::host:
        // Colons between brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(ParseError::empty_host);
          auto host = parse_host(buffer, special);
          if (!host) return fail(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (ends_authority(c)) {
          --p;
          if (special && buffer.empty()) return fail(ParseError::empty_host);
          auto host = parse_host(buffer, special);
          if (!host) return fail(host.error());
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (ends_authority(c)) {
          if (!buffer.empty()) {
            uint32_t value = 0;
            for (char digit : buffer) {
              value = value * 10 + static_cast<uint32_t>(digit - '0');
              // Tested after each digit, so `value` never exceeds 655359 and cannot overflow,
              // however long the port is.
              if (value > 65535) return fail(ParseError::invalid_port);
            }
            auto port = static_cast<uint16_t>(value);
            if (default_port(url.scheme_) == port)
              url.port_.reset();
            else
              url.port_ = port;
            buffer.clear();
          }
          state = State::path_start;
          --p;
        } else {
          return fail(ParseError::invalid_port);
        }
        break;

      case State::file:
        set_scheme("file");
        url.host_ = empty_host();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::fragment;
          } else if (c != eof) {
            url.query_.reset();
            // A drive letter replaces the whole base path; anything else replaces only its last
            // segment.
            if (starts_with_drive_letter(rest(p)))
              url.path_.clear();
            else
              shorten_path(url);
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            if (!starts_with_drive_letter(rest(p)) && !base->path_.empty() &&
                is_normalized_drive_letter(base->path_.front()))
              url.path_.push_back(base->path_.front());
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            // "file://C:/" names a drive, not a host: the buffer goes on as the first path segment.
            state = State::path;
          } else if (buffer.empty()) {
            url.host_ = empty_host();
            state = State::path_start;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return fail(host.error());
            if (host->kind == Host::Kind::domain && host->name == "localhost") host = empty_host();
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          // The leading slash is used up here; read again by the path state it would add an empty
          // first segment.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_ = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        if (c == eof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A dot segment at the end still leaves a trailing slash: "/a/b/.." becomes "/a/", not
            // "/a".
            if (!slash) url.path_.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.path_.emplace_back();
          } else {
            // Applies only to the first segment of a file: path, where "C|" is another spelling of
            // "C:".
            if (url.scheme_ == "file" && url.path_.empty() && is_drive_letter(buffer)) buffer[1] = ':';
            url.path_.push_back(std::move(buffer));
          }
          // The dot branches leave the buffer filled, and a moved-from string has no guaranteed
          // content, so it is cleared in each case.
          buffer.clear();
          if (c == '?') {
            url.query_ = "";
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = "";
            state = State::fragment;
          }
        } else {
          append_percent_encoded(buffer, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query_ = "";
          state = State::query;
        } else if (c == '#') {
          url.fragment_ = "";
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is escaped so that it survives being read back.
          *url.opaque_path_ += next_is(p, '?') || next_is(p, '#') ? "%20" : " ";
        } else if (c != eof) {
          append_percent_encoded(*url.opaque_path_, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;

      case State::query:
        if (c == '#') {
          url.fragment_ = "";
          state = State::fragment;
        } else if (c != eof) {
          append_percent_encoded(*url.query_, static_cast<unsigned char>(c),
                                 special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        // Only the end of the input ends a fragment; a further '#' is part of it.
        if (c != eof) append_percent_encoded(*url.fragment_, static_cast<unsigned char>(c), EncodeSet::fragment);
        break;
    }
    if (p >= n) break;
  }
  return url;
}

}  // namespace tamberol::core::url
