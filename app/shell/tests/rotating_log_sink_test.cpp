#include "app/shell/logfile/rotating_log_sink.h"

#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/logger.h>

#include "core/tests/support/release_server.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::launcher::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::names_in;
using testing::read_text;

struct Fixture {
  testing::TempDir tmp;
  std::chrono::system_clock::time_point now = std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} + 12h;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<RotatingLogSink> sink;

  explicit Fixture(uint64_t max_bytes) {
    RotatingLogSink::Options o;
    o.folder = tmp.path() / "logs";
    o.max_bytes = max_bytes;
    o.now = [this] { return now; };
    auto opened = RotatingLogSink::open(std::move(o));
    EXPECT_TRUE(opened.has_value());
    sink = *opened;
    sink->set_pattern("%v");
    logger = std::make_shared<spdlog::logger>("t", sink);
  }
  fs::path logs() const { return tmp.path() / "logs"; }
};

// This process's descriptors of files in a folder, each with whether it is closed on exec.
std::vector<std::pair<fs::path, bool>> descriptors_in(const fs::path& folder) {
  std::vector<std::pair<fs::path, bool>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    const fs::path target = fs::read_symlink(entry.path(), ec);
    if (ec || target.parent_path() != folder) continue;
    const int flags = ::fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    found.emplace_back(target, flags >= 0 && (flags & FD_CLOEXEC) != 0);
  }
  return found;
}

TEST(RotatingLogSink, KeepsTheCurrentFileAndFiveRotatedOnesDroppingTheOldest) {
  Fixture f(100);
  // Each line is 50 bytes with its line break: two fit, the third rotates.
  const std::string line(49, 'x');
  for (int i = 0; i < 16; ++i) {
    f.logger->info("{}{:02}", line.substr(2), i);
    f.logger->flush();
    f.now += 1s;
  }
  auto names = names_in(f.logs());  // "launcher.log" sorts before "launcher_…"
  ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
  EXPECT_EQ(names.front(), "launcher.log");
  names.erase(names.begin());
  // Lines 0..15 in pairs: rotations happened before lines 2, 4, ..., 14; the five newest rotated files are
  // the ones made before lines 6..14 (the times are local, so only the order is checked).
  EXPECT_EQ(read_text(f.logs() / "launcher.log"), line.substr(2) + "14\n" + line.substr(2) + "15\n");
  EXPECT_EQ(read_text(f.logs() / names[0]), line.substr(2) + "04\n" + line.substr(2) + "05\n");
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(names[i].starts_with("launcher_")) << names[i];
    EXPECT_TRUE(names[i].ends_with(".log")) << names[i];
  }
}

TEST(RotatingLogSink, ARotationInTheSameSecondKeepsTheEarlierFileAsBak) {
  Fixture f(10);
  f.logger->info("first line");
  f.logger->info("second line");  // rotates: "first line" moves aside
  f.logger->info("third line");   // rotates again within the same second
  f.logger->flush();
  auto names = names_in(f.logs());
  ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "launcher.log");
  EXPECT_EQ(names[2], names[1] + ".bak");
  EXPECT_EQ(read_text(f.logs() / names[2]), "first line\n");
  EXPECT_EQ(read_text(f.logs() / names[1]), "second line\n");
  EXPECT_EQ(read_text(f.logs() / "launcher.log"), "third line\n");
}

// A program the launcher starts (the web view's processes among them) must not inherit the log.
TEST(RotatingLogSink, TheLogFileIsClosedOnExecBeforeAndAfterARotation) {
  Fixture f(10);
  const fs::path logs = fs::canonical(f.logs());
  f.logger->info("first line");
  f.logger->flush();
  EXPECT_EQ(descriptors_in(logs), (std::vector<std::pair<fs::path, bool>>{{logs / "launcher.log", true}}));
  f.logger->info("second line");  // rotates: the new current file is opened afresh
  f.logger->flush();
  EXPECT_EQ(descriptors_in(logs), (std::vector<std::pair<fs::path, bool>>{{logs / "launcher.log", true}}));
}

TEST(RotatingLogSink, AppendsToTheFileOfAnEarlierRun) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "logs");
  testing::write_text(tmp.path() / "logs" / "launcher.log", "earlier run\n");
  RotatingLogSink::Options o;
  o.folder = tmp.path() / "logs";
  auto sink = RotatingLogSink::open(std::move(o));
  ASSERT_TRUE(sink.has_value());
  (*sink)->set_pattern("%v");
  spdlog::logger logger("t", *sink);
  logger.info("this run");
  logger.flush();
  EXPECT_EQ(read_text(tmp.path() / "logs" / "launcher.log"), "earlier run\nthis run\n");
}

}  // namespace
}  // namespace tamberol::launcher::shell
