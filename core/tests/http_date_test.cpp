/*
 * Checks two parsers of date text, one for HTTP dates and one for RFC 3339 times, each against a
 * table of texts and the Unix time in milliseconds they must give. A text that must be refused
 * expects nullopt, so a refusal can't be confused with 0, which is a valid time.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/timeutil/clock.h"
#include "core/timeutil/http_date.h"

namespace tamberol::core {
namespace {

TEST(HttpDate, Forms) {
  const int64_t nov_6_1994 = 784'111'777'000;
  // The weekday has to be a known name but is not compared with the date: 16 Nov 1994 was a
  // Wednesday, yet "Sun Nov 16" is accepted as ten days after the 6th, while "Xyz" is refused.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", nov_6_1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", nov_6_1994},
      {"Sun Nov  6 08:49:37 1994", nov_6_1994},
      {"Sun Nov 16 08:49:37 1994", nov_6_1994 + 10 * 86'400'000},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 18 Dec 2026 12:00:00 GMT", 1'797'595'200'000},
      {"Tue, 29 Feb 2028 23:59:59 GMT", 1'835'481'599'000},
      {"Monday, 01-Jan-35 00:00:00 GMT", 2'051'222'400'000},  // two-digit years below 70 are 20xx
      {"Wed, 31 Dec 1969 23:59:59 GMT", std::nullopt},          // before 1970
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Mon, 29 Feb 2027 00:00:00 GMT", std::nullopt},
      {"Sun, 31 Apr 1994 00:00:00 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Xyz, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"2026-12-18T12:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_http_date_ms(text), expected);
  }
}

TEST(Rfc3339, EveryFourDigitYearIsATime) {
  // The year limit applies to the year as written, not to the instant: 23:59:59-23:59 on the last
  // day of 9999 falls in year 10000 in UTC and still passes. Second 60 gives the last millisecond
  // of its minute. The 2262 row lies just past what signed 64-bit nanoseconds can hold, so
  // counting in them would overflow.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"0000-01-01T00:00:00Z", -62'167'219'200'000},
      {"0000-02-29T00:00:00Z", -62'162'121'600'000},  // year 0 is a leap year
      {"0000-01-01T00:00:00+00:01", -62'167'219'260'000},
      {"1600-01-01T00:00:00Z", -11'676'096'000'000},
      {"1600-01-01T00:00:00.0005Z", -11'676'095'999'999},  // truncated toward zero
      {"2262-04-11T23:47:17Z", 9'223'372'037'000},
      {"9999-12-31T23:59:59.999Z", 253'402'300'799'999},
      {"9999-12-31T23:59:60Z", 253'402'300'799'999},
      {"9999-12-31T23:59:59-23:59", 253'402'387'139'000},
      {"10000-01-01T00:00:00Z", std::nullopt},
      {"-001-01-01T00:00:00Z", std::nullopt},
      {"+999-01-01T00:00:00Z", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_rfc3339_ms(text), expected);
  }
}

}  // namespace
}  // namespace tamberol::core
