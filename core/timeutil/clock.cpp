#include "core/timeutil/clock.h"

#include <cctype>

namespace tamberol::core {
namespace {

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly n digits at pos.
bool digits(std::string_view s, size_t& pos, size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Bytes taken by the one character at pos (a whole UTF-8 sequence); 0 when there is none.
size_t separator_length(std::string_view s, size_t pos) {
  if (pos >= s.size()) return 0;
  const auto lead = static_cast<unsigned char>(s[pos]);
  const size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (n == 0 || pos + n > s.size()) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// Whether a second counted from the epoch is 23:59:59 UTC on the last day of its month.
bool is_leap_second_slot(int64_t unix_s) {
  const int64_t day = unix_s >= 0 ? unix_s / 86400 : (unix_s - 86399) / 86400;
  if (unix_s - day * 86400 != 86399) return false;
  // The next day is the first of a month exactly when this one is the last.
  const int64_t z = day + 1 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  return doy - (153 * mp + 2) / 5 + 1 == 1;
}

}  // namespace

int64_t now_unix_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

std::optional<int64_t> parse_rfc3339_ms(std::string_view s) {
  size_t pos = 0;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, day)) {
    return std::nullopt;
  }
  // Any one character separates date and time ('T', 't' and ' ' are the usual ones).
  const size_t sep = separator_length(s, pos);
  if (sep == 0) return std::nullopt;
  pos += sep;
  if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, second)) {
    return std::nullopt;
  }
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    int64_t scale = 100'000'000;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
      if (n < 9) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++n;
      ++pos;
    }
    if (n == 0) return std::nullopt;
  }
  int64_t offset_s = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    unsigned oh = 0, om = 0;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset_s = sign * static_cast<int64_t>(oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  const int64_t days = days_from_civil(year, month, day);
  // Instants that nanoseconds since the epoch cannot hold (after 2262, before 1677) do not count as times.
  if (second == 60) {
    // A leap second exists only as 23:59:60 UTC on the last day of a month; it reads as the last instant
    // of that day's final second.
    const int64_t utc = days * 86400 + hour * 3600 + minute * 60 + 59 - offset_s;
    if (!is_leap_second_slot(utc)) return std::nullopt;
    int64_t utc_ns = 0;
    if (__builtin_mul_overflow(utc, int64_t{1'000'000'000}, &utc_ns) ||
        __builtin_add_overflow(utc_ns, int64_t{999'999'999}, &utc_ns)) {
      return std::nullopt;
    }
    return utc_ns / 1'000'000;
  }
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_s;
  int64_t total_ns = 0;
  if (__builtin_mul_overflow(secs, int64_t{1'000'000'000}, &total_ns) ||
      __builtin_add_overflow(total_ns, nanos, &total_ns)) {
    return std::nullopt;
  }
  return total_ns / 1'000'000;
}

}  // namespace tamberol::core
