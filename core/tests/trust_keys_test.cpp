/*
 * Checks how built-in manifest keys are parsed, validated and used to verify Ed25519 signatures.
 * The helpers turn hex test vectors into keys and signatures and pass them through
 * trusted_key_from, so that the vectors meet the same checks as the built-in keys. A refused key
 * and a failed verification both come out as false, which lets one comparison cover either kind of
 * bad vector.
 */
#include "core/trust/keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64/base64.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core::trust {
namespace {

using testing::TestSigningKey;

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Reads two digits per byte and drops an odd digit at the end: "c80" gives the single byte 0xc8.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

nlohmann::json load_json(const std::string& rel) {
  return nlohmann::json::parse(testing::read_text(std::string(TAMBEROL_SHARED_TESTDATA) + "/" + rel));
}

// Decodes a test vector's key the way the launcher decodes its built-in keys; nothing when it is refused.
std::optional<TrustedKey> key_from_hex(const std::string& hex) {
  const auto bytes = from_hex(hex);
  if (bytes.size() != 32) return std::nullopt;
  Ed25519PublicKey raw{};
  std::copy(bytes.begin(), bytes.end(), raw.begin());
  // The id is computed from the key itself, so it always matches, and a refusal here comes from
  // the key's bytes.
  auto key = trusted_key_from(KeyEntry{key_id_of(raw), base64_encode(raw)});
  if (!key) return std::nullopt;
  return *key;
}

bool verifies(const std::optional<TrustedKey>& key, const std::string& msg_hex, const std::string& sig_hex) {
  const auto sig = from_hex(sig_hex);
  // Vectors include signatures of a wrong length, which do not fit the fixed array; they count as
  // not verifying.
  if (!key || sig.size() != 64) return false;
  Ed25519Signature s{};
  std::copy(sig.begin(), sig.end(), s.begin());
  return key->verify(from_hex(msg_hex), s);
}

TEST(KeyList, ParsesEntriesSeparatedByCommas) {
  // Blanks around ids and keys are trimmed and empty items dropped, but "cc" without a colon
  // stays, with an empty key, for the later validation to refuse.
  const auto entries = parse_key_list(" aa:QUJD ,, bb : REVG ,cc,");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].key_id, "aa");
  EXPECT_EQ(entries[0].public_key, "QUJD");
  EXPECT_EQ(entries[1].key_id, "bb");
  EXPECT_EQ(entries[1].public_key, "REVG");
  EXPECT_EQ(entries[2].key_id, "cc");
  EXPECT_EQ(entries[2].public_key, "");
  EXPECT_TRUE(parse_key_list("").empty());
}

TEST(BuiltinKeys, TheBuiltInListIsUsableAsShipped) {
  const auto entries = builtin_key_list();
  ASSERT_FALSE(entries.empty());
  // Must exist before builtin_keys() runs, to catch the lines it logs about skipped entries.
  testing::LogCapture capture;
  const auto keys = builtin_keys();
  EXPECT_EQ(keys.size(), entries.size());
  EXPECT_TRUE(capture.lines_of("tamberol_core::trust").empty());
}

TEST(BuiltinKeys, BadEntriesAreLoggedAtErrorLevelAndSkipped) {
  const TestSigningKey first = TestSigningKey::generate();
  const TestSigningKey second = TestSigningKey::generate();
  std::string upper_id = first.key_id;
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ed25519 stores y with its lowest byte first, so a 2 followed by zeros is y = 2.
  Ed25519PublicKey not_a_point{};
  not_a_point[0] = 2;  // y = 2 has no x on the curve
  const std::string b64 = first.entry().public_key;
  // Valid base64 of 31 bytes, so decoding succeeds and the length check is what refuses it.
  const std::string short_key = base64_encode(std::string(31, 'k'));

  // Five bad entries between two good ones show that a bad entry does not stop the loop. 32 bytes
  // encode to 44 characters ending in "=", so cutting to 43 removes the padding. The first key
  // under the second one's id is refused, and the second key's own entry with that id is still
  // accepted after it.
  const std::vector<KeyEntry> entries = {
      first.entry(),
      {upper_id, b64},
      {"00112233aabbccdd", short_key},
      {"1111111111111111", b64.substr(0, 43)},
      {key_id_of(not_a_point), base64_encode(not_a_point)},
      {second.key_id, b64},
      second.entry(),
  };
  testing::LogCapture capture;
  const auto keys = builtin_keys(entries);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key_id, first.key_id);
  EXPECT_EQ(keys[0].public_key, first.public_key);
  EXPECT_EQ(keys[1].key_id, second.key_id);

  const std::string prefix = "ERROR ignoring invalid built-in manifest key ";
  const std::string internal = "Something went wrong inside the launcher. (internal): ";
  // In the order of the entries. The whole list is compared, so a line about a good entry would
  // fail the test too.
  const std::vector<std::string> expected = {
      prefix + upper_id + ": " + internal + "key " + upper_id + ": id does not match the key",
      prefix + "00112233aabbccdd: " + internal + "key 00112233aabbccdd: not 32 bytes",
      prefix + "1111111111111111: " + internal + "key 1111111111111111: invalid padding",
      prefix + key_id_of(not_a_point) + ": " + internal + "key " + key_id_of(not_a_point) +
          ": not a point of the Ed25519 curve",
      prefix + second.key_id + ": " + internal + "key " + second.key_id + ": id does not match the key",
  };
  EXPECT_EQ(capture.lines_of("tamberol_core::trust"), expected);
}

TEST(BuiltinKeys, AKeyIdIsTheStartOfTheKeysDigest) {
  // A known key: its id is the first 16 hex digits of SHA-256 over the 32 raw bytes.
  auto key = trusted_key_from(KeyEntry{"6c20a5f84916bc9a", "dDS0E3YFYuZj49qfbGZ+1nYICQFb2oWUpeiv+v5lJEU="});
  // This alone shows that the id fits, since a wrong id is refused; the next line computes it
  // afresh.
  ASSERT_TRUE(key) << error_text(key.error());
  EXPECT_EQ(key_id_of(key->public_key), "6c20a5f84916bc9a");
}

TEST(Ed25519, WycheproofVectorsGiveTheirExpectedResults) {
  const auto suite = load_json("wycheproof/ed25519_test.json");
  size_t count = 0;
  for (const auto& group : suite["testGroups"]) {
    const auto key = key_from_hex(group["publicKey"]["pk"].get<std::string>());
    for (const auto& test : group["tests"]) {
      // Only "valid" has to verify; any other result in the file must be refused.
      const bool expected = test["result"] == "valid";
      EXPECT_EQ(verifies(key, test["msg"], test["sig"]), expected)
          << "tcId " << test["tcId"] << ": " << test["comment"];
      ++count;
    }
  }
  // Guards against a loop that passes because it skipped vectors or found none.
  EXPECT_EQ(count, suite["numberOfTests"].get<size_t>());
}

TEST(Ed25519, OnlyTheCofactorlessMixedOrderEdgeCaseVerifies) {
  const auto cases = load_json("ed25519-speccheck/cases.json");
  ASSERT_EQ(cases.size(), 12u);
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto key = key_from_hex(cases[i]["pub_key"]);
    // Vector 3 alone must verify. The other eleven may fail at the key or at the signature, as
    // verifies() gives false for both.
    EXPECT_EQ(verifies(key, cases[i]["message"], cases[i]["signature"]), i == 3) << "vector " << i;
  }
}

}  // namespace
}  // namespace tamberol::core::trust
