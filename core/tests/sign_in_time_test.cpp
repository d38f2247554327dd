/*
 * Checks how an expiry text becomes a moment in time and when a session counts as expired. The
 * first test feeds the parser a table of texts, with no value standing for a refusal; the second
 * builds on the same format through is_session_expired, around the exact millisecond of expiry.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/session/login.h"
#include "core/timeutil/clock.h"

namespace tamberol::testing {
namespace {

using core::parse_rfc3339_ms;

// Digits after the milliseconds are cut off, not rounded: second 1 with .9999 gives 1999, not
// 2000. A leap second is held at the last millisecond before the next minute whatever its
// fraction, so 23:59:60.5 on 30 June 2016 gives 1467331199999, one less than midnight. Whether a
// leap second is allowed is decided in UTC, after the offset is applied.
TEST(Rfc3339, AcceptsExactlyADateTimeWithAnOffset) {
  const struct {
    std::string text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"1970-01-01T00:00:01Z", 1000},
      {"1970-01-01 00:00:01.9999Z", 1999},
      {"1970-01-01t00:00:01.123456789999z", 1123},
      {"1970-01-01x00:00:01Z", std::nullopt},              // only 'T', 't' or a space separates
      {"1970-01-01X00:00:01Z", std::nullopt},
      {"1970-01-01\xc3\xa9" "00:00:01Z", std::nullopt},
      {"1970-01-01\t00:00:01Z", std::nullopt},
      {"1970-01-01_00:00:01Z", std::nullopt},
      {"2024-02-29T12:00:00+01:00", 1709204400000},         // 11:00 UTC
      {"1970-01-01T00:00:00-00:00", 0},
      {"1969-12-31T23:59:59.5Z", -500},                     // truncated toward zero
      {"2030-01-01T00:00:00Z", 1893456000000},
      {"2016-12-31T23:59:60Z", 1483228799999},              // a leap second: 23:59:59.999999999
      {"2017-01-01T00:59:60+01:00", 1483228799999},         // the same instant seen from UTC+1
      {"2016-06-30T23:59:60.5Z", 1467331199999},
      {"2016-12-30T23:59:60Z", std::nullopt},               // not the last day of a month
      {"2016-12-31T22:59:60Z", std::nullopt},
      {"2016-12-31T23:59:60+01:00", std::nullopt},          // 22:59:60 UTC
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:00", std::nullopt},                // no offset
      {"2024-01-01T00:00:00Z ", std::nullopt},
      {" 2024-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00.Z", std::nullopt},
      {"2024-01-01T00:00:00+24:00", std::nullopt},
      {"2024-01-01T00:00:00+01:60", std::nullopt},
      {"2024-01-01T00:00:00+0100", std::nullopt},
      {"2024-1-01T00:00:00Z", std::nullopt},
      {"2024-01-01TT00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
  }
}

// An account without an expiry, or with one that cannot be parsed, never expires, even at the
// largest possible time. Otherwise the expiry moment itself already counts: 1.5 seconds is 1500
// ms, so 1499 is still valid and 1500 is not.
TEST(SessionExpiry, CountsFromTheExpiryMillisecondOn) {
  core::accounts::Account a{"a", "A", 0, std::nullopt, core::credentials::SessionStorage::keychain};
  EXPECT_FALSE(core::session::is_session_expired(a, INT64_MAX));
  a.expires_at = "no longer a date";
  EXPECT_FALSE(core::session::is_session_expired(a, INT64_MAX));
  a.expires_at = "1970-01-01T00:00:01.5Z";
  EXPECT_FALSE(core::session::is_session_expired(a, 1499));
  EXPECT_TRUE(core::session::is_session_expired(a, 1500));
  // Without a time argument the current time is used, which is long past 1970.
  EXPECT_TRUE(core::session::is_session_expired(a));
}

}  // namespace
}  // namespace tamberol::testing
