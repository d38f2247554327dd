/*
 * Checks parse_semver, to_string and the ordering of SemVer against tables of version strings.
 * Accepted texts must be written back unchanged, refused ones must give a reason, and an ascending
 * list is compared pair by pair.
 */
#include "core/semver/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tamberol::core {
namespace {

// 18446744073709551615 is 2^64 - 1, the largest number accepted; one more is refused below.
// Leading zeros are fine in build metadata (005) but not in a numeric pre-release part (01).
TEST(SemVer, ParsesTheGrammarAndWritesItBack) {
  for (const char* text : {"0.0.0", "1.2.3", "10.20.30", "1.2.3-rc.1", "1.0.0-alpha-beta.0.x-y", "1.2.3+build.005",
                           "1.2.3-0.a+001", "18446744073709551615.0.0", "1.0.0--", "1.0.0-0A.is.legal"}) {
    auto v = parse_semver(text);
    ASSERT_TRUE(v) << text << ": " << v.error();
    EXPECT_EQ(to_string(*v), text);
  }
  auto v = parse_semver("4.5.6-beta.2+exp.sha.5114f85");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->major, 4u);
  EXPECT_EQ(v->minor, 5u);
  EXPECT_EQ(v->patch, 6u);
  EXPECT_EQ(v->pre, "beta.2");
  EXPECT_EQ(v->build, "exp.sha.5114f85");
}

TEST(SemVer, RefusesEverythingOutsideTheGrammar) {
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "V1.2.3", " 1.2.3", "1.2.3 ", "1.2.3\n", "01.2.3",
                           "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3-a.", "1.2.3+a..b",
                           "1.2.3-a_b", "1.2.3+a b", "1.2.3-\xc3\xa9", "1..3", "1.2.-3", "-1.2.3", "+1.2.3",
                           "18446744073709551616.0.0", "1.2.3x", "1.2.3-rc+b+c", "a.b.c"}) {
    auto v = parse_semver(text);
    EXPECT_FALSE(v) << "accepted: " << text;
    if (!v) {
      EXPECT_FALSE(v.error().empty());
    }
  }
  // The text names the number being read when parsing stopped: after \"1.2\" the patch number is
  // still due.
  EXPECT_EQ(parse_semver("01.2.3").error(), "invalid leading zero in major version number");
  EXPECT_EQ(parse_semver("1.2").error(), "unexpected end of input while parsing patch version number");
  EXPECT_EQ(parse_semver("v1.2.3").error(), "unexpected character 'v' while parsing major version number");
}

// Numeric parts compare by value (2 before 10) and rank below words, and a release ranks above its
// pre-releases. Build metadata then breaks ties, none before 0 before 00 before 1, so versions
// differing only there are unequal.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Each entry is strictly above the one before it.
  const std::vector<std::string> ascending = {
      "0.9.99", "1.0.0-0", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1",
      "1.0.0+1.a", "1.0.0+a", "1.0.1", "1.1.0", "2.0.0", "10.0.0"};
  for (size_t i = 0; i < ascending.size(); ++i) {
    // Dereferenced unchecked, so each entry in the list has to parse.
    const SemVer a = *parse_semver(ascending[i]);
    EXPECT_EQ(a <=> a, std::strong_ordering::equal) << ascending[i];
    for (size_t j = i + 1; j < ascending.size(); ++j) {
      const SemVer b = *parse_semver(ascending[j]);
      EXPECT_LT(a, b) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(b, a) << ascending[j] << " > " << ascending[i];
      EXPECT_NE(a, b);
    }
  }
}

}  // namespace
}  // namespace tamberol::core
