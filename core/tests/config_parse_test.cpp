/*
 * Feeds JSON documents to parse_config and checks the RemoteConfig, the error or the logged
 * warnings that come back. Many tests take a fresh base_doc, change a member and let parse
 * serialise it; repeated keys, odd number forms and broken text are written by hand as strings,
 * because a JSON object in memory cannot hold them. Three outcomes are kept apart: a fault that
 * refuses the whole document, a fault that drops one part with a warning, and a value quietly
 * brought into range. A test that checks warnings creates its LogCapture before it parses, then
 * filters the captured lines by log target.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/config/parse_config.h"
#include "core/tests/support/log_capture.h"

namespace tamberol::core {
namespace {

using nlohmann::ordered_json;
using testing::LogCapture;

const char* const kTarget = "tamberol_core::config";
// Sixty-four lowercase hex digits, the form a platform hash must have. Tests break the rule by
// leaving one digit out or by raising one to upper case.
const std::string kSha(64, 'a');

// The list holds just the parent domain, yet cdn.tamberol.test and id.tamberol.test pass in the
// tests below, so an entry admits its subdomains too.
trust::UrlPolicy policy() { return trust::UrlPolicy{{"tamberol.test"}, false}; }

// With the default size this entry passes the platform checks. Callers set another size to probe
// the accepted range, or edit the returned copy to break one member.
ordered_json platform_entry(uint64_t manifest_size = 1234) {
  return ordered_json{{"manifest_sha256", kSha},
                      {"manifest_size", manifest_size},
                      {"download_size", 10},
                      {"install_size", 20}};
}

// Parses without a warning as it stands, so a warning seen in a test comes from that test's own
// change. Each call builds a new document, and edits cannot leak from one case into the next.
ordered_json base_doc() {
  return ordered_json{
      {"schema", 1},
      {"channel", "live"},
      {"files_base_url", "https://cdn.tamberol.test/live"},
      {"release",
       {{"version", "1.4.0"}, {"seq", 7}, {"platforms", {{"windows-x86_64", platform_entry()}}}}},
  };
}

// The expected channel is fixed to live here, which is why a document for beta is refused in the
// tests.
Result<RemoteConfig> parse(const std::string& body) { return parse_config(body, "live", policy()); }
// dump throws on strings that are not valid UTF-8, and an object keeps one value per key, so cases
// about bad bytes or repeated members have to use the string overload.
Result<RemoteConfig> parse(const ordered_json& doc) { return parse(doc.dump()); }

std::vector<std::string> warnings(const LogCapture& capture) { return capture.lines_of(kTarget); }

// Pins the value of each optional part when the server leaves it out: 600 seconds between polls,
// 64 parallel downloads, and no release, login address or launcher versions. Leaving them out is
// normal and must not log anything.
TEST(ParseConfig, MinimalDocumentGivesDefaults) {
  LogCapture capture;
  auto config = parse(ordered_json{{"schema", 1}, {"channel", "live"}, {"files_base_url", "https://cdn.tamberol.test"}});
  ASSERT_TRUE(config.has_value()) << error_text(config.error());
  EXPECT_EQ(config->schema, 1u);
  EXPECT_EQ(config->channel, "live");
  EXPECT_EQ(config->files_base_url, "https://cdn.tamberol.test");
  EXPECT_EQ(config->poll_interval_secs, 600u);
  EXPECT_EQ(config->download_concurrency, 64u);
  EXPECT_EQ(config->maintenance, Maintenance{});
  EXPECT_FALSE(config->min_launcher_version);
  EXPECT_FALSE(config->latest_launcher_version);
  EXPECT_FALSE(config->login_url);
  EXPECT_FALSE(config->release);
  EXPECT_TRUE(config->news.empty());
  EXPECT_TRUE(config->links.empty());
  EXPECT_TRUE(warnings(capture).empty());
}

// One refused document and the error it must give. The name is used for the failure trace, so that
// a failing row in the table can be told from its neighbours.
struct RejectCase {
  std::string name;
  std::string body;
  std::string code;
  std::string message;
  std::string details;  // exact when it does not start with '~', else a part of it
};

TEST(ParseConfig, RejectedDocuments) {
  // A valid download location, spliced into the rows that test something else, so that a missing
  // or bad address cannot be the reason they fail.
  const std::string ok_url = R"("files_base_url":"https://cdn.tamberol.test")";
  // Missing and null are different things here: without a schema the value counts as 0 and gives
  // "schema 0", while an explicit null is a type error. 4294967296 is 2^32, one more than a u32
  // holds. 1e3 equals 1000 but is refused for seq, since a number written with an exponent does
  // not count as an integer. A missing channel reads as empty text, which leaves the gap in
  // "channel , expected live".
  const std::vector<RejectCase> cases = {
      {"no schema", R"({"channel":"live",)" + ok_url + "}", "invalid_config",
       "The server sent an invalid configuration.", "schema 0"},
      {"schema 0", R"({"schema":0,"channel":"live",)" + ok_url + "}", "invalid_config",
       "The server sent an invalid configuration.", "schema 0"},
      {"schema null", R"({"schema":null,"channel":"live",)" + ok_url + "}", "invalid_config",
       "The server sent an invalid configuration.", "~invalid type: null, expected u32"},
      {"schema too large", R"({"schema":4294967296,"channel":"live",)" + ok_url + "}", "invalid_config",
       "The server sent an invalid configuration.", "~expected u32"},
      {"other channel", R"({"schema":1,"channel":"beta",)" + ok_url + "}", "invalid_config",
       "The server sent an invalid configuration.", "config is for channel beta, expected live"},
      {"no channel", R"({"schema":1,)" + ok_url + "}", "invalid_config",
       "The server sent an invalid configuration.", "config is for channel , expected live"},
      {"channel not trimmed", R"({"schema":1,"channel":"live ",)" + ok_url + "}", "invalid_config",
       "The server sent an invalid configuration.", "config is for channel live , expected live"},
      {"top-level member twice", R"({"schema":1,"channel":"live","channel":"live",)" + ok_url + "}",
       "invalid_config", "The server sent an invalid configuration.", "~duplicate field `channel`"},
      {"member twice in download", R"({"schema":1,"channel":"live",)" + ok_url +
       R"(,"download":{"concurrency":1,"concurrency":2}})", "invalid_config",
       "The server sent an invalid configuration.", "~duplicate field `concurrency`"},
      {"release without seq", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"release":{"version":"1.0.0"}})",
       "invalid_config", "The server sent an invalid configuration.", "~missing field `seq`"},
      {"release without version", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"release":{"seq":1}})",
       "invalid_config", "The server sent an invalid configuration.", "~missing field `version`"},
      {"platforms null", R"({"schema":1,"channel":"live",)" + ok_url +
       R"(,"release":{"version":"1.0.0","seq":1,"platforms":null}})", "invalid_config",
       "The server sent an invalid configuration.", "~invalid type: null"},
      {"news an object", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"news":{}})", "invalid_config",
       "The server sent an invalid configuration.", "~expected a sequence"},
      {"links a string", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"links":"x"})", "invalid_config",
       "The server sent an invalid configuration.", "~expected a sequence"},
      {"negative poll interval", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"poll_interval_secs":-1})",
       "invalid_config", "The server sent an invalid configuration.", "~expected u64"},
      {"fractional poll interval", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"poll_interval_secs":60.5})",
       "invalid_config", "The server sent an invalid configuration.", "~expected u64"},
      {"exponent seq", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"release":{"version":"1.0.0","seq":1e3}})",
       "invalid_config", "The server sent an invalid configuration.", "~expected u64"},
      {"string concurrency", R"({"schema":1,"channel":"live",)" + ok_url + R"(,"download":{"concurrency":"8"}})",
       "invalid_config", "The server sent an invalid configuration.", "~expected u64"},
      {"maintenance active a string", R"({"schema":1,"channel":"live",)" + ok_url +
       R"(,"maintenance":{"active":"yes"}})", "invalid_config", "The server sent an invalid configuration.",
       "~expected a boolean"},
      {"not an object", "[]", "invalid_config", "The server sent an invalid configuration.", "~struct RawConfig"},
      {"text after the object", R"({"schema":1,"channel":"live",)" + ok_url + "} x", "invalid_config",
       "The server sent an invalid configuration.", "~"},
      {"empty body", "", "invalid_config", "The server sent an invalid configuration.", "~"},
      {"no files_base_url", R"({"schema":1,"channel":"live"})", "untrusted_url",
       "The server sent an untrusted download location.", "~: "},
      {"blank files_base_url", R"({"schema":1,"channel":"live","files_base_url":"  "})", "untrusted_url",
       "The server sent an untrusted download location.", "~: "},
      {"http download location", R"({"schema":1,"channel":"live","files_base_url":"http://cdn.tamberol.test"})",
       "untrusted_url", "The server sent an untrusted download location.",
       "http://cdn.tamberol.test: scheme must be https"},
      {"download location off the allowlist",
       R"({"schema":1,"channel":"live","files_base_url":"https://cdn.evil.test/"})", "untrusted_url",
       "The server sent an untrusted download location.", "https://cdn.evil.test/: host is not allowlisted"},
      {"login address off the allowlist", R"({"schema":1,"channel":"live",)" + ok_url +
       R"(,"auth":{"login_url":" https://login.evil.test/in "}})", "untrusted_url",
       "The server sent an untrusted login address.", "https://login.evil.test/in: host is not allowlisted"},
      {"login address with a query", R"({"schema":1,"channel":"live",)" + ok_url +
       R"(,"auth":{"login_url":"https://id.tamberol.test/?next=1"}})", "untrusted_url",
       "The server sent an untrusted login address.", "~query and fragment are not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse(c.body);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().code, c.code);
    EXPECT_EQ(config.error().message, c.message);
    // Both codes, invalid_config and untrusted_url, share this kind and are not retryable.
    EXPECT_EQ(config.error().kind, ErrorKind::invalid_data);
    EXPECT_FALSE(config.error().retryable);
    if (c.details.starts_with('~')) {
      // A lone "~" leaves an empty search text, which find reports at position 0, so those rows
      // accept whatever details they get. The row "~: " still asks for the separator between the
      // address and the reason.
      EXPECT_NE(config.error().details.find(c.details.substr(1)), std::string::npos) << config.error().details;
    } else {
      EXPECT_EQ(config.error().details, c.details);
    }
  }
}

TEST(ParseConfig, ReaderFailuresNamePosition) {
  auto config = parse(std::string("{\"schema\":1,\n\"channel\":true}"));
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error().details, "invalid type: boolean, expected a string at line 2 column 14");
}

// A higher schema number is accepted, so a launcher that knows schema 1 keeps working when the
// server moves on. The exact comparison also shows that the unknown member adds no warning of its
// own.
TEST(ParseConfig, NewerSchemaReadsKnownMembers) {
  LogCapture capture;
  auto doc = base_doc();
  doc["schema"] = 2;
  doc["future_member"] = {{"anything", {1, 2, 3}}};
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value()) << error_text(config.error());
  EXPECT_EQ(config->schema, 2u);
  EXPECT_TRUE(config->release);
  EXPECT_EQ(warnings(capture),
            std::vector<std::string>{"WARN config schema 2 is newer than 1; reading known fields only"});
}

// An extra member must not cost the object that contains it: the platform entry with "extra" still
// counts, and the concurrency next to an extra null is still read.
TEST(ParseConfig, UnknownMembersAreSkippedAtEveryLevel) {
  auto doc = base_doc();
  doc["download"] = {{"concurrency", 8}, {"extra", nullptr}};
  doc["release"]["extra"] = {{"deep", true}};
  doc["release"]["platforms"]["windows-x86_64"]["extra"] = "x";
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value()) << error_text(config.error());
  EXPECT_EQ(config->download_concurrency, 8u);
  EXPECT_EQ(config->release->platforms.size(), 1u);
}

TEST(ParseConfig, DownloadLocationIsNormalised) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://cdn.tamberol.test/live", "https://cdn.tamberol.test/live"},
      {"https://cdn.tamberol.test/live/", "https://cdn.tamberol.test/live"},
      {"https://cdn.tamberol.test/live///", "https://cdn.tamberol.test/live"},
      {"https://cdn.tamberol.test", "https://cdn.tamberol.test"},
      {"  https://CDN.Tamberol.test:443/a/  ", "https://cdn.tamberol.test/a"},
      {"https://cdn.tamberol.test:8443/", "https://cdn.tamberol.test:8443"},
  };
  for (const auto& [given, expected] : cases) {
    SCOPED_TRACE(given);
    auto doc = base_doc();
    doc["files_base_url"] = given;
    auto config = parse(doc);
    ASSERT_TRUE(config.has_value()) << error_text(config.error());
    EXPECT_EQ(config->files_base_url, expected);
  }
}

// The address helpers put their own slash after the base, so they depend on parse_config having
// removed the one at the end. With it left in, the chunk address would contain "test//chunks".
TEST(ParseConfig, RemoteAddressesHaveSingleSlashes) {
  auto doc = base_doc();
  doc["files_base_url"] = "https://cdn.tamberol.test/";
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value());
  Sha256 digest{};
  // The first and last bytes differ, so the folder "ab" in the chunk address shows that it comes
  // from the first byte; taken from the other end it would be "01".
  digest[0] = 0xab;
  digest[31] = 0x01;
  const std::string hex = to_hex(digest);
  EXPECT_EQ(chunk_url(config->files_base_url, digest), "https://cdn.tamberol.test/chunks/ab/" + hex + ".zst");
  EXPECT_EQ(manifest_url(config->files_base_url, digest), "https://cdn.tamberol.test/manifests/" + hex + ".json");
  EXPECT_EQ(status_url(config->files_base_url, "live"), "https://cdn.tamberol.test/status/live.json");
}

// Unlike the download location, the login address is optional: null, missing and blank all mean
// that there is none, where a blank files_base_url refuses the document. Its path is also kept as
// given, so "/sign-in/" keeps its last slash and a bare host gains one.
TEST(ParseConfig, LoginAddress) {
  const std::vector<std::pair<ordered_json, std::optional<std::string>>> cases = {
      {nullptr, std::nullopt},
      {ordered_json::object(), std::nullopt},
      {{{"login_url", nullptr}}, std::nullopt},
      {{{"login_url", "   "}}, std::nullopt},
      {{{"login_url", " https://ID.tamberol.test "}}, "https://id.tamberol.test/"},
      {{{"login_url", "https://id.tamberol.test/sign-in/"}}, "https://id.tamberol.test/sign-in/"},
  };
  for (const auto& [auth, expected] : cases) {
    SCOPED_TRACE(auth.dump());
    auto doc = base_doc();
    doc["auth"] = auth;
    auto config = parse(doc);
    ASSERT_TRUE(config.has_value()) << error_text(config.error());
    EXPECT_EQ(config->login_url, expected);
  }
}

// Numbers of the right type but out of range are moved to the nearest limit and do not fail the
// document. Null selects the default, which is not the same as the lower limit: a poll interval of
// null gives 600, but 0 gives 60.
TEST(ParseConfig, PollIntervalAndConcurrencyAreClamped) {
  // The range is 60 to 86400 seconds, both ends included. The last row is the largest 64-bit
  // unsigned value, which must reach the upper limit without wrapping round.
  const std::vector<std::pair<ordered_json, uint64_t>> polls = {
      {0, 60}, {59, 60}, {60, 60}, {3600, 3600}, {86400, 86400}, {100000, 86400},
      {nullptr, 600}, {18446744073709551615ull, 86400}};
  for (const auto& [given, expected] : polls) {
    SCOPED_TRACE(given.dump());
    auto doc = base_doc();
    doc["poll_interval_secs"] = given;
    auto config = parse(doc);
    ASSERT_TRUE(config.has_value()) << error_text(config.error());
    EXPECT_EQ(config->poll_interval_secs, expected);
  }
  // The range is 1 to 256, so 0 can never leave the launcher without a download slot. The default
  // of 64 applies whether the number is null, the member is missing or the whole download object
  // is null.
  const std::vector<std::pair<ordered_json, uint64_t>> downloads = {
      {{{"concurrency", 0}}, 1},     {{{"concurrency", 1}}, 1},         {{{"concurrency", 256}}, 256},
      {{{"concurrency", 1000}}, 256}, {{{"concurrency", nullptr}}, 64}, {ordered_json::object(), 64},
      {nullptr, 64}};
  for (const auto& [given, expected] : downloads) {
    SCOPED_TRACE(given.dump());
    auto doc = base_doc();
    doc["download"] = given;
    auto config = parse(doc);
    ASSERT_TRUE(config.has_value()) << error_text(config.error());
    EXPECT_EQ(config->download_concurrency, expected);
  }
}

// The message is trimmed, loses its control characters except line breaks, and is cut at 500
// characters. A tab is removed and not turned into a blank, hence "Backsoon". If nothing but white
// space was sent, the message is absent and not an empty string, while the active flag keeps its
// value.
TEST(ParseConfig, MaintenanceMessageIsCleaned) {
  struct Case {
    ordered_json maintenance;
    Maintenance expected;
  };
  const std::vector<Case> cases = {
      {nullptr, {false, std::nullopt}},
      {{{"active", nullptr}, {"message", nullptr}}, {false, std::nullopt}},
      {{{"active", true}, {"message", std::string(600, 'm')}}, {true, std::string(500, 'm')}},
      {{{"active", true}, {"message", " Back\tsoon\nreally "}}, {true, "Backsoon\nreally"}},
      {{{"active", true}, {"message", " \t \n "}}, {true, std::nullopt}},
      {{{"active", false}, {"message", "ok"}}, {false, "ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maintenance.dump());
    auto doc = base_doc();
    doc["maintenance"] = c.maintenance;
    auto config = parse(doc);
    ASSERT_TRUE(config.has_value()) << error_text(config.error());
    EXPECT_EQ(config->maintenance, c.expected);
  }
}

// A launcher version that cannot be read is dropped with a warning and the rest of the
// configuration stands, so one bad version does not stop updates. Blanks around a version are
// tolerated, but a leading "v" is not.
TEST(ParseConfig, LauncherVersions) {
  LogCapture capture;
  auto doc = base_doc();
  doc["launcher"] = {{"min_version", " 1.2.3 "}, {"latest_version", "v1.3.0"}};
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value()) << error_text(config.error());
  ASSERT_TRUE(config->min_launcher_version);
  EXPECT_EQ(to_string(*config->min_launcher_version), "1.2.3");
  EXPECT_FALSE(config->latest_launcher_version);
  const auto lines = warnings(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("WARN config launcher.latest_version v1.3.0 ignored: ")) << lines[0];

  // A blank text is warned about, unlike a missing one. The warning repeats the text untrimmed, so
  // three blanks appear as three blanks, and "1.02.3" fails because semantic versions forbid
  // leading zeros.
  const std::vector<std::string> bad = {"1.2", "", "   ", "1.02.3", "1.2.3 beta"};
  for (const auto& text : bad) {
    SCOPED_TRACE(text);
    // Without clearing, lines from earlier rows would pile up and the count of one would fail from
    // the second row on.
    capture.clear();
    EXPECT_FALSE(parse_launcher_version("min_version", text));
    const auto l = warnings(capture);
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0].starts_with("WARN config launcher.min_version " + text + " ignored: ")) << l[0];
  }
  capture.clear();
  // No version at all is the normal case and stays silent.
  EXPECT_FALSE(parse_launcher_version("min_version", std::nullopt));
  // Pre-release and build parts are valid and must survive the way back to text unchanged.
  auto pre = parse_launcher_version("latest_version", "2.0.0-rc.1+b5");
  ASSERT_TRUE(pre);
  EXPECT_EQ(to_string(*pre), "2.0.0-rc.1+b5");
  EXPECT_TRUE(warnings(capture).empty());
}

// A release is kept when its version is a full semantic version and its seq lies between 1 and
// 9007199254740991, which is 2^53 - 1, the largest integer up to which a double holds each whole
// number exactly. Otherwise the release is dropped and the rest of the configuration is still
// returned. Blanks are not trimmed here, so " 1.0.0" fails although a launcher version may have
// them.
TEST(ParseConfig, ReleaseVersionAndSeqRules) {
  struct Case {
    std::string version;
    uint64_t seq;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"1.0.0", 1, true},
      {"1.0.0-beta.2+exp.sha.5114f85", 9007199254740991ull, true},
      {"1.0", 5, false},
      {"v1.0.0", 5, false},
      {" 1.0.0", 5, false},
      {"1.0.0", 0, false},
      {"1.0.0", 9007199254740992ull, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + " " + std::to_string(c.seq));
    LogCapture capture;
    auto doc = base_doc();
    doc["release"]["version"] = c.version;
    doc["release"]["seq"] = c.seq;
    // Shows the order of the checks. A kept release logs one warning, for this entry; a dropped
    // one logs just its own, because its platforms are not examined once version or seq has
    // failed.
    doc["release"]["platforms"]["broken"] = "never looked at";
    auto config = parse(doc);
    ASSERT_TRUE(config.has_value()) << error_text(config.error());
    const auto lines = warnings(capture);
    if (c.kept) {
      ASSERT_TRUE(config->release);
      EXPECT_EQ(config->release->version, c.version);
      EXPECT_EQ(config->release->seq, c.seq);
      ASSERT_EQ(lines.size(), 1u);  // the broken platform entry
    } else {
      EXPECT_FALSE(config->release);
      EXPECT_EQ(lines, std::vector<std::string>{fmt::format("WARN config release for live ignored: version {} seq {}",
                                                            c.version, c.seq)});
    }
  }
}

TEST(ParseConfig, ServerTextInWarningsCannotStartALine) {
  LogCapture capture;
  auto doc = base_doc();
  doc["release"]["version"] = "1.0\nINFO forged line";
  doc["release"]["seq"] = 3;
  ASSERT_TRUE(parse(doc).has_value());
  EXPECT_EQ(warnings(capture),
            std::vector<std::string>{"WARN config release for live ignored: version 1.0\\u{0a}INFO forged line seq 3"});
}

// required counts as true when it is missing or null, so it takes an explicit false to make a
// release optional. published_at is handed on without being checked as a time.
TEST(ParseConfig, ReleaseDefaultsAndPassThrough) {
  auto doc = base_doc();
  doc["release"]["published_at"] = "not a time at all";
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->release->required);
  EXPECT_EQ(config->release->notes, "");
  EXPECT_EQ(config->release->published_at, "not a time at all");

  doc["release"]["required"] = false;
  // Trimming comes before the cut at 10,000 characters. Cutting first would keep the three blanks
  // and 9,997 letters, and trimming would then leave a text that is too short.
  doc["release"]["notes"] = std::string(3, ' ') + std::string(10'005, 'n');
  config = parse(doc);
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->release->required);
  EXPECT_EQ(config->release->notes, std::string(10'000, 'n'));

  doc["release"]["required"] = nullptr;
  doc["release"]["notes"] = "  ";
  config = parse(doc);
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->release->required);
  EXPECT_EQ(config->release->notes, "");
}

// Each platform entry is judged by itself: six of the eight are dropped with a warning, and the
// other two remain in the release. The order of warnings follows the sorted keys and not the
// document, which keeps the log the same however the server orders its members.
TEST(ParseConfig, PlatformEntriesAreJudgedInKeyOrder) {
  LogCapture capture;
  auto doc = base_doc();
  // This refers to an element inside the release object. ordered_json keeps members in a vector,
  // so adding a member to the release while the reference is in use could move that element and
  // leave the reference dangling.
  auto& platforms = doc["release"]["platforms"];
  platforms = ordered_json::object();
  auto upper = platform_entry();
  // The length of 64 is right here, so the upper case letter alone makes it fail.
  upper["manifest_sha256"] = std::string(63, 'a') + "A";
  auto short_hash = platform_entry();
  short_hash["manifest_sha256"] = std::string(63, 'a');
  auto no_install = platform_entry();
  no_install.erase("install_size");
  // Written out of order: warnings must come in byte order of the keys.
  platforms["z-too-big"] = platform_entry(8'388'609);
  // Exactly 8 MiB (8 x 1024 x 1024), the largest manifest size accepted; the entry above is one
  // byte over. At the other end, 0 is refused and 1 is accepted.
  platforms["windows-x86_64"] = platform_entry(8'388'608);
  platforms["b-upper"] = upper;
  platforms["a-short"] = short_hash;
  platforms["c-no-install"] = no_install;
  platforms["d-zero"] = platform_entry(0);
  platforms["e-not-object"] = 5;
  platforms["Linux"] = platform_entry(1);
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value()) << error_text(config.error());
  const auto lines = warnings(capture);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("WARN release platform a-short ignored: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("expected 64 lowercase hex chars")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("WARN release platform b-upper ignored: ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("expected 64 lowercase hex chars")) << lines[1];
  EXPECT_EQ(lines[2], "WARN release platform c-no-install ignored: missing field `install_size`");
  EXPECT_EQ(lines[3], "WARN release platform d-zero ignored: manifest size out of range");
  EXPECT_TRUE(lines[4].starts_with("WARN release platform e-not-object ignored: invalid type: integer")) << lines[4];
  EXPECT_EQ(lines[5], "WARN release platform z-too-big ignored: manifest size out of range");

  ASSERT_EQ(config->release->platforms.size(), 2u);
  EXPECT_EQ(config->release->platforms.begin()->first, "Linux");  // upper case sorts first byte-wise
  auto found = platform_build_for(*config, "windows-x86_64");
  ASSERT_TRUE(found);
  // The result points into the config it was looked up in and holds no copy of the release, so the
  // config must outlive it.
  EXPECT_EQ(found->release, &*config->release);
  EXPECT_EQ(found->build.manifest_size, 8'388'608u);
  EXPECT_EQ(to_hex(found->build.manifest_sha256), kSha);
  EXPECT_EQ(found->build.download_size, 10u);
  EXPECT_EQ(found->build.install_size, 20u);
  // Platform keys are compared exactly, so a difference in case finds nothing.
  EXPECT_FALSE(platform_build_for(*config, "Windows-x86_64"));
  EXPECT_FALSE(platform_build_for(*config, "linux"));
}

// A release without usable platforms is still a release: the version stays visible and the lookup
// finds no build. Leaving out "platforms" has the same effect, whereas a null there refuses the
// whole document. A null release simply means there is none.
TEST(ParseConfig, ReleaseWithEveryPlatformDroppedStays) {
  auto doc = base_doc();
  doc["release"]["platforms"]["windows-x86_64"]["manifest_size"] = 0;
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value());
  ASSERT_TRUE(config->release);
  EXPECT_TRUE(config->release->platforms.empty());
  EXPECT_FALSE(platform_build_for(*config, "windows-x86_64"));

  doc["release"].erase("platforms");
  config = parse(doc);
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->release->platforms.empty());
  doc["release"] = nullptr;
  config = parse(doc);
  ASSERT_TRUE(config.has_value());
  EXPECT_FALSE(config->release);
  EXPECT_FALSE(platform_build_for(*config, "windows-x86_64"));
}

// Repeated members refuse the document at the top level and in "download", but inside platforms,
// news and links the last value wins. Entry "p" passes because the good hash replaces "bad", and
// "q" ends with a manifest size of 2. The link to x.test also shows that links are not held to the
// download allowlist.
TEST(ParseConfig, RepeatedMembersInsideGenericValuesCountByTheLastValue) {
  LogCapture capture;
  const std::string body = R"({"schema":1,"channel":"live","files_base_url":"https://cdn.tamberol.test",
    "release":{"version":"1.0.0","seq":3,"platforms":{
      "p":{"manifest_sha256":"bad","manifest_size":1,"download_size":1,"install_size":1,"manifest_sha256":")" +
                           kSha + R"("},
      "q":{"manifest_sha256":")" + kSha + R"(","manifest_size":1,"download_size":1,"install_size":1},
      "q":{"manifest_sha256":")" + kSha + R"(","manifest_size":2,"download_size":1,"install_size":1}}},
    "news":[{"id":"a","title":"first","title":"second"}],
    "links":[{"id":"l","label":"x","url":"http://x.test","url":"https://x.test"}]})";
  auto config = parse(body);
  ASSERT_TRUE(config.has_value()) << error_text(config.error());
  EXPECT_TRUE(warnings(capture).empty());
  ASSERT_EQ(config->release->platforms.size(), 2u);
  EXPECT_EQ(config->release->platforms.at("q").manifest_size, 2u);
  ASSERT_EQ(config->news.size(), 1u);
  EXPECT_EQ(config->news[0].title, "second");
  ASSERT_EQ(config->links.size(), 1u);
  EXPECT_EQ(config->links[0].url, "https://x.test/");
}

// The first 50 news items and the first 16 links are kept, so the last ids are n49 and l15, and
// the surplus is dropped without a warning.
TEST(ParseConfig, NewsAndLinksAreCappedAndNullIsEmpty) {
  LogCapture capture;
  auto doc = base_doc();
  doc["news"] = ordered_json::array();
  for (int i = 0; i < 60; ++i) doc["news"].push_back({{"id", fmt::format("n{}", i)}, {"title", "t"}});
  // This would be a malformed item if it were read. The empty warning list below shows that items
  // beyond the cap are not looked at.
  doc["news"].push_back("malformed after the cap");
  doc["links"] = ordered_json::array();
  for (int i = 0; i < 20; ++i) {
    doc["links"].push_back({{"id", fmt::format("l{}", i)}, {"label", "x"}, {"url", "https://x.test"}});
  }
  auto config = parse(doc);
  ASSERT_TRUE(config.has_value()) << error_text(config.error());
  ASSERT_EQ(config->news.size(), 50u);
  EXPECT_EQ(config->news.back().id, "n49");
  ASSERT_EQ(config->links.size(), 16u);
  EXPECT_EQ(config->links.back().id, "l15");
  EXPECT_TRUE(warnings(capture).empty());

  // Null counts as an empty list, while an object or a string in the same place refuses the
  // document.
  doc["news"] = nullptr;
  doc["links"] = nullptr;
  config = parse(doc);
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->news.empty());
  EXPECT_TRUE(config->links.empty());
}

// The whole text has to be well-formed JSON, even in members that are otherwise skipped. Each case
// must come back as an ordinary error: the run of brackets must not exhaust the stack, and the 200
// nested arrays are properly closed, so it is their depth that gets them refused.
TEST(ParseConfig, HostileDocumentsAreRefusedCleanly) {
  const std::string head = R"({"schema":1,"channel":"live","files_base_url":"https://cdn.tamberol.test",)";
  // The NUL case gives its length, 8, because a string built from the bare literal would stop at
  // the NUL after 6 characters and would test a truncated document instead.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2 MiB of [", std::string(2 * 1024 * 1024, '[')},
      {"deep nesting in an unknown member", head + R"("x":)" + std::string(200, '[') + std::string(200, ']') + "}"},
      {"integer beyond 64 bits", head + R"("poll_interval_secs":123456789012345678901234567890})"},
      {"number beyond double", head + R"("poll_interval_secs":1e999999})"},
      {"huge number in an unknown member", head + R"("x":-1e999999})"},
      {"invalid UTF-8 in an unknown member", head + "\"x\":\"\xff\xfe\"}"},
      {"invalid UTF-8 in a known member", head + "\"maintenance\":{\"message\":\"\xc3\x28\"}}"},
      {"lone surrogate escape", head + R"("maintenance":{"message":"\ud800"}})"},
      {"NUL byte", head + std::string("\"x\":1,\0}", 8)},
      {"byte-order mark", "\xef\xbb\xbf" + head + "\"x\":1}"},
      {"truncated", head + R"("release":{"version":"1.0.0","se)"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    auto config = parse(body);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().code, "invalid_config");
  }
}

}  // namespace
}  // namespace tamberol::core
