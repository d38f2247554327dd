// The installer's records as the launcher reads them at start and at each check: whatever is at their
// place, the read ends at once.
#include "app/updater/rolled_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include <sys/stat.h>

#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tamberol::testing::LogCapture;
using tamberol::testing::TempDir;
using tamberol::testing::write_text;

// What may be found where a record belongs: each would hold up a plain read, for ever or for long.
struct Unreadable {
  const char* name;
  std::function<void(const fs::path&)> make;
};
const Unreadable kUnreadable[] = {
    {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }},
    {"a link to /dev/zero", [](const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
    {"a file of 100 MB", [](const fs::path& at) {
       write_text(at, "0.3.0\n");
       fs::resize_file(at, 100u << 20);
     }},
};

template <typename T>
T within_seconds(std::function<T()> read) {
  auto reading = std::async(std::launch::async, std::move(read));
  EXPECT_EQ(reading.wait_for(20s), std::future_status::ready) << "the read is held up";
  return reading.get();
}

TEST(RolledBackRecords, ARecordThatIsNoSmallRegularFileIsLoggedAndCountsAsNone) {
  for (const Unreadable& u : kUnreadable) {
    SCOPED_TRACE(u.name);
    TempDir installation;
    LogCapture log;
    u.make(installation / "refused-versions");
    u.make(installation / "update-failed");

    EXPECT_TRUE(within_seconds<std::vector<core::SemVer>>([&] { return refused_versions(installation.path()); }).empty());
    EXPECT_EQ(within_seconds<std::optional<std::string>>([&] { return take_failed_update_notice(installation.path()); }),
              std::nullopt);
    // Taken all the same: it is not met again at the next start (a link goes, not what it names).
    EXPECT_FALSE(fs::exists(fs::symlink_status(installation / "update-failed")));
    EXPECT_TRUE(fs::exists("/dev/zero"));
    const auto lines = log.lines_of("tamberol_launcher::updater");
    for (const char* record : {"refused-versions", "update-failed"}) {
      const std::string said = "WARN could not read " + (installation / record).string();
      EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& line) { return line.starts_with(said); })) << said;
    }
  }
}

TEST(RolledBackRecords, OnlyAProgramInAVersionFolderOfTheInstallationIsTheInstalledLauncher) {
  TempDir tmp;
  const fs::path installation = tmp / "data/tamberol-launcher";
  fs::create_directories(installation / "versions/0.2.1");
  fs::create_directories(tmp / "elsewhere");
  // The data home reached through a link: the paths are compared resolved.
  fs::create_symlink(tmp / "data", tmp / "data-link");
  struct Case {
    fs::path program;
    bool installed;
  };
  const Case cases[] = {
      {installation / "versions/0.2.1/tamberol", true},
      {tmp / "data-link/tamberol-launcher/versions/0.2.1/tamberol", true},
      {installation / "versions/0.2.1/../../tamberol", false},
      {installation / "versions/tamberol", false},
      {installation / "tamberol", false},
      {tmp / "elsewhere/build/dev/app/tamberol", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installed_from(installation, c.program), c.installed) << c.program;
    EXPECT_EQ(installed_from(tmp / "data-link/tamberol-launcher", c.program), c.installed) << c.program;
  }
}

}  // namespace
}  // namespace tamberol::launcher
