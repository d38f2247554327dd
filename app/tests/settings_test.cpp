/*
 * Tests where the launcher's settings come from and how their texts are checked. The built-in
 * values are the base; where the build has the developer door, a JSON file named by a variable
 * replaces single members, and an unusable file is an error. The tests hand launcher_settings
 * their own variable lookup, so the real environment plays no part. Each build runs either the
 * door's tests or the one for a build without it, and skips the others.
 */
#include <gtest/gtest.h>

#include "app/settings/settings.h"
#include "core/tests/support/temp_dir.h"
#include "core/trust/allowlist.h"
#include "core/trust/minisign.h"
#include "core/trust/service_address.h"

namespace tamberol::launcher {
namespace {

TEST(BuiltinSettings, AreTheProjectsOwn) {
  const LauncherSettings s = builtin_settings();
  // Changes with the launcher's version, as does the same check in the developer settings test.
  EXPECT_EQ(s.version, "0.2.1");
  // The feed is built on the trimmed base, so a slash at the end of service_base does not give
  // two.
  EXPECT_EQ(s.update_feed, core::trust::trim_service_address(s.service_base) + "/v1/launcher/latest.json");
  EXPECT_TRUE(core::trust::check_service_address(s.service_base, false).has_value());
  EXPECT_TRUE(core::trust::check_service_address(s.file_host, false).has_value());
  EXPECT_FALSE(core::trust::parse_allowlist(s.host_allowlist).empty());
  EXPECT_FALSE(core::trust::parse_key_list(s.manifest_keys).empty());
  EXPECT_EQ(s.update_public_key.size(), 152u);
  auto key = core::trust::parse_minisign_public_key(s.update_public_key);
  ASSERT_TRUE(key.has_value()) << core::error_text(key.error());
  EXPECT_TRUE(s.extra_ca_file.empty());
}

TEST(ServiceAddress, IsTrimmedAndMustBeHttpsWithAHost) {
  const struct {
    std::string text;
    bool insecure;
    std::string result;  // the kept text, or the error's details
    bool ok;
  } cases[] = {
      {" https://cdn.tamberol.example/// \n", false, "https://cdn.tamberol.example", true},
      {"https://cdn.tamberol.example:8443/base/", false, "https://cdn.tamberol.example:8443/base", true},
      {"http://cdn.tamberol.example", false, "CDN URL http://cdn.tamberol.example must be https", false},
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080", true},
      {"ftp://cdn.tamberol.example", true, "CDN URL ftp://cdn.tamberol.example must be https", false},
      {"cdn.tamberol.example", false, "CDN URL cdn.tamberol.example: relative URL without a base", false},
      {"https://", false, "CDN URL https:: empty host", false},
      {"   ", false, "CDN URL : relative URL without a base", false},
  };
  for (const auto& c : cases) {
    auto checked = core::trust::check_service_address(c.text, c.insecure);
    // An ASSERT, because the value may be read only on success and the error only on failure.
    ASSERT_EQ(checked.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*checked, c.result);
    } else {
      EXPECT_EQ(checked.error(), core::internal_error(c.result)) << c.text;
    }
  }
}

TEST(Allowlist, IsSplitTrimmedAndLowerCased) {
  using List = std::vector<std::string>;
  // Case and a final dot make no difference to a host name, so both are evened out. Entries with
  // nothing left are dropped, so that stray commas or dots add no empty name.
  EXPECT_EQ(core::trust::parse_allowlist("  Tamberol.EXAMPLE. ,,"), List{"tamberol.example"});
  EXPECT_EQ(core::trust::parse_allowlist("a.example,\tB.Example..,  ,c"), (List{"a.example", "b.example", "c"}));
  EXPECT_EQ(core::trust::parse_allowlist(""), List{});
  EXPECT_EQ(core::trust::parse_allowlist(" . , .."), List{});
}

class DevSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running.
    if (!has_dev_settings_door()) GTEST_SKIP() << "this build has no developer settings door";
  }
  // Writes the text over that of an earlier call in the same test, then loads the settings through
  // a lookup that knows this one variable.
  Result<LauncherSettings> with_file(const std::string& text) {
    testing::write_text(dir / "dev.json", text);
    return launcher_settings([this](std::string_view name) -> std::optional<std::string> {
      if (name == "TAMBEROL_DEV_SETTINGS") return (dir / "dev.json").string();
      return std::nullopt;
    });
  }
  testing::TempDir dir;
};

TEST_F(DevSettings, TheFileReplacesWhatItNamesAndAddsACertificateAuthority) {
  auto s = with_file(R"({"service_base":"https://cdn.localhost:4443/","host_allowlist":"localhost",
                        "manifest_keys":"k:v","update_public_key":"pk","file_host":"https://files.localhost:4443",
                        "ca_file":"/tmp/ca.pem","comment":"unknown members are skipped"})");
  ASSERT_TRUE(s.has_value()) << core::error_text(s.error());
  EXPECT_EQ(s->service_base, "https://cdn.localhost:4443/");
  // The file names no feed, so the feed follows the new base. The final slash is cut for it, while
  // service_base itself stays as written.
  EXPECT_EQ(s->update_feed, "https://cdn.localhost:4443/v1/launcher/latest.json");
  EXPECT_EQ(s->host_allowlist, "localhost");
  EXPECT_EQ(s->manifest_keys, "k:v");
  EXPECT_EQ(s->update_public_key, "pk");
  EXPECT_EQ(s->file_host, "https://files.localhost:4443");
  EXPECT_EQ(s->extra_ca_file, "/tmp/ca.pem");
  EXPECT_EQ(s->version, "0.2.1");

  // Nothing is derived the other way round: a feed alone leaves the service base as built in.
  auto feed = with_file(R"({"update_feed":"https://updates.localhost/feed.json"})");
  ASSERT_TRUE(feed.has_value());
  EXPECT_EQ(feed->update_feed, "https://updates.localhost/feed.json");
  EXPECT_EQ(feed->service_base, builtin_settings().service_base);
}

TEST_F(DevSettings, AnUnusableFileStopsTheStart) {
  // In turn: broken JSON, no object at the top, a member of the wrong type, and a member given
  // twice, which is refused instead of letting one of the two win.
  for (const char* text : {"{", "[]", R"({"service_base":1})", R"({"ca_file":"a","ca_file":"b"})"}) {
    auto s = with_file(text);
    ASSERT_FALSE(s.has_value()) << text;
    EXPECT_EQ(s.error().code, "internal");
    EXPECT_TRUE(s.error().details.starts_with("developer settings " + (dir / "dev.json").string() + ": ")) << s.error().details;
  }
  // A named file that does not exist is an error too; the built-in settings do not step in for it.
  auto missing = launcher_settings([this](std::string_view) -> std::optional<std::string> { return (dir / "none.json").string(); });
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().details.starts_with("developer settings ")) << missing.error().details;
  // An empty variable means no file.
  auto empty = launcher_settings([](std::string_view) -> std::optional<std::string> { return ""; });
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->service_base, builtin_settings().service_base);
}

TEST(DevSettingsDoor, IsShutWithoutTheBuildOption) {
  if (has_dev_settings_door()) GTEST_SKIP() << "this build has the developer settings door";
  // Where the door exists, a path to no file is an error. A value here therefore shows that the
  // variable was not followed.
  auto s = launcher_settings([](std::string_view) -> std::optional<std::string> { return "/nonexistent/dev.json"; });
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->service_base, builtin_settings().service_base);
  EXPECT_TRUE(s->extra_ca_file.empty());
}

}  // namespace
}  // namespace tamberol::launcher
