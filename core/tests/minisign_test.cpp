/*
 * Checks the reading of minisign keys and signatures against output of the real minisign program,
 * which must be installed at the path used below. Each test makes key pairs in temporary folders,
 * signs a small script and then alters one part of the key, the data or the signature file.
 * parse_minisign_public_key supplies the key, verify_minisign returns the signed trusted comment,
 * and verify_signed_release also requires that comment to name the expected version. Refusals are
 * told apart by their error code.
 */
#include "core/trust/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64/base64.h"
#include "core/platform/process.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core::trust {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Runs the real minisign program; fails the test when it does not exit 0.
void run_minisign(const std::vector<std::string>& args) {
  platform::SpawnRequest request;
  request.program = "/usr/bin/minisign";
  request.args = args;
  request.working_dir = fs::temp_directory_path();
  request.environment = platform::current_environment();
  platform::OpenOptions write_only;
  write_only.write = true;
  auto quiet = platform::File::open("/dev/null", write_only);
  ASSERT_TRUE(quiet.has_value());
  // The request holds a bare pointer, so quiet must stay alive while the process is started; as a
  // local it lasts until this function returns.
  request.stdout_file = &*quiet;
  auto child = platform::spawn_process(request);
  ASSERT_TRUE(child.has_value()) << "cannot start minisign";
  // Waiting is required, because callers read the files the program writes as soon as this
  // returns.
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  ASSERT_EQ(exit->exit_code, 0) << "minisign failed";
}

// A minisign key pair made by the program in a folder of its own.
struct KeyPair {
  // Declared first because the two paths below are built from it.
  TempDir dir;
  fs::path pub = dir / "key.pub";
  fs::path sec = dir / "key.sec";

  // The -W option creates the secret key without a password, so neither this call nor a later
  // signing stops to ask for one.
  KeyPair() { run_minisign({"-G", "-W", "-p", pub.string(), "-s", sec.string()}); }

  // The setting's form: the Base64 of the whole public key file.
  std::string setting() const { return base64_encode(read_text(pub)); }
  std::string key_line() const {
    // Returns the second line without its line feed. For "c\nK\n", nl is 1 and the next line feed
    // is at 3, so one character is taken from index 2: "K".
    const std::string text = read_text(pub);
    const size_t nl = text.find('\n');
    return text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  }
  MinisignPublicKey key() const { return parse_minisign_public_key(setting()).value(); }

  // The text of the signature file that minisign writes for these bytes.
  std::string sign(const std::string& data, const std::string& trusted_comment, bool legacy = false) const {
    // The file names are fixed, so each call overwrites the files of the one before. That is why
    // the signature is returned as text and not as a path.
    const fs::path file = dir / "installer";
    const fs::path sig = dir / "installer.minisig";
    write_text(file, data);
    std::vector<std::string> args = {"-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string()};
    // Without -t, minisign writes a trusted comment of its own.
    if (!trusted_comment.empty()) {
      args.push_back("-t");
      args.push_back(trusted_comment);
    }
    // Asks for minisign's older format, which signs the file itself and not a hash of it.
    if (legacy) args.push_back("-l");
    run_minisign(args);
    return read_text(sig);
  }
};

// Returns a view, not a copy; the string has to outlive its use.
std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Swaps one line, counted from zero. In a signature file 0 is the untrusted comment, 1 the
// signature, 2 the trusted comment and 3 the global signature. Each line of the result ends in a
// line feed, even if the last one had none.
std::string replace_line(const std::string& file, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < file.size()) {
    const size_t nl = file.find('\n', start);
    // Without a further line feed nl is npos, and substr cuts the oversized length at the end of
    // the text. "a\nb" gives "a" and "b"; a final line feed adds no empty line.
    lines.push_back(file.substr(start, nl - start));
    start = nl == std::string::npos ? file.size() : nl + 1;
  }
  // at() throws if the file has no such line, so a wrong index cannot pass unnoticed.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

const SemVer kVersion = parse_semver("0.2.1").value();
const std::string kData = "#!/bin/sh\necho installing\n";

TEST(Minisign, AcceptsBothKeyFormsAndTheSignedVersion) {
  KeyPair keys;
  auto from_file = parse_minisign_public_key(keys.setting());
  // GCC 12's false positive: at -O3 it sees an overlap in "literal" + std::string.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  auto from_line = parse_minisign_public_key(" " + keys.key_line() + "\n");
#pragma GCC diagnostic pop
  ASSERT_TRUE(from_file.has_value()) << error_text(from_file.error());
  ASSERT_TRUE(from_line.has_value()) << error_text(from_line.error());
  EXPECT_EQ(from_file->key_id, from_line->key_id);
  EXPECT_EQ(from_file->key, from_line->key);
  // The comment line of the key file ends in the key id as minisign prints it.
  EXPECT_TRUE(read_text(keys.pub).find(minisign_key_id_text(from_file->key_id) + "\n") != std::string::npos);

  // The second comment shows that fields are separated by tabs, that the version need not come
  // first and that a leading "v" is accepted.
  for (const std::string comment : {"version:0.2.1", "timestamp:1700000000\tversion:v0.2.1\tfile:setup"}) {
    const std::string sig = keys.sign(kData, comment);
    auto verified = verify_minisign(*from_file, bytes_of(kData), sig);
    ASSERT_TRUE(verified.has_value()) << comment << ": " << error_text(verified.error());
    // The comment comes back without the "trusted comment: " prefix it has in the file.
    EXPECT_EQ(*verified, comment);
    // Uses the key read from the single line, while the call above used the one from the whole
    // file, so both forms are tried on real signatures.
    auto release = verify_signed_release(*from_line, bytes_of(kData), sig, kVersion);
    EXPECT_TRUE(release.has_value()) << comment << ": " << error_text(release.error());
  }
}

TEST(Minisign, RefusesWhatWasNotSignedForThisRelease) {
  KeyPair keys;
  KeyPair other;
  const std::string good = keys.sign(kData, "version:0.2.1");

  // The other pair's key under this pair's id: the id check passes and the signature itself must fail.
  MinisignPublicKey wrong_key = other.key();
  wrong_key.key_id = keys.key().key_id;

  // GCC 12's false positive: at -O3 it sees an overlap in this replace.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
  const std::string tampered = std::string(kData).replace(0, 1, "X");
#pragma GCC diagnostic pop
  // The signature over the data stays good, but the global signature also covers the trusted
  // comment. The expected code is signature_invalid and not a version mismatch, so the comment is
  // verified before its version is read.
  const std::string forged_comment = replace_line(good, 2, "trusted comment: version:0.2.2");

  struct Case {
    const char* name;
    MinisignPublicKey key;
    std::string data;
    std::string sig;
    const char* code;
  };
  // From "no version" to "version in another field" the signatures are genuine and only the
  // comment's content is refused. Two version fields are an error even when they agree, and
  // "note:version:0.2.1" does not count because the field has to begin with "version:".
  const std::vector<Case> cases = {
      {"tampered file", keys.key(), tampered, good, "signature_invalid"},
      {"file cut short", keys.key(), kData.substr(0, kData.size() - 1), good, "signature_invalid"},
      {"wrong key", wrong_key, kData, good, "signature_invalid"},
      {"wrong key id", other.key(), kData, good, "signature_key_mismatch"},
      {"trusted comment changed", keys.key(), kData, forged_comment, "signature_invalid"},
      {"no version", keys.key(), kData, keys.sign(kData, "timestamp:1700000000\tfile:setup"),
       "signature_version_missing"},
      {"version not a version", keys.key(), kData, keys.sign(kData, "version:latest"), "signature_version_missing"},
      {"two versions", keys.key(), kData, keys.sign(kData, "version:0.2.1\tversion:0.2.1"),
       "signature_version_missing"},
      {"other version", keys.key(), kData, keys.sign(kData, "version:0.3.0"), "signature_version_mismatch"},
      {"version in another field", keys.key(), kData, keys.sign(kData, "note:version:0.2.1"),
       "signature_version_missing"},
      {"legacy signature", keys.key(), kData, keys.sign(kData, "version:0.2.1", true), "signature_malformed"},
  };
  for (const auto& c : cases) {
    auto result = verify_signed_release(c.key, bytes_of(c.data), c.sig, kVersion);
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().code, c.code) << c.name << ": " << error_text(result.error());
    EXPECT_EQ(result.error().kind, ErrorKind::integrity) << c.name;
  }
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
  KeyPair keys;
  const std::string good = keys.sign(kData, "version:0.2.1");
  const size_t first_nl = good.find('\n');
  // Takes the second line by the same arithmetic as KeyPair::key_line.
  const std::string sig_line = good.substr(first_nl + 1, good.find('\n', first_nl + 1) - first_nl - 1);

  // For "three lines" the search starts before the final line feed, so the cut falls right after
  // the third line. Dropping 8 characters removes two whole Base64 groups: the rest still decodes,
  // and only its length is wrong. An emptied last line keeps the count at four, so that row tests
  // the content and not the number of lines.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1)},
      {"five lines", good + "extra\n"},
      {"no untrusted comment", replace_line(good, 0, "comment: x")},
      {"signature not Base64", replace_line(good, 1, "RUQ*notbase64*")},
      {"signature too short", replace_line(good, 1, sig_line.substr(0, sig_line.size() - 8))},
      {"no trusted comment prefix", replace_line(good, 2, "version:0.2.1")},
      {"global signature missing", replace_line(good, 3, "")},
      {"global signature too short", replace_line(good, 3, "AAAA")},
  };
  for (const auto& [name, text] : cases) {
    auto result = verify_minisign(keys.key(), bytes_of(kData), text);
    ASSERT_FALSE(result.has_value()) << name;
    EXPECT_EQ(result.error().code, "signature_malformed") << name << ": " << error_text(result.error());
  }
  // Carriage returns before the line feeds are only line ends.
  std::string crlf;
  // The trusted comment is signed without a carriage return, so one left on that line would make
  // the global signature fail.
  for (char ch : good) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_TRUE(verify_minisign(keys.key(), bytes_of(kData), crlf).has_value());
}

TEST(Minisign, RefusesUnusablePublicKeys) {
  KeyPair keys;
  const std::string file = read_text(keys.pub);
  auto key_bytes = base64_decode(keys.key_line()).value();
  // The decoded key starts with a two-byte algorithm mark. Changing its second byte keeps the
  // length right, so the mark is the only fault.
  key_bytes[1] = 'D';
  // The plain file is refused because the setting needs it in Base64. In the last row, cutting 5
  // characters drops the line feed and one Base64 group, so the key line still decodes but is too
  // short.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"the file as plain text", file},
      {"not Base64", "not a key"},
      {"key line only in the file", base64_encode(keys.key_line() + "\n")},
      {"no comment line", base64_encode("comment\n" + keys.key_line() + "\n")},
      {"wrong algorithm", base64_encode(key_bytes)},
      {"key line cut short", base64_encode(file.substr(0, file.size() - 5) + "\n")},
  };
  for (const auto& [name, text] : cases) {
    auto result = parse_minisign_public_key(text);
    ASSERT_FALSE(result.has_value()) << name;
    // Unlike signature failures, all these faults share a single code.
    EXPECT_EQ(result.error().code, "invalid_update_key") << name << ": " << error_text(result.error());
  }
}

}  // namespace
}  // namespace tamberol::core::trust
