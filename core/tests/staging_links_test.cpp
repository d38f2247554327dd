#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/install/install_job.h"
#include "core/install/repair.h"
#include "core/platform/real_dirs.h"
#include "core/tests/support/release_fixture.h"
#include "core/tests/support/release_server.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::expect_files;
using testing::FixtureFile;
using testing::names_in;
using testing::read_text;
using testing::write_text;

constexpr uint64_t kChunk = 1024;

std::vector<FixtureFile> game(uint32_t variant) {
  std::vector<FixtureFile> files{{"bin/game", "#!/bin/sh\necho game\n", true}};
  for (uint32_t i = 0; i < 4; ++i) {
    files.push_back({fmt::format("data/{}/part{}.pak", i % 2, i), testing::pattern(3 * kChunk, i + 10 * variant)});
  }
  return files;
}

// Every entry under a folder (links not followed) with a file's content or a link's target.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), dir).string();
    if (it->is_symlink()) {
      entries[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      entries[name] = read_text(it->path());
    } else {
      entries[name] = "/";
    }
  }
  return entries;
}

// No link anywhere in a build: every folder and file is the build's own.
void expect_no_links(const fs::path& dir) {
  EXPECT_TRUE(platform::is_real_dir(dir)) << dir;
  for (const auto& [name, what] : snapshot(dir)) EXPECT_FALSE(what.starts_with("-> ")) << name;
}

class StagingLinks : public testing::ReleaseFixture {
 protected:
  fs::path outside = tmp / "outside";

  void SetUp() override {
    // What a link would lead the launcher into: a folder with a file of its own and records of a build.
    write_text(outside / "keep.txt", "not the launcher's");
    write_text(outside / "staging.json", "{}");
    fs::create_directories(outside / "data");
  }

  // A link to the outside folder at `place` inside the staging folder of a build ("" for the folder itself).
  void plant(const std::string& build, const std::string& place) {
    const fs::path folder = dirs.staging / build;
    fs::remove_all(folder);
    if (place.empty()) {
      fs::create_directories(dirs.staging);
      fs::create_directory_symlink(outside, folder);
      return;
    }
    fs::create_directories(folder);
    fs::create_directory_symlink(outside, folder / place);
  }
};

TEST_F(StagingLinks, UpdateAndRepairNeverWriteThroughALinkInTheStagingArea) {
  auto first = server.publish("1.0.0", 1, game(0), kChunk);
  const auto files = game(1);
  auto second = server.publish("1.1.0", 2, files, kChunk);

  for (const std::string place : {"", "data", ".tamberol"}) {
    SCOPED_TRACE("link at '" + place + "'");
    fs::remove_all(root);
    ASSERT_TRUE(install_or_update(engine(), "live", first, std::make_shared<TaskProgress>(), {}));
    const auto before = snapshot(outside);
    const fs::path build = dirs.builds / "1.1.0_2";

    plant("1.1.0_2", place);
    auto updated = install_or_update(engine(), "live", second, std::make_shared<TaskProgress>(), {});
    ASSERT_TRUE(updated) << error_text(updated.error());
    EXPECT_EQ(updated->dir, "1.1.0_2");
    EXPECT_EQ(snapshot(outside), before);
    expect_no_links(build);
    expect_files(build, files);

    // A repair stages under the same name: a link planted there again must not take its files either.
    plant("1.1.0_2", place);
    fs::remove(build / "data/1/part3.pak");
    auto repaired = repair_build(engine(), "live", second, std::make_shared<TaskProgress>(), {});
    ASSERT_TRUE(repaired) << error_text(repaired.error());
    EXPECT_TRUE(repaired->repaired);
    EXPECT_EQ(repaired->record.dir, "1.1.0_2");
    EXPECT_EQ(snapshot(outside), before);
    expect_no_links(build);
    expect_files(build, files);

    auto verified = repair_build(engine(), "live", second, std::make_shared<TaskProgress>(), {});
    ASSERT_TRUE(verified) << error_text(verified.error());
    EXPECT_FALSE(verified->repaired);
    EXPECT_TRUE(names_in(dirs.staging).empty());
  }
}

TEST(RealDirs, MakesFoldersAndReplacesLinksButNothingElse) {
  testing::TempDir tmp;
  const fs::path base = tmp / "base";
  const fs::path target = tmp / "target";
  write_text(target / "inside.txt", "kept");
  fs::create_directories(base / "a");
  fs::create_directory_symlink(target, base / "a" / "b");
  fs::create_symlink(tmp / "missing", base / "dangling");

  ASSERT_TRUE(platform::make_real_dirs(base, "a/b/c"));
  ASSERT_TRUE(platform::make_real_dirs(base, "dangling/d/"));
  for (const char* dir : {"a", "a/b", "a/b/c", "dangling", "dangling/d"}) {
    EXPECT_TRUE(platform::is_real_dir(base / dir)) << dir;
  }
  EXPECT_EQ(snapshot(target), (std::map<std::string, std::string>{{"inside.txt", "kept"}}));
  EXPECT_FALSE(fs::exists(tmp / "missing"));

  // A file of another kind is not ours to remove, and a path must stay below the base.
  write_text(base / "a" / "file", "x");
  struct Case {
    const char* relative;
    platform::OsErrorKind kind;
  };
  const Case refused[] = {
      {"a/file/e", platform::OsErrorKind::not_a_directory},
      {"a/../../escape", platform::OsErrorKind::invalid_input},
      {"./a", platform::OsErrorKind::invalid_input},
      {"/abs", platform::OsErrorKind::invalid_input},
  };
  for (const Case& c : refused) {
    auto made = platform::make_real_dirs(base, c.relative);
    ASSERT_FALSE(made) << c.relative;
    EXPECT_EQ(made.error().kind, c.kind) << c.relative;
  }
  EXPECT_EQ(read_text(base / "a" / "file"), "x");
  EXPECT_FALSE(fs::exists(tmp / "escape"));
  EXPECT_FALSE(platform::is_real_dir(base / "a" / "file"));
}

}  // namespace
}  // namespace tamberol::core
