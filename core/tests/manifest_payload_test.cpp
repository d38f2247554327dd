/*
 * Feeds validate_payload with manifests that break one rule at a time and compares the exact
 * reason it gives. A test takes the valid sample payload, changes the part under examination and
 * passes it to details_of(), which returns an empty text for acceptance. Several cases break two
 * rules at once to pin down which check comes first. Limits are tried on both sides, at the last
 * accepted value and the first refused one, so a shifted bound shows up.
 */
#include "core/manifest/rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/tests/support/manifest_signing.h"

namespace tamberol::core::manifest {
namespace {

using testing::file_entry;
using testing::sample_payload;

// "" when the payload passes, else the details of its manifest_invalid error.
std::string details_of(const Payload& p) {
  // Code, kind and retryable are checked here, so every refused case in these tests covers them
  // without repeating the lines.
  auto r = validate_payload(p);
  if (r) return "";
  EXPECT_EQ(r.error().code, "manifest_invalid");
  EXPECT_EQ(r.error().kind, ErrorKind::integrity);
  EXPECT_FALSE(r.error().retryable);
  return r.error().details;
}

// Counts copies, not bytes: 90 copies of a two-byte letter give 180 bytes.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The other tests start from this payload, so a failure here makes their results meaningless.
TEST(PayloadRules, SamplePasses) { EXPECT_EQ(details_of(sample_payload()), ""); }

TEST(PayloadRules, ChannelVersionAndSeq) {
  struct Case {
    std::string channel, version;
    uint64_t seq;
    std::string details;
  };
  // Checks run in the order channel, version, seq, and the first failure alone is reported: 1.2
  // with seq 0 names the version. Channels may have 32 characters but not 33. Versions need three
  // numbers without leading zeros, and a trailing space counts as an error. The first refused seq
  // is 9007199254740992, or 2^53, so kMaxSeq is one less.
  const std::vector<Case> cases = {
      {"live", "1.2.3", 1, ""},
      {"beta", "1.2.3-rc.1+build.7", kMaxSeq, ""},
      {"qa-2", "0.0.1", 5, ""},
      {repeat("a", 32), "1.0.0", 5, ""},
      {"-live", "1.0.0", 5, "channel -live"},
      {"Live", "1.0.0", 5, "channel Live"},
      {"", "1.0.0", 5, "channel "},
      {repeat("a", 33), "1.0.0", 5, "channel " + repeat("a", 33)},
      {"li_ve", "1.0.0", 5, "channel li_ve"},
      {"Live", "v1", 0, "channel Live"},  // the channel is checked first
      {"live", "1.2", 5, "version 1.2"},
      {"live", "v1.2.3", 5, "version v1.2.3"},
      {"live", "01.2.3", 5, "version 01.2.3"},
      {"live", "1.2.3 ", 5, "version 1.2.3 "},
      {"live", "1.2", 0, "version 1.2"},
      {"live", "1.0.0", 0, "seq 0"},
      {"live", "1.0.0", kMaxSeq + 1, "seq 9007199254740992"},
  };
  for (const Case& c : cases) {
    Payload p = sample_payload();
    p.channel = c.channel;
    p.version = c.version;
    p.seq = c.seq;
    EXPECT_EQ(details_of(p), c.details) << c.channel << " " << c.version << " " << c.seq;
  }
}

TEST(PayloadRules, FileCountIsCheckedBeforeAnyPath) {
  Payload p = sample_payload();
  // The launch rules want exec among the files, so it has to name one of the generated entries or
  // the full list would be refused for that reason.
  p.launch.exec = "f0";
  p.files.clear();
  // Fills the list to exactly kMaxFiles, 100000, which must still pass.
  for (size_t i = 0; i < kMaxFiles; ++i) p.files.push_back(file_entry(fmt::format("f{}", i), ""));
  EXPECT_EQ(details_of(p), "");
  p.files.push_back(file_entry("", ""));  // a path that would fail on its own
  EXPECT_EQ(details_of(p), "100001 files");
}

TEST(PayloadRules, HostilePathsAreRefusedWithTheirReason) {
  const std::string u180 = repeat("\xc3\xa9", 90);  // 180 bytes, 90 characters
  struct Case {
    std::string path;
    const char* reason;  // nullptr: the path is accepted
  };
  // Some literals are split, as in "\x85" "b", because a hex escape would otherwise take the
  // following letter as another digit. Strings with an inner NUL are given an explicit length,
  // without which they would end there. Device names are compared without case, up to the first
  // dot and ignoring a space before it, so "Con .txt" is refused while com10 is not. The launcher
  // directory is reserved only as the first component.
  const std::vector<Case> cases = {
      {"", "length must be 1..=180 bytes"},
      {repeat("a", 181), "length must be 1..=180 bytes"},
      {repeat("a", 180), nullptr},
      {u180, nullptr},
      {u180 + "a", "length must be 1..=180 bytes"},
      {"/etc/passwd", "must be relative"},
      {"/", "must be relative"},
      {"a//b", "empty component"},
      {"a/", "empty component"},
      {"..", "dot component"},
      {"../outside.dll", "dot component"},
      {"a/../../b", "dot component"},
      {"./a", "dot component"},
      {"C:/Windows/system32.dll", "forbidden character"},
      {"C:", "forbidden character"},
      {"c:evil", "forbidden character"},
      {"a\\..\\b", "forbidden character"},
      {"\\\\server\\share", "forbidden character"},
      {"a\tb", "forbidden character"},
      {"a\nb", "forbidden character"},
      {std::string("a\0b", 3), "forbidden character"},
      {"a\x7f", "forbidden character"},
      {"a\xc2\x85" "b", "forbidden character"},  // U+0085, a C1 control
      {"a\xc2\x9f", "forbidden character"},       // U+009F
      {"what?.txt", "forbidden character"},
      {"a*b", "forbidden character"},
      {"a|b", "forbidden character"},
      {"a<b>", "forbidden character"},
      {"say\"hi\"", "forbidden character"},
      {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac.txt", nullptr},  // other non-ASCII letters are fine
      {"a\xc2\xa0" "b", nullptr},                             // U+00A0 is not a control
      {"trailing.", "component ends with a dot or space"},
      {"trailing ", "component ends with a dot or space"},
      {"dir./file", "component ends with a dot or space"},
      {"CON", "reserved Windows name"},
      {"con.txt", "reserved Windows name"},
      {"Con .txt", "reserved Windows name"},
      {"nul.tar.gz", "reserved Windows name"},
      {"sub/aux.dat", "reserved Windows name"},
      {"prn", "reserved Windows name"},
      {"COM1", "reserved Windows name"},
      {"lpt0.log", "reserved Windows name"},
      {"COM\xc2\xb9.txt", "reserved Windows name"},  // superscript one
      {"lpt\xc2\xb3", "reserved Windows name"},      // superscript three
      {"console.txt", nullptr},
      {"com10", nullptr},
      {"lpt", nullptr},
      {"conn", nullptr},
      {"x/com", nullptr},
      {".tamberol", "reserved launcher directory"},
      {".tamberol/manifest.json", "reserved launcher directory"},
      {".TAMBEROL/build.json", "reserved launcher directory"},
      {".Tamberol/x", "reserved launcher directory"},
      {"data/.tamberol", nullptr},
      {".tamberolx", nullptr},
  };
  for (const Case& c : cases) {
    Payload p = sample_payload();
    p.files.push_back(file_entry(c.path, "content"));
    // The path is repeated in the error byte for byte, control characters and NUL included.
    const std::string expected = c.reason ? "path " + c.path + ": " + c.reason : "";
    EXPECT_EQ(details_of(p), expected) << "path \"" << c.path << "\"";
  }
}

TEST(PayloadRules, PathsMustDifferIgnoringCase) {
  struct Case {
    std::vector<std::string> paths;
    std::string details;
  };
  // A duplicate is reported with the spelling of the later entry. A clash between file and folder
  // is reported with the folder's spelling, whichever came first: a/b/c with A/B names a/b.
  // Folders that differ only in case, as in a/c and A/d, do not clash.
  const std::vector<Case> cases = {
      {{"readme.txt", "README.TXT"}, "duplicate path README.TXT"},
      {{"Data/Level.pak", "data/level.PAK"}, "duplicate path data/level.PAK"},
      {{"a.txt", "a.txt"}, "duplicate path a.txt"},
      // Final sigma: the capital lower-cases to the final form at the end of a word.
      {{"docs/\xce\xbf\xce\xb4\xce\xbf\xcf\x82", "docs/\xce\x9f\xce\x94\xce\x9f\xce\xa3"},
       "duplicate path docs/\xce\x9f\xce\x94\xce\x9f\xce\xa3"},
      {{"\xce\xbf\xce\xb4\xce\xbf\xcf\x82/x", "\xce\x9f\xce\x94\xce\x9f\xce\xa3/x"},
       "duplicate path \xce\x9f\xce\x94\xce\x9f\xce\xa3/x"},
      // ...and to the medial form inside one, so these two differ.
      {{"docs/\xce\xbf\xce\xb4\xce\xbf\xcf\x83", "docs/\xce\x9f\xce\x94\xce\x9f\xce\xa3"}, ""},
      // Full mappings: capital sharp s, and I with dot above to i and a combining dot.
      {{"stra\xc3\x9f" "e", "STRA\xe1\xba\x9e" "E"}, "duplicate path STRA\xe1\xba\x9e" "E"},
      {{"i\xcc\x87.txt", "\xc4\xb0.txt"}, "duplicate path \xc4\xb0.txt"},
      {{"a/b", "a/c", "A/d"}, ""},
      // A file where another file needs a folder, in either order and any case.
      {{"bin/game.exe", "BIN"}, "bin is both a file and a directory"},
      {{"Assets", "assets/x/y.png"}, "assets is both a file and a directory"},
      {{"a/b/c", "A/B"}, "a/b is both a file and a directory"},
  };
  for (const Case& c : cases) {
    Payload p = sample_payload();
    p.files.clear();
    for (const std::string& path : c.paths) p.files.push_back(file_entry(path, "x"));
    // Exec must name a listed file exactly, so the first path is used; otherwise the accepted
    // cases would fail on the launch rules.
    p.launch.exec = c.paths[0];
    EXPECT_EQ(details_of(p), c.details) << c.paths[0] << " / " << c.paths[1];
  }
  // The file-against-folder pass runs after every file's own rules.
  Payload p = sample_payload();
  p.files.push_back(file_entry("BIN", "x"));
  p.files.push_back(file_entry("late.bin", "12345"));
  // The single chunk still covers five bytes, so this entry breaks a rule of its own. It comes
  // after BIN in the list and is reported all the same, which proves the order of the two passes.
  p.files.back().size = 4;
  EXPECT_EQ(details_of(p), "late.bin: chunk sizes do not sum to the file size");
}

TEST(PayloadRules, ChunksTileEachFile) {
  // The digest of no content at all, the one value an entry of size zero may carry.
  const Sha256 empty = sha256_of(std::string_view());
  // Used for files and chunks of other sizes too, since validation sees no content and cannot
  // compare these digests with any.
  const Sha256 other = sha256_of(std::string_view("x"));
  struct Case {
    const char* name;
    uint64_t size;
    Sha256 sha256;
    std::vector<ChunkRef> chunks;
    const char* reason;
  };
  // Chunk values are digest, offset, size and csize. A csize may exceed the size by at most 4096:
  // for 10 bytes, 4106 passes and 4107 does not. Each chunk has to start where the one before
  // ended, beginning at zero. The overlap case shows why the sum is not enough: 4 and 6 add up to
  // 10, but the second chunk starts at 3. In the gap case the sum is wrong as well, yet the
  // position is reported first.
  const std::vector<Case> cases = {
      {"one chunk, largest csize", 10, other, {{other, 0, 10, 4106}}, nullptr},
      {"csize too large", 10, other, {{other, 0, 10, 4107}}, "chunk csize out of range"},
      {"csize zero", 10, other, {{other, 0, 10, 0}}, "chunk csize out of range"},
      {"two chunks", 10, other, {{other, 0, 4, 4}, {other, 4, 6, 2}}, nullptr},
      {"short sum", 10, other, {{other, 0, 4, 4}, {other, 4, 5, 5}}, "chunk sizes do not sum to the file size"},
      {"long sum", 8, other, {{other, 0, 4, 4}, {other, 4, 5, 5}}, "chunk sizes do not sum to the file size"},
      {"gap", 10, other, {{other, 0, 4, 4}, {other, 5, 5, 5}}, "chunks are not contiguous"},
      {"overlap", 10, other, {{other, 0, 4, 4}, {other, 3, 6, 5}}, "chunks are not contiguous"},
      {"not from zero", 10, other, {{other, 1, 10, 10}}, "chunks are not contiguous"},
      {"largest chunk", kMaxChunkSize, other, {{other, 0, kMaxChunkSize, 1}}, nullptr},
      {"chunk too large", kMaxChunkSize + 1, other, {{other, 0, kMaxChunkSize + 1, 1}}, "chunk size out of range"},
      {"empty chunk", 0, empty, {{empty, 0, 0, 1}}, "chunk size out of range"},
      {"empty file", 0, empty, {}, nullptr},
      {"empty file, wrong digest", 0, other, {}, "empty file with wrong hash"},
      {"content without chunks", 1, other, {}, "non-empty file without chunks"},
  };
  for (const Case& c : cases) {
    Payload p = sample_payload();
    // Built by hand, as these cases need sizes, digests and chunks that disagree with each other.
    FileEntry f;
    f.path = "f.bin";
    f.size = c.size;
    f.sha256 = c.sha256;
    f.chunks = c.chunks;
    p.files.push_back(f);
    EXPECT_EQ(details_of(p), c.reason ? std::string("f.bin: ") + c.reason : "") << c.name;
  }
}

TEST(PayloadRules, Launch) {
  // One character in three bytes, used to tell a limit in characters from one in bytes: 4096 of
  // them take 12288 bytes and are still accepted.
  const std::string euro = "\xe2\x82\xac";
  struct Case {
    const char* name;
    std::function<void(Payload&)> change;
    const char* reason;
  };
  // Returns a change that sets one variable. Key and value are captured by copy because the change
  // runs later, after the parameters are gone.
  const auto with_env = [](std::string key, std::string value = "v") {
    return [key, value](Payload& p) { p.launch.env[key] = value; };
  };
  // Arguments and variables may number 256 each. Keys start with a capital letter or underscore,
  // go on with capitals, digits or underscores, and end at 64 bytes. The reserved prefix includes
  // its underscore, so TAMBEROLX is allowed.
  const std::vector<Case> cases = {
      {"exec differs in case", [](Payload& p) { p.launch.exec = "BIN/game.exe"; }, "exec is not one of the files"},
      {"no files", [](Payload& p) { p.files.clear(); }, "exec is not one of the files"},
      {"256 arguments", [](Payload& p) { p.launch.args.assign(256, "a"); }, nullptr},
      {"257 arguments", [](Payload& p) { p.launch.args.assign(257, "a"); }, "too many arguments or env entries"},
      {"257 variables",
       [](Payload& p) {
         // GCC 12's false positive: at -O3 it sees overlaps in these string copies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
         for (int i = 0; i < 257; ++i) p.launch.env["V" + std::to_string(i)] = "x";
#pragma GCC diagnostic pop
       },
       "too many arguments or env entries"},
      {"4096 characters", [&](Payload& p) { p.launch.args = {repeat(euro, 4096)}; }, nullptr},
      {"4097 characters", [&](Payload& p) { p.launch.args = {repeat(euro, 4097)}; },
       "argument is too long or contains NUL"},
      {"NUL in an argument", [](Payload& p) { p.launch.args = {"ok", std::string("a\0b", 3)}; },
       "argument is too long or contains NUL"},
      {"key of one letter", with_env("A"), nullptr},
      {"key with underscore first", with_env("_ABC"), nullptr},
      {"key with digits", with_env("A12"), nullptr},
      {"key of 64 bytes", with_env(repeat("K", 64)), nullptr},
      {"key of 65 bytes", with_env(repeat("K", 65)), "invalid env key"},
      {"key starting with a digit", with_env("1A"), "invalid env key"},
      {"key with lower case", with_env("Path"), "invalid env key"},
      {"key with a hyphen", with_env("A-B"), "invalid env key"},
      {"empty key", with_env(""), "invalid env key"},
      {"reserved prefix", with_env("TAMBEROL_SESSION_TOKEN"), "env key uses the reserved TAMBEROL_ prefix"},
      {"prefix alone", with_env("TAMBEROL_"), "env key uses the reserved TAMBEROL_ prefix"},
      {"prefix without underscore", with_env("TAMBEROLX"), nullptr},
      {"NUL in a value", with_env("A", std::string("\0", 1)), "env value is too long or contains NUL"},
      {"value of 4097 characters", with_env("A", repeat("v", 4097)), "env value is too long or contains NUL"},
      {"value of 4096 characters", with_env("A", repeat(euro, 4096)), nullptr},
      // Variables are checked in byte order of their keys: "A-" sorts before "B".
      {"first bad key in order",
       [](Payload& p) {
         // Both entries are bad in different ways. B is listed first, so checking in the listed
         // order would report its value; the expected key error shows that A- was reached before
         // it.
         p.launch.env = {{"B", std::string("\0", 1)}, {"A-", "x"}};
       },
       "invalid env key"},
  };
  for (const Case& c : cases) {
    Payload p = sample_payload();
    c.change(p);
    // Launch errors start with "launch: " where file errors start with the path.
    EXPECT_EQ(details_of(p), c.reason ? std::string("launch: ") + c.reason : "") << c.name;
  }
}

}  // namespace
}  // namespace tamberol::core::manifest
