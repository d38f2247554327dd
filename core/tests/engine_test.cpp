/*
 * Checks how an engine is built from its setup and how a job's context is then drawn from that
 * engine. The address table feeds make_engine with accepted and refused CDN addresses and compares
 * the start of the error details, and a setup without keys must be refused too. The last test
 * builds a context from an engine and a remote config and checks which of the two supplies each
 * value.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/engine/engine.h"
#include "core/tests/support/temp_dir.h"

using namespace tamberol::core;
using tamberol::testing::TempDir;

namespace {

// Builds a setup that passes the key check, so a test can vary the address alone or clear the keys
// afterwards. The folder must outlive the engine, because the paths point into it.
EngineSetup setup_for(const TempDir& dir, std::string cdn_base, bool allow_insecure = false) {
  EngineSetup s;
  s.dirs = DataDirs::from_root(dir.path());
  s.state_path = s.dirs.state_file();
  s.platform_key = "linux-x86_64";
  s.trusted_keys.push_back(trust::TrustedKey{});
  s.cdn_base = std::move(cdn_base);
  s.allow_insecure = allow_insecure;
  s.blocking_pool = std::make_shared<runtime::BlockingPool>(1, 4);
  return s;
}

TEST(Engine, ChecksTheServiceAddressAndTheKeys) {
  TempDir dir;
  struct Case {
    std::string cdn_base;
    bool insecure;
    std::string details;  // empty: accepted
  };
  const Case cases[] = {
      {"https://cdn.tamberol.localhost", false, ""},
      {"  https://cdn.tamberol.localhost/ ", false, ""},
      {"http://cdn.tamberol.localhost", true, ""},
      {"http://cdn.tamberol.localhost", false, "CDN URL http://cdn.tamberol.localhost must be https"},
      {"ftp://cdn.tamberol.localhost", true, "CDN URL ftp://cdn.tamberol.localhost must be https"},
      {"cdn.tamberol.localhost", false, "CDN URL cdn.tamberol.localhost: relative URL without a base"},
      {"https://exa mple.com", false, "CDN URL https://exa mple.com: "},
  };
  for (const auto& c : cases) {
    auto engine = make_engine(setup_for(dir, c.cdn_base, c.insecure));
    if (c.details.empty()) {
      ASSERT_TRUE(engine) << c.cdn_base << ": " << error_text(engine.error());
      // The accepted hosts end in "localhost", so a last character of 't' proves that both the
      // slash and the blanks after it are gone.
      EXPECT_EQ((*engine)->cdn_base.back(), 't') << "trimmed of blanks and the trailing slash";
      EXPECT_EQ((*engine)->max_attempts, 6u);
      continue;
    }
    ASSERT_FALSE(engine) << c.cdn_base;
    EXPECT_EQ(engine.error().kind, ErrorKind::internal);
    // Searching with rfind from position 0 tests for a prefix. The address with a blank in its
    // host needs this, since its expected text stops at the colon and leaves the parser's own
    // reason open.
    EXPECT_EQ(engine.error().details.rfind(c.details, 0), 0u) << engine.error().details;
  }

  auto keyless = setup_for(dir, "https://cdn.tamberol.localhost");
  keyless.trusted_keys.clear();
  auto engine = make_engine(std::move(keyless));
  ASSERT_FALSE(engine);
  EXPECT_EQ(engine.error().details, "no trusted manifest keys");
}

TEST(Engine, InstallContextCopiesWhatTheJobNeeds) {
  TempDir dir;
  auto engine = make_engine(setup_for(dir, "https://cdn.tamberol.localhost"));
  ASSERT_TRUE(engine);
  RemoteConfig config;
  config.files_base_url = "https://files.tamberol.localhost/live";
  // Concurrency comes from the remote config, while the six attempts, the pool and the staging
  // folder come from the engine.
  config.download_concurrency = 12;
  auto progress = std::make_shared<TaskProgress>();
  runtime::CancelToken job;
  const InstallContext ctx = make_install_context(**engine, config, progress, job);
  EXPECT_EQ(ctx.dirs.staging, (*engine)->dirs.staging);
  EXPECT_EQ(ctx.files_base_url, config.files_base_url);
  EXPECT_EQ(ctx.progress, progress);
  EXPECT_EQ(ctx.concurrency, 12u);
  EXPECT_EQ(ctx.max_attempts, 6u);
  EXPECT_EQ(ctx.pool, (*engine)->blocking_pool);
  job.cancel();  // the context holds the job's own token, not a child
  EXPECT_TRUE(ctx.cancel.is_cancelled());
}

}  // namespace
