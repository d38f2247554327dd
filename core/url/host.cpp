/*
 * Parses the host part of a URL into a Host and writes hosts back as text. parse_host picks the
 * route: brackets lead to IPv6, a non-special scheme to an opaque host, and the rest is
 * percent-decoded, turned into ASCII and checked for forbidden bytes. Only after that is the name
 * tested for being an IPv4 address, so digits written as escapes or in full-width form are
 * recognised too. The helpers share no state and report failure through their return value.
 */
#include "core/url/host.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "core/url/idna.h"
#include "core/url/percent.h"

namespace tamberol::core::url {

namespace {

bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Runs on a name that is already decoded: a '%' still present is a broken escape or came from
// "%25", and it is refused instead of being decoded twice. Opaque hosts use the smaller set above,
// so they may contain '%'.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result has at least one part, so callers may use back() freely. "" gives one empty part, and
// "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One part of an IPv4 address: decimal, octal with a leading 0, or hexadecimal after "0x". Values
// beyond 32 bits saturate; they only ever lead to a refusal.
std::optional<uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    // A bare "0x" leaves no digits, and the loop below then gives 0.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit = hex_digit(c);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // The cap of 2^40 lies above the largest limit in parse_ipv4, 2^32, and keeps the next step, a
    // multiplication by at most 16, far inside 64 bits.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Only the last part decides, with one trailing dot skipped. "a.1" and "a.0x1f" therefore count as
// addresses, and parse_ipv4 then refuses them; there is no way back to a domain name.
bool ends_in_a_number(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Needed for digits that parse_ipv4_number refuses, such as "09", which is not valid octal.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// Takes one to four parts; a last part that stands for several bytes fills all those the earlier
// parts leave over.
std::expected<uint32_t, ParseError> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::unexpected(ParseError::invalid_ipv4);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::unexpected(ParseError::invalid_ipv4);
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::unexpected(ParseError::invalid_ipv4);
  uint64_t last = numbers.back();
  // With k parts the last has 5 - k bytes to fill. In "127.1" k is 2, so 1 must be below 2^24, and
  // the address becomes (127 << 24) + 1, that is 127.0.0.1.
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::unexpected(ParseError::invalid_ipv4);
  uint64_t address = last;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// Fills the pieces from left to right as if "::" took one slot, and notes in `compress` the index
// right after it. The pieces behind "::" are moved to the end once their number is known.
std::expected<std::array<uint16_t, 8>, ParseError> parse_ipv6(std::string_view input) {
  constexpr auto fail = [] { return std::unexpected(ParseError::invalid_ipv6); };
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  const size_t n = input.size();
  // Gives -1 past the end, so the lookahead below needs no bounds checks.
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      // A second "::" would leave open how many zeros each one stands for.
      if (compress) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && hex_digit(static_cast<char>(at(p))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail();
      p -= length;
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail();
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return fail();
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          // The optional tells "no digit yet" from a value of zero: "0" passes, while "01" is
          // refused.
          if (!ipv4_piece)
            ipv4_piece = digit;
          else if (*ipv4_piece == 0)
            return fail();
          else
            ipv4_piece = *ipv4_piece * 10 + digit;
          if (*ipv4_piece > 255) return fail();
          ++p;
        }
        // Two decimal numbers share a piece: 1.2 gives 1 * 0x100 + 2 = 0x0102.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", promises a piece that does not come.
      if (at(p) == -1) return fail();
    } else if (at(p) != -1) {
      return fail();
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "::1", `compress` is 1 and `piece` is 2, so one swap exchanges address[7] with
    // address[1], and the zeros end up in the gap. Going from the last piece to the first keeps
    // the order.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }
  return address;
}

std::expected<Host, ParseError> parse_opaque_host(std::string_view input) {
  for (char c : input)
    if (is_forbidden_host_byte(static_cast<unsigned char>(c)))
      return std::unexpected(ParseError::invalid_domain_character);
  Host host;
  host.kind = input.empty() ? Host::Kind::empty : Host::Kind::opaque;
  append_percent_encoded(host.name, input, EncodeSet::c0_control);
  return host;
}

}  // namespace

std::expected<Host, ParseError> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::unexpected(ParseError::invalid_ipv6);
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return std::unexpected(pieces.error());
    Host host;
    host.kind = Host::Kind::ipv6;
    host.ipv6 = *pieces;
    return host;
  }
  if (!special) return parse_opaque_host(input);
  if (input.empty()) return std::unexpected(ParseError::empty_host);

  std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::unexpected(ParseError::idna);
  // Must follow the conversion, since decoding or mapping can bring forth a delimiter that the raw
  // text did not show.
  for (char c : *ascii)
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
      return std::unexpected(ParseError::invalid_domain_character);
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    Host host;
    host.kind = Host::Kind::ipv4;
    host.ipv4 = *address;
    return host;
  }
  Host host;
  host.kind = Host::Kind::domain;
  host.name = std::move(*ascii);
  return host;
}

std::string serialize_ipv4(uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff);
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<size_t> compress;
  // Starting at 1 keeps a lone zero piece written as "0", and the strict comparison below keeps
  // the first of equally long runs.
  size_t best_length = 1;
  for (size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_length) {
      best_length = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // A piece before the run has already written its colon, so one more completes "::"; at the
      // start both are needed. The loop's own increment then steps past the last zero of the run.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::string Host::serialize() const {
  switch (kind) {
    case Kind::domain:
    case Kind::opaque: return name;
    case Kind::ipv4: return serialize_ipv4(ipv4);
    case Kind::ipv6:
      // GCC 12's false positive: at -O3 it sees an overlap in "literal" + std::string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
      return "[" + serialize_ipv6(ipv6) + "]";
#pragma GCC diagnostic pop
    case Kind::empty: return "";
  }
  return "";
}

}  // namespace tamberol::core::url
