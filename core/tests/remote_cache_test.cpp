/*
 * Exercises the on-disk copy of a channel's configuration with no service behind it. Files are
 * written by hand and read back through config_from_cache, and write_cached_config is held to its
 * exact bytes. The fixture's RemoteContext carries only a cache directory and a URL policy, which
 * is enough for reading and for refusing a bad channel name. The last test builds a whole engine
 * and checks what remote_context takes over from it.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine/engine.h"
#include "core/remote/cached_config.h"
#include "core/remote/fetch_config.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::TempDir;

class ConfigCacheFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.cache_dir = dir.path();
    ctx.url_policy = trust::UrlPolicy{{"tamberol.test"}, false};
  }
  // The host lies under tamberol.test, which the fixture's policy lists, so the body itself passes
  // and a refusal comes from the file around it.
  std::string body(const std::string& channel = "live") const {
    return ordered_json{{"schema", 1}, {"channel", channel}, {"files_base_url", "https://cdn.tamberol.test"}}.dump();
  }
  TempDir dir;
  RemoteContext ctx;
};

TEST_F(ConfigCacheFiles, ReadingRules) {
  // Dumping a string value quotes and escapes it, so b is a JSON string literal that the cases can
  // paste straight after "body":.
  const std::string b = ordered_json(body()).dump();
  struct Case {
    std::string name;
    std::string file;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"all members", R"({"etag":"\"e\"","fetched_at":5,"body":)" + b + "}", true},
      {"no etag", R"({"fetched_at":5,"body":)" + b + "}", true},
      {"null etag and an extra member", R"({"etag":null,"fetched_at":5,"body":)" + b + R"(,"x":[1]})", true},
      {"fractional fetched_at", R"({"etag":null,"fetched_at":1.5,"body":)" + b + "}", false},
      {"no body", R"({"etag":null,"fetched_at":5})", false},
      {"body twice", R"({"fetched_at":5,"body":)" + b + R"(,"body":)" + b + "}", false},
      {"not JSON", "{", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh directory for each case keeps the count of corrupt files below to that case alone.
    TempDir d;
    RemoteContext local = ctx;
    local.cache_dir = d.path();
    testing::write_text(cached_config_path(d.path(), "live"), c.file);
    auto loaded = config_from_cache(local, "live");
    EXPECT_EQ(loaded.has_value(), c.usable);
    if (c.usable) {
      EXPECT_EQ(loaded->fetched_at, 5);
      EXPECT_EQ(loaded->source, SyncSource::cache);
      EXPECT_FALSE(loaded->error);
    } else {
      // Set aside as corrupt, so it counts as absent from now on.
      EXPECT_FALSE(fs::exists(cached_config_path(d.path(), "live")));
      size_t corrupt = 0;
      for (const auto& e : fs::directory_iterator(d.path())) {
        corrupt += e.path().filename().string().starts_with("config-live.corrupt-");
      }
      EXPECT_EQ(corrupt, 1u);
    }
  }
}

TEST_F(ConfigCacheFiles, WrittenFormAndChannelNames) {
  const auto path = cached_config_path(dir.path(), "beta-2");
  EXPECT_EQ(path, dir.path() / "config-beta-2.json");
  // The body is itself JSON text: its plain quotes gain one backslash, its \" becomes \\\", and
  // the two UTF-8 bytes of é pass through unescaped. A missing etag is written as null, not left
  // out.
  ASSERT_TRUE(write_cached_config(path, CachedConfig{std::nullopt, 42, "{\"a\":\"\xc3\xa9\\\"\"}"}).has_value());
  EXPECT_EQ(testing::read_text(path), "{\n  \"etag\": null,\n  \"fetched_at\": 42,\n  \"body\": \"{\\\"a\\\":\\\"\xc3\xa9\\\\\\\"\\\"}\"\n}");

  // The name becomes part of a file name, so "../x" must be turned away before a path is built
  // from it. 33 characters are one too many; 32 pass below.
  for (const std::string& bad : std::vector<std::string>{"Live", "-live", std::string(33, 'a'), "", "li ve", "../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(config_from_cache(ctx, bad));
    auto result = fetch_remote_config(ctx, bad);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (Error{ErrorKind::invalid_data, "invalid_channel", bad + " is not a valid channel.", "", false}));
  }
  testing::write_text(cached_config_path(dir.path(), std::string(32, 'a')),
                      ordered_json{{"fetched_at", 1}, {"body", body(std::string(32, 'a'))}}.dump());
  EXPECT_TRUE(config_from_cache(ctx, std::string(32, 'a')));
}

TEST(RemoteContextOfEngine, TakesTheEnginesParts) {
  TempDir dir;
  EngineSetup setup;
  setup.dirs = DataDirs::from_root(dir.path());
  setup.state_path = setup.dirs.state_file();
  setup.state.install_id = "5c3e8f0e-8f7a-4d3b-9a51-0c1f0e2d3b4a";
  setup.trusted_keys.push_back(trust::TrustedKey{});
  setup.cdn_base = "https://api.tamberol.test";
  setup.url_policy = trust::UrlPolicy{{"tamberol.test"}, false};
  setup.blocking_pool = std::make_shared<runtime::BlockingPool>(1, 4);
  auto engine = make_engine(std::move(setup));
  ASSERT_TRUE(engine.has_value()) << error_text(engine.error());
  const RemoteContext ctx = remote_context(*engine);
  engine->reset();  // the context keeps what it needs
  EXPECT_EQ(ctx.cache_dir, dir.path() / "cache");
  EXPECT_EQ(ctx.cdn_base, "https://api.tamberol.test");
  EXPECT_EQ(ctx.url_policy.allowlist, std::vector<std::string>{"tamberol.test"});
  // install_id is a callable, so it must still answer after the test has let go of its engine.
  EXPECT_EQ(ctx.install_id(), "5c3e8f0e-8f7a-4d3b-9a51-0c1f0e2d3b4a");
}

}  // namespace
}  // namespace tamberol::core
