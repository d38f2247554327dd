// The launcher program itself asked for its version or its usage: with no display and every folder it
// could use (home, XDG folders, data root) in an empty temporary folder, it answers on standard output,
// ends with 0 and leaves the folder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/config/version.h"
#include "app/settings/settings.h"
#include "core/platform/process.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::launcher {
namespace {

namespace fs = std::filesystem;
namespace platform = core::platform;
using testing::read_text;
using testing::TempDir;

struct Finished {
  std::optional<int> code;
  std::string out;
  std::string err;
};

// Only the variables that say nothing of a place or a desktop are passed on (the sanitizers' settings, PATH).
platform::Environment sandboxed_environment(const fs::path& sandbox) {
  platform::Environment env;
  for (const auto& [name, value] : platform::current_environment()) {
    if (name == "PATH" || name.ends_with("SAN_OPTIONS")) env.emplace_back(name, value);
  }
  for (const auto& [name, folder] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"},
                                     {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
                                     {"XDG_RUNTIME_DIR", "run"}, {"TAMBEROL_ROOT", "root"}}) {
    env.emplace_back(name, (sandbox / folder).string());
  }
  return env;
}

Finished run_launcher(const fs::path& sandbox, const std::vector<std::string>& args) {
  TempDir io;
  auto out = platform::File::open(io / "out", platform::OpenOptions::write_truncate());
  auto err = platform::File::open(io / "err", platform::OpenOptions::write_truncate());
  EXPECT_TRUE(out && err);
  if (!out || !err) return {};
  platform::SpawnRequest request;
  request.program = TAMBEROL_LAUNCHER_FILE;
  request.args = args;
  request.environment = sandboxed_environment(sandbox);
  request.stdout_file = &*out;
  request.stderr_file = &*err;
  auto child = platform::spawn_process(request);
  EXPECT_TRUE(child);
  if (!child) return {};
  // A launcher that went on to start its window would wait for ever on a display.
  if (auto ended = platform::wait_for_process_end(child->pid(), std::chrono::seconds(60)); !ended || !*ended) {
    (void)platform::signal_session(*child, true);
  }
  auto exit = child->wait();
  return {exit ? exit->exit_code : std::nullopt, read_text(io / "out"), read_text(io / "err")};
}

std::vector<std::string> everything_in(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    found.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(ProgramSwitches, VersionAndHelpAnswerWithoutADisplayAndMakeNothing) {
  const std::string version = std::string(config::launcher_version()) + "\n";
  const struct {
    std::vector<std::string> args;
    bool usage;  // else the version
  } cases[] = {
      {{"--version"}, false},
      {{"--automation", "--version"}, false},
      {{"--help"}, true},
      {{"-h"}, true},
      {{"--version", "--help"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir sandbox;
    fs::create_directories(sandbox / "home");
    const Finished run = run_launcher(sandbox.path(), c.args);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    if (c.usage) {
      EXPECT_TRUE(run.out.starts_with("Usage:\n")) << run.out;
      for (const char* line : {"\n  tamberol  ", "\n  tamberol --version  ", "\n  tamberol --help  "}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line;
      }
      // The WebDriver switch is named only where the build has it.
      EXPECT_EQ(run.out.find("--automation") != std::string::npos, has_dev_settings_door());
    } else {
      EXPECT_EQ(run.out, version);
    }
    EXPECT_EQ(everything_in(sandbox.path()), std::vector<std::string>{"home"});
  }
}

// A switch the launcher does not know is named, with the usage, before anything starts.
TEST(ProgramSwitches, AnUnknownSwitchIsAUsageErrorThatMakesNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v"}, {"--bogus", "--version"}, {"extra"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    TempDir sandbox;
    fs::create_directories(sandbox / "home");
    const Finished run = run_launcher(sandbox.path(), args);
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("tamberol: unknown switch " + args.front() + "\nUsage:\n")) << run.err;
    EXPECT_EQ(everything_in(sandbox.path()), std::vector<std::string>{"home"});
  }
}

// Without a display the launcher says so in its own words, and that it could not start.
TEST(ProgramSwitches, WithoutADisplayTheLauncherSaysItCouldNotStart) {
  TempDir sandbox;
  fs::create_directories(sandbox / "home");
  const Finished run = run_launcher(sandbox.path(), {});
  EXPECT_EQ(run.code, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("Tamberol failed to start: cannot open the display (DISPLAY is not set)\n"), std::string::npos)
      << run.err;
  EXPECT_NE(read_text(sandbox / "root/logs/launcher.log").find("Tamberol failed to start: cannot open the display"),
            std::string::npos);
}

// A data folder whose mark is a FIFO, a link or a folder (no launcher could lock it) still gets a launcher:
// it goes on without the lock, says so in its log, and fails here only for want of a display.
TEST(ProgramSwitches, AMarkThatIsNoPlainFileDoesNotKeepTheLauncherFromStarting) {
  for (const char* kind : {"a FIFO", "a link", "a folder"}) {
    SCOPED_TRACE(kind);
    TempDir sandbox;
    fs::create_directories(sandbox / "home");
    fs::create_directories(sandbox / "root");
    const fs::path mark = sandbox / "root/.tamberol-data.lock";
    if (std::string(kind) == "a FIFO") {
      ASSERT_EQ(std::system(("mkfifo '" + mark.string() + "'").c_str()), 0);
    } else if (std::string(kind) == "a link") {
      fs::create_symlink(sandbox / "elsewhere", mark);
    } else {
      fs::create_directories(mark / "inside");
    }
    const Finished run = run_launcher(sandbox.path(), {});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Tamberol failed to start: cannot open the display"), std::string::npos) << run.err;
    EXPECT_NE(read_text(sandbox / "root/logs/launcher.log").find("starting without the data folder's lock"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(sandbox / "elsewhere"));
  }
}

}  // namespace
}  // namespace tamberol::launcher
