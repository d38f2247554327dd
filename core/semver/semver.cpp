/*
 * Parses, orders and prints semantic versions. parse_semver reads the three numbers with a shared
 * position, then splits the rest at the first '+' and checks each identifier list before storing
 * it as text. Because identifiers stay text, comparison splits and classifies them anew, and
 * numeric ones may exceed 64 bits. Comparison runs from the three numbers through the pre-release
 * to the build and stops at the first difference.
 */
#include "core/semver/semver.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace tamberol::core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty string too; check_identifiers refuses empty segments before it asks.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Quotes printable ASCII and shows the rest as hex, so a space is reported as "byte 0x20" and
// stays visible in the message.
std::string describe_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("byte 0x{:02x}", u);
}

// Reads one of the three numbers at text[pos...]; pos ends on the first byte after it.
std::expected<uint64_t, std::string> read_number(std::string_view text, size_t& pos, std::string_view what) {
  if (pos >= text.size()) return std::unexpected(fmt::format("unexpected end of input while parsing {}", what));
  if (!is_digit(text[pos])) {
    return std::unexpected(fmt::format("unexpected character {} while parsing {}", describe_char(text[pos]), what));
  }
  const size_t start = pos;
  uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    const auto d = static_cast<uint64_t>(text[pos] - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap silently. UINT64_MAX is
    // 18446744073709551615: after 1844674407370955161 a next digit of 5 passes and 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return std::unexpected(fmt::format("value of {} exceeds u64::MAX", what));
    value = value * 10 + d;
    ++pos;
  }
  // A lone "0" is valid, "01" is not. This runs after the digit loop, so a number that is also too
  // large is reported as too large.
  if (pos - start > 1 && text[start] == '0') return std::unexpected(fmt::format("invalid leading zero in {}", what));
  return value;
}

// Checks a dot-separated identifier list; numeric identifiers may not have leading zeros in a pre-release.
std::optional<std::string> check_identifiers(std::string_view s, bool is_pre) {
  const std::string_view what = is_pre ? "pre-release identifier" : "build metadata";
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view ident = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (ident.empty()) return fmt::format("empty identifier segment in {}", what);
    for (char c : ident) {
      if (!is_ident_char(c)) return fmt::format("unexpected character {} in {}", describe_char(c), what);
    }
    // Only purely numeric identifiers are held to this: "01" fails, while "0" and "0a" pass.
    if (is_pre && ident.size() > 1 && ident[0] == '0' && all_digits(ident)) {
      return fmt::format("invalid leading zero in {}", what);
    }
    if (dot == std::string_view::npos) return std::nullopt;
    // After a trailing dot, start equals the text's size, so the next round sees an empty segment
    // and reports it.
    start = dot + 1;
  }
}

template <typename F>
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b, F&& numeric_compare) {
  size_t ia = 0;
  size_t ib = 0;
  while (true) {
    // An index ends up one past the size once the last identifier has been used, hence '>' and not
    // '>='. For "rc" against "rc.1", ia becomes 3 and a is done while b still has "1", so the
    // shorter list sorts lower.
    const bool a_done = ia > a.size();
    const bool b_done = ib > b.size();
    if (a_done || b_done) {
      if (a_done && b_done) return std::strong_ordering::equal;
      return a_done ? std::strong_ordering::less : std::strong_ordering::greater;
    }
    const size_t da = std::min(a.find('.', ia), a.size());
    const size_t db = std::min(b.find('.', ib), b.size());
    const std::string_view x = a.substr(ia, da - ia);
    const std::string_view y = b.substr(ib, db - ib);
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    std::strong_ordering c = std::strong_ordering::equal;
    if (xn && yn) {
      c = numeric_compare(x, y);
    } else if (xn != yn) {
      // A numeric identifier sorts below an alphanumeric one, so "1" comes before "alpha".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      // Byte order, in which upper-case letters come before lower-case ones.
      c = x <=> y;
    }
    if (c != std::strong_ordering::equal) return c;
    ia = da + 1;
    ib = db + 1;
  }
}

// Numbers of any length compared by value; equal values with more leading zeros sort later.
std::strong_ordering compare_numeric(std::string_view x, std::string_view y) {
  // An identifier of zeros alone has no other character to find; std::min then turns npos into the
  // size and leaves an empty view.
  const std::string_view tx = x.substr(std::min(x.find_first_not_of('0'), x.size()));
  const std::string_view ty = y.substr(std::min(y.find_first_not_of('0'), y.size()));
  // Without leading zeros, more digits mean a larger number, and equal lengths can be compared as
  // text, so nothing is converted and nothing overflows. "9" is below "10" by length; "7" and
  // "007" tie in value, and the last line puts "007" later.
  if (auto c = tx.size() <=> ty.size(); c != 0) return c;
  if (auto c = tx <=> ty; c != 0) return c;
  return x.size() <=> y.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (!a.pre.empty()) {
    if (auto c = compare_identifiers(a.pre, b.pre, compare_numeric); c != 0) return c;
  }
  // The reverse of the pre-release rule: the version without build metadata comes first, so 1.0.0
  // is below 1.0.0+1.
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  if (a.build.empty()) return std::strong_ordering::equal;
  return compare_identifiers(a.build, b.build, compare_numeric);
}

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  SemVer v;
  size_t pos = 0;
  // Pointers into v let one loop fill the fields in order and name each in its messages.
  const std::pair<uint64_t*, std::string_view> parts[] = {
      {&v.major, "major version number"}, {&v.minor, "minor version number"}, {&v.patch, "patch version number"}};
  for (size_t i = 0; i < 3; ++i) {
    auto n = read_number(text, pos, parts[i].second);
    if (!n) return std::unexpected(std::move(n).error());
    *parts[i].first = *n;
    if (i == 2) break;
    if (pos >= text.size()) {
      return std::unexpected(fmt::format("unexpected end of input while parsing {}", parts[i + 1].second));
    }
    if (text[pos] != '.') {
      return std::unexpected(
          fmt::format("unexpected character {} after {}", describe_char(text[pos]), parts[i].second));
    }
    ++pos;
  }
  std::string_view rest = text.substr(pos);
  if (!rest.empty() && rest[0] != '-' && rest[0] != '+') {
    return std::unexpected(fmt::format("unexpected character {} after patch version number", describe_char(rest[0])));
  }
  // Only the first '+' separates: "-rc-1+b-2" gives pre "rc-1" and build "b-2". A second '+' falls
  // into the build text, where check_identifiers refuses it.
  const size_t plus = rest.find('+');
  if (!rest.empty() && rest[0] == '-') {
    // The length is plus - 1 because the leading '-' is skipped: in "-rc.1+b" plus is 5 and the
    // four characters "rc.1" are taken.
    const std::string_view pre = rest.substr(1, plus == std::string_view::npos ? std::string_view::npos : plus - 1);
    if (auto e = check_identifiers(pre, true)) return std::unexpected(std::move(*e));
    v.pre = pre;
  }
  if (plus != std::string_view::npos) {
    const std::string_view build = rest.substr(plus + 1);
    if (auto e = check_identifiers(build, false)) return std::unexpected(std::move(*e));
    v.build = build;
  }
  return v;
}

std::string to_string(const SemVer& v) {
  std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
  if (!v.pre.empty()) out += "-" + v.pre;
  if (!v.build.empty()) out += "+" + v.build;
  return out;
}

}  // namespace tamberol::core
