/*
 * Feeds manifests signed on the spot with throwaway keys to verify_manifest and
 * load_build_manifest, and pins the error code and details of the refused ones. The fixture's
 * helpers build either a complete signed manifest or an envelope around freely chosen payload and
 * signature text, so one part can be broken while the rest stays valid. Together the tests fix the
 * order of the checks: size, digest, envelope, key lookup, Base64, signature and finally the
 * payload. An input with several faults must report the earliest one. The stored-copy test at the
 * end adds a folder on disk and a build record whose digest the file must match.
 */
#include "core/manifest/verify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/base64/base64.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core::manifest {
namespace {

using testing::TestSigningKey;

// Verification failures share this one message; what went wrong is told only by the code and the
// details.
constexpr std::string_view kFailed = "Downloaded data failed verification.";

Sha256 sha(std::string_view bytes) { return sha256_of(bytes); }

// The test framework builds a new fixture object for each test, so keys and payload are never
// shared between tests.
class VerifyManifest : public ::testing::Test {
 protected:
  // Must stay declared before keys, whose initializer calls key.trusted(); members are initialized
  // in order of declaration.
  TestSigningKey key = TestSigningKey::generate();
  // An unrelated key stands first, so a lookup that just took the first entry would fail the
  // accepting tests.
  std::vector<trust::TrustedKey> keys = {TestSigningKey::generate().trusted(), key.trusted()};
  // Kept as text because the signature covers these exact bytes; dumping the JSON again in another
  // layout would not match it.
  std::string payload = testing::payload_json(testing::sample_payload()).dump();

  // Takes the expected digest from the same bytes, so the digest check passes and a later check
  // decides the outcome. Tests of the digest itself call verify_manifest directly.
  Result<VerifiedManifest> verify(std::string_view bytes) { return verify_manifest(bytes, sha(bytes), keys); }

  // Signs the message as given. Callers add kSigningPrefix themselves, which lets a test leave it
  // out on purpose.
  std::string signature_over(std::string_view message) { return base64_encode(key.sign(message)); }
  // The signed message is the prefix followed by the decoded payload, not by its Base64 text.
  std::string good_signature() { return signature_over(std::string(kSigningPrefix) + payload); }
  // Combines the two texts with a valid format, version and key id. Nothing here checks that the
  // signature belongs to the payload.
  std::string envelope(std::string_view payload_b64, std::string_view signature_b64) {
    return testing::envelope_json(kEnvelopeFormat, kEnvelopeVersion, key.key_id, payload_b64, signature_b64);
  }
};

// Checks every field of the error in one place. With prefix_only the details need only begin with
// the given text, which suits parser messages that go on with a position.
void expect_failure(const Result<VerifiedManifest>& r, std::string_view code, std::string_view details,
                    bool prefix_only = false) {
  // A fatal assertion returns from this helper only, which protects the r.error() calls below; the
  // calling test carries on.
  ASSERT_FALSE(r) << "verified, expected " << code;
  EXPECT_EQ(r.error().code, code) << r.error().details;
  EXPECT_EQ(r.error().kind, ErrorKind::integrity);
  EXPECT_EQ(r.error().message, kFailed);
  // A digest mismatch is the one failure that must be marked retryable; for each other code passed
  // in, the flag must be false.
  EXPECT_EQ(r.error().retryable, code == "manifest_hash_mismatch");
  if (prefix_only) {
    EXPECT_TRUE(r.error().details.starts_with(details)) << r.error().details;
  } else {
    EXPECT_EQ(r.error().details, details);
  }
}

TEST_F(VerifyManifest, AcceptsASignedManifestAndKeepsItsBytes) {
  const std::string bytes = testing::sign_manifest(key, payload);
  auto m = verify(bytes);
  ASSERT_TRUE(m) << error_text(m.error());
  EXPECT_EQ(m->bytes(), bytes);
  EXPECT_EQ(m->sha256(), sha(bytes));
  EXPECT_EQ(m->payload(), testing::sample_payload());
}

TEST_F(VerifyManifest, SizeBoundIsCheckedFirst) {
  // A good manifest padded with white space to exactly the bound still verifies.
  std::string bytes = testing::sign_manifest(key, payload);
  bytes.resize(kMaxManifestBytes, ' ');
  EXPECT_TRUE(verify(bytes));
  bytes.push_back(' ');
  // One byte over the limit. The expected text also pins the limit's value: 8388609 - 1 = 8388608,
  // which is 8 * 1024 * 1024.
  expect_failure(verify(bytes), "manifest_too_large", "8388609 bytes");
  // Even with a digest that does not match, the size is what is reported.
  expect_failure(verify_manifest(bytes, Sha256{}, keys), "manifest_too_large", "8388609 bytes");
}

TEST_F(VerifyManifest, DigestIsCheckedBeforeAnyJson) {
  // The byte 0xff cannot begin a JSON value, so a parser that ran first would give
  // manifest_invalid instead of the mismatch.
  const std::string bytes = "\xff not json at all";
  const Sha256 expected = sha("something else");
  expect_failure(verify_manifest(bytes, expected, keys), "manifest_hash_mismatch",
                 "expected " + to_hex(expected) + ", got " + to_hex(sha(bytes)));
  // A single changed byte of a signed manifest is caught here too.
  std::string good = testing::sign_manifest(key, payload);
  // Must be taken before the change below, or the digest would describe the altered bytes.
  const Sha256 announced = sha(good);
  // Flips the lowest bit of the middle byte; the length stays the same, so the size check has no
  // part in the result.
  good[good.size() / 2] ^= 1;
  EXPECT_EQ(verify_manifest(good, announced, keys).error().code, "manifest_hash_mismatch");
}

// Runs a table of broken inputs, roughly in the order of the checks. Since verify() supplies a
// matching digest, each row gets past that step and must fail at the one its code and details
// name.
TEST_F(VerifyManifest, EachCheckFailsAtItsStep) {
  const std::string p64 = base64_encode(payload);
  const std::string sig = good_signature();
  const std::string fmt_ = std::string(kEnvelopeFormat);
  std::string upper_id = key.key_id;
  // Key ids are compared with regard to case, which the row using upper_id shows. The cast to
  // unsigned char is needed because toupper is undefined for a negative char.
  for (char& c : upper_id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A payload whose Base64 ends in padding, so that the padding can be taken away.
  const std::string padded = payload + std::string((3 - payload.size() % 3) % 3 + 1, ' ');
  // The added spaces always leave a length of 1 modulo 3, so the Base64 ends in two padding signs.
  // For 100 bytes, 100 % 3 is 1, giving (3 - 1) % 3 + 1 = 3 spaces and 103 bytes. Trailing spaces
  // are harmless to JSON, so the lost padding stays the only fault.
  const std::string padded64 = base64_encode(padded);
  ASSERT_TRUE(padded64.ends_with("="));
  // Signs a payload other than the fixture's correctly, so that rows using it cannot fail because
  // of the signature.
  const auto sig_of = [&](std::string_view payload_text) {
    return signature_over(std::string(kSigningPrefix) + std::string(payload_text));
  };
  // A signature with L added to S: the same point equation, but S is not canonical.
  auto non_canonical = key.sign(std::string(kSigningPrefix) + payload);
  {
    // Stored with the least significant byte first, the order Ed25519 uses for S, so the carry
    // below runs upward from index 0.
    static constexpr uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    unsigned carry = 0;
    // S fills bytes 32 to 63 of the signature. Each step adds one byte pair and passes the
    // overflow on: 0xf0 + 0xed = 0x1dd stores 0xdd and carries 1. No carry is left at the end,
    // because S is below L and twice L still fits in 32 bytes. A verifier that does not check the
    // range of S would accept the result.
    for (size_t i = 0; i < 32; ++i) {
      const unsigned sum = non_canonical[32 + i] + kL[i] + carry;
      non_canonical[32 + i] = static_cast<uint8_t>(sum);
      carry = sum >> 8;
    }
  }
  auto small_order_r = key.sign(std::string(kSigningPrefix) + payload);
  // Replaces only R, the first 32 bytes; S stays as it was signed.
  std::fill(small_order_r.begin(), small_order_r.begin() + 32, 0);
  small_order_r[0] = 1;  // the neutral point

  // One row of the table. The details must match in full unless prefix_only is set.
  struct Case {
    const char* name;
    std::string bytes;
    const char* code;
    std::string details;
    bool prefix_only = false;
  };
  const std::string id = key.key_id;
  // The handwritten envelopes can use key ids such as "k" because reading them fails before any
  // lookup. Offsets in the Base64 messages count from zero: in "ab-_" the '-' is symbol 45 at
  // offset 2, and the line break put in after 40 characters is symbol 10 at offset 40. Signatures
  // of 63 or 65 bytes give details without a key id, unlike 64-byte ones that fail under the key.
  // The two "not JSON" payloads differ only in their signature, which shows that it is checked
  // before the payload is parsed.
  const std::vector<Case> cases = {
      {"empty input", "", "manifest_invalid", "envelope: ", true},
      {"not JSON", "tamberol", "manifest_invalid", "envelope: ", true},
      {"trailing characters", envelope(p64, sig) + " {}", "manifest_invalid", "envelope: trailing characters", true},
      {"short array", R"(["tamberol-manifest", 1, "k", ""])", "manifest_invalid",
       "envelope: invalid length 4, expected struct Envelope with 5 elements", true},
      {"long array", R"(["tamberol-manifest", 1, "k", "", "", ""])", "manifest_invalid",
       "envelope: invalid length 6, expected struct Envelope with 5 elements", true},
      {"not an object", "42", "manifest_invalid", "envelope: invalid type: integer, expected struct Envelope", true},
      {"missing member", R"({"format":"tamberol-manifest","version":1,"key_id":"k","payload":""})",
       "manifest_invalid", "envelope: missing field `signature`", true},
      {"key_id twice",
       R"({"format":"tamberol-manifest","version":1,"key_id":"a","key_id":"b","payload":"","signature":""})",
       "manifest_invalid", "envelope: duplicate field `key_id`", true},
      {"version as text",
       R"({"format":"tamberol-manifest","version":"1","key_id":"a","payload":"","signature":""})",
       "manifest_invalid", "envelope: invalid type: string, expected u32", true},
      {"negative version",
       R"({"format":"tamberol-manifest","version":-1,"key_id":"a","payload":"","signature":""})",
       "manifest_invalid", "envelope: invalid value: integer, expected u32", true},
      {"version 2", testing::envelope_json(fmt_, 2, id, p64, sig), "manifest_unsupported",
       "format tamberol-manifest version 2"},
      {"format in upper case", testing::envelope_json("TAMBEROL-MANIFEST", 1, id, p64, sig), "manifest_unsupported",
       "format TAMBEROL-MANIFEST version 1"},
      {"key id in upper case", testing::envelope_json(fmt_, 1, upper_id, p64, sig), "manifest_unknown_key",
       "key_id " + upper_id},
      {"unknown key before bad Base64", testing::envelope_json(fmt_, 1, "0123456789abcdef", "!!", "!!"),
       "manifest_unknown_key", "key_id 0123456789abcdef"},
      {"payload without its padding", envelope(padded64.substr(0, padded64.find('=')), sig_of(padded)),
       "manifest_invalid", "payload base64: invalid padding"},
      {"payload in the URL-safe alphabet", envelope("ab-_", sig), "manifest_invalid",
       "payload base64: invalid symbol 45 at offset 2"},
      {"signature with a line break", envelope(p64, sig.substr(0, 40) + "\n" + sig.substr(40)), "manifest_invalid",
       "signature base64: invalid symbol 10 at offset 40"},
      {"63-byte signature", envelope(p64, base64_encode(std::string(63, 's'))), "manifest_bad_signature",
       "signature: signature error"},
      {"65-byte signature", envelope(p64, base64_encode(std::string(65, 's'))), "manifest_bad_signature",
       "signature: signature error"},
      {"signature over the payload alone", envelope(p64, signature_over(payload)), "manifest_bad_signature",
       "key " + id + ": signature error"},
      {"signature over the Base64 text", envelope(p64, signature_over(std::string(kSigningPrefix) + p64)),
       "manifest_bad_signature", "key " + id + ": signature error"},
      {"signature by another key", envelope(p64, base64_encode(TestSigningKey::generate().sign(
                                                     std::string(kSigningPrefix) + payload))),
       "manifest_bad_signature", "key " + id + ": signature error"},
      {"non-canonical S", envelope(p64, base64_encode(non_canonical)), "manifest_bad_signature",
       "key " + id + ": signature error"},
      {"small-order R", envelope(p64, base64_encode(small_order_r)), "manifest_bad_signature",
       "key " + id + ": signature error"},
      {"payload not JSON, good signature", envelope(base64_encode("not json"), sig_of("not json")),
       "manifest_invalid", "payload: ", true},
      {"payload not JSON, bad signature", envelope(base64_encode("not json"), sig), "manifest_bad_signature",
       "key " + id + ": signature error"},
      {"payload of the wrong shape", envelope(base64_encode("[]"), sig_of("[]")), "manifest_invalid",
       "payload: invalid length 0, expected struct Payload with 7 elements", true},
  };
  for (const Case& c : cases) {
    // Adds the row's name to failures reported inside expect_failure, whose own line numbers are
    // the same for each row.
    SCOPED_TRACE(c.name);
    expect_failure(verify(c.bytes), c.code, c.details, c.prefix_only);
  }
}

TEST_F(VerifyManifest, EnvelopeReadingRules) {
  const std::string p64 = base64_encode(payload);
  const std::string sig = good_signature();
  // Unknown members of any value are skipped; member order is free; the array form is the same record.
  const std::string extra = R"({"signature":")" + sig + R"(","comment":{"nested":[1,2,null]},"payload":")" + p64 +
                            R"(","key_id":")" + key.key_id + R"(","version":1,"format":"tamberol-manifest"})";
  // The streamed text is evaluated only when the expectation fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(verify(extra)) << verify(extra).error().details;
  // Array elements have no names, so their order counts: format, version, key_id, payload,
  // signature.
  const std::string array = R"(["tamberol-manifest",1,")" + key.key_id + R"(",")" + p64 + R"(",")" + sig + R"("])";
  EXPECT_TRUE(verify(array)) << verify(array).error().details;
  // Errors carry the reader's position.
  auto broken = verify("{\n  \"format\": tamberol\n}");
  ASSERT_FALSE(broken);
  // The unquoted word stands on the second line. The column is left open so that the test does not
  // depend on where in the word the reader stops.
  EXPECT_TRUE(broken.error().details.find(" at line 2 column ") != std::string::npos) << broken.error().details;
}

TEST_F(VerifyManifest, PayloadReadingRules) {
  // Signs the text exactly as written, even when it is no valid payload, so all earlier checks
  // pass and only the reading of the payload is tested.
  const auto signed_payload = [&](const std::string& text) { return verify(testing::sign_manifest(key, text)); };
  // Optional members: created_at, executable, args and env may be left out; unknown members are skipped.
  auto m = signed_payload(R"({"channel":"live","platform":"p","version":"1.0.0","seq":1,"extra":true,
      "launch":{"exec":"a.exe","env":{"B":"1","A":"2","B":"3"}},
      "files":[{"path":"a.exe","size":0,"chunks":[],"unknown":1,
                "sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})");
  ASSERT_TRUE(m) << m.error().details;
  // Members that were left out take plain defaults: empty text, no arguments, not executable.
  EXPECT_EQ(m->payload().created_at, "");
  EXPECT_TRUE(m->payload().launch.args.empty());
  EXPECT_FALSE(m->payload().files[0].executable);
  // A variable given twice keeps its last value; the map is ordered by key.
  const std::map<std::string, std::string> env = {{"A", "2"}, {"B", "3"}};
  // B is given as "1" and then "3", and "3" wins. The envelope is stricter: there a repeated
  // key_id is an error.
  EXPECT_EQ(m->payload().launch.env, env);

  // Records in array form, chunks included.
  const std::string digest = to_hex(sha("hello"));
  m = signed_payload(R"(["live","p","1.0.0",2,"",["hello.exe",[],{}],[["hello.exe",5,")" + digest +
                     R"(",true,[[")" + digest + R"(",0,5,9]]]]])");
  ASSERT_TRUE(m) << m.error().details;
  // Fatal, because the lines below index the first file.
  ASSERT_EQ(m->payload().files.size(), 1u);
  EXPECT_TRUE(m->payload().files[0].executable);
  EXPECT_EQ(m->payload().files[0].chunks[0], (ChunkRef{sha("hello"), 0, 5, 9}));

  struct Case {
    const char* name;
    std::string text;
    std::string details;
  };
  // Leaves the object open after a valid launch; each row using it adds its own files member and
  // the closing brace.
  const std::string file_head = R"({"channel":"live","platform":"p","version":"1.0.0","seq":1,"launch":{"exec":"a"},)";
  // A missing executable means false, as shown above, but an explicit null is refused. The chunks
  // member is required even for a file of size 0.
  const std::vector<Case> cases = {
      {"missing launch", R"({"channel":"live","platform":"p","version":"1.0.0","seq":1,"files":[]})",
       "payload: missing field `launch`"},
      {"seq negative", R"({"channel":"live","platform":"p","version":"1.0.0","seq":-1,"launch":{"exec":"a"},"files":[]})",
       "payload: invalid value: integer, expected u64"},
      {"seq fractional", R"({"channel":"live","platform":"p","version":"1.0.0","seq":1.5,"launch":{"exec":"a"},"files":[]})",
       "payload: invalid type: "},
      {"executable null",
       file_head + R"("files":[{"path":"a","size":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855","executable":null,"chunks":[]}]})",
       "payload: invalid type: null, expected a boolean"},
      {"digest in upper case",
       file_head + R"("files":[{"path":"a","size":0,"sha256":"E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855","chunks":[]}]})",
       "payload: expected 64 lowercase hex chars"},
      {"chunks missing",
       file_head + R"("files":[{"path":"a","size":0,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}]})",
       "payload: missing field `chunks`"},
      {"file as a string", file_head + R"("files":["a"]})", "payload: invalid type: string, expected struct FileEntry"},
      {"env value a number", R"({"channel":"live","platform":"p","version":"1.0.0","seq":1,"launch":{"exec":"a","env":{"A":1}},"files":[]})",
       "payload: invalid type: integer, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prefix matching is used throughout because the reader's position follows the text given
    // here.
    expect_failure(signed_payload(c.text), "manifest_invalid", c.details, true);
  }
}

TEST_F(VerifyManifest, PayloadRulesRunAfterTheSignature) {
  auto p = testing::sample_payload();
  // Channel and version are both changed, yet the details expected below name only the channel:
  // the first broken rule ends the check.
  p.channel = "Live";
  p.version = "v1";
  const std::string text = testing::payload_json(p).dump();
  // The text parses, so this failure comes from the payload rules; unlike parse errors, its
  // details do not begin with "payload: ".
  expect_failure(verify(testing::sign_manifest(key, text)), "manifest_invalid", "channel Live");
  // The same broken payload under a bad signature is a signature failure.
  expect_failure(verify(envelope(base64_encode(text), good_signature())), "manifest_bad_signature",
                 "key " + key.key_id + ": signature error");
}

TEST_F(VerifyManifest, OnlyTheFirstKeyWithTheIdIsTried) {
  const std::string bytes = testing::sign_manifest(key, payload);
  // Carries the right id with a foreign public key and stands first in the list. The genuine key
  // behind it would verify the signature, so the expected failure shows that the search ends at
  // the first matching id.
  trust::TrustedKey impostor = TestSigningKey::generate().trusted();
  impostor.key_id = key.key_id;
  const std::vector<trust::TrustedKey> shadowed = {impostor, key.trusted()};
  expect_failure(verify_manifest(bytes, sha(bytes), shadowed), "manifest_bad_signature",
                 "key " + key.key_id + ": signature error");
  // With no keys at all the lookup fails, and no signature check is reported.
  expect_failure(verify_manifest(bytes, sha(bytes), {}), "manifest_unknown_key", "key_id " + key.key_id);
}

// Adds a data folder and a build record to the inherited key, trusted list and payload.
class LoadBuildManifest : public VerifyManifest {
 protected:
  testing::TempDir tmp;
  // Depends on tmp, which therefore has to be declared first.
  DataDirs dirs = DataDirs::from_root(tmp.path());
  // The manifest digest is filled in by the test, since it is known only after signing.
  BuildRecord record{"1.2.3_7", "live", "1.2.3", 7, {}, 0};

  std::filesystem::path stored() const { return dirs.builds / record.dir / ".tamberol" / "manifest.json"; }
};

TEST_F(LoadBuildManifest, VerifiesTheStoredCopyAgainstTheRecord) {
  const std::string bytes = testing::sign_manifest(key, payload);
  record.manifest_sha256 = sha(bytes);

  // Runs before the file exists. The three loads use the same path, so their order matters:
  // absent, intact, edited.
  auto missing = load_build_manifest(dirs, keys, record);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "io");
  // Only the path is pinned; the system's error text after it may vary.
  EXPECT_TRUE(missing.error().details.starts_with(stored().string() + ": ")) << missing.error().details;

  // Writing the file needs its folder, which nothing has created up to this point.
  std::filesystem::create_directories(stored().parent_path());
  testing::write_text(stored(), bytes);
  auto loaded = load_build_manifest(dirs, keys, record);
  ASSERT_TRUE(loaded) << error_text(loaded.error());
  EXPECT_EQ((*loaded)->bytes(), bytes);
  EXPECT_EQ((*loaded)->payload().seq, 7u);

  // An edited copy no longer matches the digest recorded when the build was committed.
  std::string edited = bytes;
  // The extra space lands outside the JSON strings, so the envelope still parses and its signature
  // still holds. Only the comparison with the recorded digest can refuse this copy.
  edited.insert(edited.size() - 1, " ");
  testing::write_text(stored(), edited);
  auto changed = load_build_manifest(dirs, keys, record);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "manifest_hash_mismatch");
  EXPECT_EQ(changed.error().details,
            "expected " + to_hex(record.manifest_sha256) + ", got " + to_hex(sha(edited)));
}

}  // namespace
}  // namespace tamberol::core::manifest
