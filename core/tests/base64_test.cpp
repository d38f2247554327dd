#include "core/base64/base64.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

namespace tamberol::core {
namespace {

std::string as_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(Base64, RfcVectorsRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    auto decoded = base64_decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
    EXPECT_EQ(as_text(*decoded), plain);
  }
}

TEST(Base64, RefusesNonCanonicalTextWithTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9", "invalid padding"},                      // padding missing
      {"Zm9vYg", "invalid padding"},                   // padding missing
      {"Zm9vYg=", "invalid padding"},                  // too little padding
      {"Zm9vYg===", "invalid padding"},                // too much padding
      {"Zm9v====", "invalid padding"},                 // padding where none is needed
      {"Zm==Zm9v", "invalid padding"},                 // padding in the middle
      {"=", "invalid padding"},
      {"Z", "invalid length"},
      {"Zm9vY", "invalid length"},
      {"Zm9vY===", "invalid length"},
      {"Zm9v\n", "invalid symbol 10 at offset 4"},    // line break
      {" Zm9v", "invalid symbol 32 at offset 0"},     // white space
      {"-_8=", "invalid symbol 45 at offset 0"},      // URL-safe alphabet
      {"Zm8-", "invalid symbol 45 at offset 3"},
      {"Zh==", "invalid last symbol 104 at offset 1"},  // stray bits after one byte
      {"Zm9=", "invalid last symbol 57 at offset 2"},   // stray bits after two bytes
  };
  for (const auto& [text, fault] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded) << "accepted: " << text;
    EXPECT_EQ(decoded.error(), fault) << text;
  }
}

// libsodium's decoder of the original variant is strict in the same way: both must accept exactly the same
// texts and agree on their bytes.
TEST(Base64, AgreesWithLibsodiumOnRandomTexts) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(20261218);
  const std::string symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=-_ \n";
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    const size_t len = rng() % 13;
    for (size_t i = 0; i < len; ++i) {
      // Mostly alphabet symbols, with '=' and strangers often enough to hit every fault.
      const size_t pick = rng() % 100;
      text += pick < 80 ? symbols[rng() % 64] : pick < 95 ? '=' : symbols[64 + rng() % (symbols.size() - 64)];
    }
    std::vector<uint8_t> expected(text.size() + 1);
    size_t expected_len = 0;
    const bool sodium_ok = sodium_base642bin(expected.data(), expected.size(), text.data(), text.size(), nullptr,
                                             &expected_len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
    auto ours = base64_decode(text);
    ASSERT_EQ(ours.has_value(), sodium_ok) << "text: \"" << text << "\"";
    if (sodium_ok) {
      expected.resize(expected_len);
      EXPECT_EQ(*ours, expected);
      EXPECT_EQ(base64_encode(*ours), text);
    }
  }
}

}  // namespace
}  // namespace tamberol::core
