/*
 * Reads an HTTP date by trying three fixed layouts in turn, each with a fresh Cursor over the
 * whole text. A layout only fills in Fields; parse_http_date_ms then checks the ranges once for
 * all three and turns the date into a day count and the result into milliseconds. The weekday has
 * to be a known name but is not compared with the date.
 */
#include "core/timeutil/http_date.h"

#include <array>

namespace tamberol::core {
namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Fields {
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// A cursor over the text; every reader consumes exactly what it matched or fails.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool literal(std::string_view word) {
    if (!s_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  // A literal that does not match leaves the position alone, so each word is tried at the same
  // place.
  bool one_of(const auto& words) {
    for (std::string_view w : words) {
      if (literal(w)) return true;
    }
    return false;
  }
  bool month(unsigned& out) {
    for (size_t i = 0; i < kMonths.size(); ++i) {
      if (literal(kMonths[i])) {
        out = static_cast<unsigned>(i + 1);
        return true;
      }
    }
    return false;
  }
  // The position moves only once all n digits are read, but out may already hold a partial value
  // on failure.
  bool digits(size_t n, unsigned& out) {
    if (pos_ + n > s_.size()) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = s_[pos_ + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return true;
  }
  // "HH:MM:SS"
  bool time(Fields& f) {
    return digits(2, f.hour) && literal(":") && digits(2, f.minute) && literal(":") && digits(2, f.second);
  }
  bool at_end() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imf_fixdate(std::string_view s, Fields& f) {
  Cursor c(s);
  return c.one_of(kShortDays) && c.literal(", ") && c.digits(2, f.day) && c.literal(" ") && c.month(f.month) &&
         c.literal(" ") && c.digits(4, f.year) && c.literal(" ") && c.time(f) && c.literal(" GMT") && c.at_end();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year below 70 is taken as 20xx.
bool rfc850_date(std::string_view s, Fields& f) {
  Cursor c(s);
  unsigned yy = 0;
  if (!(c.one_of(kLongDays) && c.literal(", ") && c.digits(2, f.day) && c.literal("-") && c.month(f.month) &&
        c.literal("-") && c.digits(2, yy) && c.literal(" ") && c.time(f) && c.literal(" GMT") && c.at_end())) {
    return false;
  }
  // 94 becomes 1994 and 69 becomes 2069.
  f.year = yy < 70 ? 2000 + yy : 1900 + yy;
  return true;
}

// "Sun Nov  6 08:49:37 1994" (a one-digit day is padded with a space)
bool asctime_date(std::string_view s, Fields& f) {
  Cursor c(s);
  if (!(c.one_of(kShortDays) && c.literal(" ") && c.month(f.month) && c.literal(" "))) return false;
  // The space after the month is already consumed, so another one here is padding: "Nov  6" reads
  // one digit, "Nov 16" two.
  if (!(c.literal(" ") ? c.digits(1, f.day) : c.digits(2, f.day))) return false;
  return c.literal(" ") && c.time(f) && c.literal(" ") && c.digits(4, f.year) && c.at_end();
}

bool leap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m indexes the table and must be 1 to 12; the caller tests the month first and relies on || to
// stop there.
unsigned days_in_month(unsigned y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
int64_t days_since_epoch(unsigned year, unsigned month, unsigned day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last. For 1994-11-06, era is 4, yoe 394, doy 250 and doe 144155, which gives 584388 +
  // 144155 - 719468 = 9075 days.
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<int64_t> parse_http_date_ms(std::string_view text) {
  Fields f;
  // A failed layout can leave values in f. That does no harm, because a layout that succeeds sets
  // all six fields.
  if (!imf_fixdate(text, f) && !rfc850_date(text, f) && !asctime_date(text, f)) return std::nullopt;
  // A leap second (60) is allowed by the grammar; it counts as the next second.
  if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > days_in_month(f.year, f.month) || f.hour > 23 ||
      f.minute > 59 || f.second > 60) {
    return std::nullopt;
  }
  // Keeps the result from being negative; 0 stands for the epoch itself.
  if (f.year < 1970) return std::nullopt;
  const int64_t seconds = days_since_epoch(f.year, f.month, f.day) * 86'400 + f.hour * 3600 + f.minute * 60 + f.second;
  return seconds * 1000;
}

}  // namespace tamberol::core
