// The built installers run as processes, each in a private home folder with its own PATH: a person's
// install, the self-updater's passive run with a stand-in parent, rollback, interruption and uninstall.
// Stand-in launchers take the real one's place wherever a launcher is started (no window opens here).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>

#include "core/fsutil/data_folder_lock.h"
#include "core/hash/sha256.h"
#include "core/platform/lock.h"
#include "core/platform/process.h"
#include "core/state/state.h"
#include "core/tests/support/await.h"
#include "core/tests/support/scratch_volume.h"
#include "core/tests/support/temp_dir.h"
#include "installer/layout/layout.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace platform = core::platform;
using tamberol::testing::await_true;
using tamberol::testing::read_text;
using tamberol::testing::TempDir;
using tamberol::testing::write_text;

const fs::path kRealSetup = TAMBEROL_SETUP_FILE;
const fs::path kStandinOld = TAMBEROL_SETUP_STANDIN_OLD_FILE;  // a stand-in launcher as 0.2.1
const fs::path kStandinNew = TAMBEROL_SETUP_STANDIN_NEW_FILE;  // the same as 0.3.0
const fs::path kBroken = TAMBEROL_SETUP_BROKEN_FILE;           // 0.3.0 whose launcher fails at once

constexpr std::chrono::seconds kLongWait{120};

struct Finished {
  std::optional<int> code;
  std::string out;  // standard output and error
};

std::string text_or_empty(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A home folder of its own, with a PATH that holds only the tools a test puts there.
class Home {
 public:
  Home() {
    fs::create_directories(home());
    fs::create_directories(tools());
    set_env("HOME", home().string());
    set_env("PATH", tools().string());
  }

  fs::path home() const { return tmp.path() / "home"; }
  fs::path tools() const { return tmp.path() / "tools"; }
  // Beside the home folder: where a test puts what is the player's outside it.
  fs::path outside() const { return tmp.path() / "outside"; }

  platform::Environment environment() const { return {env_.begin(), env_.end()}; }
  // Sets a variable of the installers' environment (TAMBEROL_ROOT, ...), and the layout from it.
  void set_env(const std::string& name, const std::string& value) {
    env_[name] = value;
    layout = layout_from([this](const char* var) -> std::optional<std::string> {
               if (auto it = env_.find(var); it != env_.end()) return it->second;
               return std::nullopt;
             }).value();
  }

  // A stand-in for a desktop tool that notes how it was called.
  void add_tool(const std::string& name) {
    const fs::path tool = tools() / name;
    write_text(tool, "#!/bin/sh\necho \"${0##*/} $*\" >> \"" + (tmp.path() / "tool-calls.txt").string() + "\"\n");
    fs::permissions(tool, fs::perms::owner_all);
  }
  std::string tool_calls() const { return text_or_empty(tmp.path() / "tool-calls.txt"); }

  platform::ChildProcess start(const fs::path& program, const std::vector<std::string>& args) {
    auto out = platform::File::open(tmp.path() / ("out-" + std::to_string(++runs_)), platform::OpenOptions::write_truncate());
    EXPECT_TRUE(out);
    platform::SpawnRequest request;
    request.program = program;
    request.args = args;
    request.environment = environment();
    request.stdout_file = &*out;
    request.stderr_file = &*out;
    auto child = platform::spawn_process(request);
    EXPECT_TRUE(child) << program;
    return *child;
  }

  Finished run(const fs::path& program, const std::vector<std::string>& args = {}) {
    auto child = start(program, args);
    auto exit = child.wait();
    EXPECT_TRUE(exit);
    return {exit ? exit->exit_code : std::nullopt, text_or_empty(tmp.path() / ("out-" + std::to_string(runs_)))};
  }

  // Starts the installer with --passive from a shell that stays until release_parent() and notes the
  // installer's pid.
  platform::ChildProcess start_passive_from_parent(const fs::path& installer) {
    return start("/bin/sh", {"-c", R"("$0" --passive & echo $! > "$1"; while [ ! -e "$2" ]; do sleep 0.05; done)",
                             installer.string(), (tmp.path() / "installer.pid").string(), release_file().string()});
  }
  void release_parent() const { write_text(release_file(), ""); }
  uint32_t installer_pid() const { return static_cast<uint32_t>(std::stoul(read_text(tmp.path() / "installer.pid"))); }

  std::string log() const { return text_or_empty(layout.log_file()); }
  bool log_has(const std::string& text) const { return log().find(text) != std::string::npos; }

  std::optional<std::string> current() const {
    std::error_code ec;
    auto target = fs::read_symlink(layout.current(), ec);
    if (ec) return std::nullopt;
    return target.string();
  }

  // The stand-in launcher's notes of each start: exe, pid, sid, stdin, stdout, stderr.
  std::vector<std::map<std::string, std::string>> standin_runs() const {
    std::vector<std::map<std::string, std::string>> runs;
    std::istringstream lines(text_or_empty(home() / "standin-runs.txt"));
    for (std::string line; std::getline(lines, line);) {
      std::map<std::string, std::string> fields;
      std::istringstream words(line);
      for (std::string word; words >> word;) {
        const size_t eq = word.find('=');
        fields[word.substr(0, eq)] = word.substr(eq + 1);
      }
      runs.push_back(std::move(fields));
    }
    return runs;
  }

  // Ends the stand-in launchers this test's installers started.
  ~Home() {
    for (const auto& run : standin_runs()) ::kill(static_cast<pid_t>(std::stol(run.at("pid"))), SIGTERM);
  }

  Layout layout;

 private:
  fs::path release_file() const { return tmp.path() / "release-parent"; }
  TempDir tmp;
  std::map<std::string, std::string> env_;
  int runs_ = 0;
};

// Every regular file and link under a folder, with its content (a long one by its size and digest) or
// target.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      tree[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      const std::string content = read_text(it->path());
      tree[rel] = content.size() <= 200 ? content
                                        : std::to_string(content.size()) + " bytes, SHA-256 " + core::to_hex(core::sha256_of(content));
    }
  }
  return tree;
}

std::vector<std::string> needed_libraries(const fs::path& program) {
  Home scratch;
  auto dump = scratch.run(TAMBEROL_READELF, {"-d", program.string()});
  EXPECT_EQ(dump.code, 0) << dump.out;
  std::vector<std::string> needed;
  const std::regex entry(R"(\(NEEDED\)[^\[]*\[([^\]]+)\])");
  for (std::sregex_iterator it(dump.out.begin(), dump.out.end(), entry), end; it != end; ++it) needed.push_back((*it)[1]);
  return needed;
}

bool same_file_content(const fs::path& a, const fs::path& b) {
  std::ifstream x(a, std::ios::binary);
  std::ifstream y(b, std::ios::binary);
  std::vector<char> bx(1 << 20), by(1 << 20);
  while (x && y) {
    x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
    y.read(by.data(), static_cast<std::streamsize>(by.size()));
    if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
  }
  return x.eof() && y.eof();
}

TEST(InstallerProcess, APersonInstallsTheRealLauncherIntoAnEmptyHome) {
  Home h;
  h.add_tool("update-desktop-database");
  h.add_tool("gtk-update-icon-cache");
  const Finished done = h.run(kRealSetup);
  ASSERT_EQ(done.code, 0) << done.out;
  const Layout& l = h.layout;
  for (const std::string& says : {std::string("Tamberol launcher 0.2.1 setup"), l.version_dir("0.2.1").string(), l.bin_link.string(),
                                  l.desktop_file.string(), l.icon_theme.string(), l.launcher_data.string(),
                                  std::string("Installed the Tamberol launcher 0.2.1."), "  " + l.bin_link.string()}) {
    EXPECT_NE(done.out.find(says), std::string::npos) << says << " in:\n" << done.out;
  }

  EXPECT_EQ(h.current(), "versions/0.2.1");
  EXPECT_TRUE(same_file_content(l.version_dir("0.2.1") / "tamberol", TAMBEROL_PACKAGED_LAUNCHER_FILE));
  EXPECT_EQ(fs::read_symlink(l.bin_link), l.current_program());
  EXPECT_EQ(fs::canonical(l.bin_link), l.version_dir("0.2.1") / "tamberol");
  const std::string desktop = read_text(l.desktop_file);
  EXPECT_NE(desktop.find("\nExec=" + l.current_program().string() + "\n"), std::string::npos) << desktop;
  EXPECT_NE(desktop.find("\nIcon=com.tamberolvx.launcher\n"), std::string::npos) << desktop;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size) + "/apps/com.tamberolvx.launcher.png";
    EXPECT_TRUE(fs::is_regular_file(l.icon_theme / folder)) << folder;
    // The tray looks for a hicolor tree beside the program it runs from.
    EXPECT_TRUE(fs::is_regular_file(l.version_dir("0.2.1") / "icons/hicolor" / folder)) << folder;
  }
  for (const char* notice : {"licenses/debian/nlohmann-json3-dev.copyright", "licenses/debian/libarchive-dev.copyright",
                             "licenses/page/react/LICENSE", "licenses/page/react-dom/LICENSE"}) {
    EXPECT_TRUE(fs::is_regular_file(l.version_dir("0.2.1") / notice)) << notice;
  }
  EXPECT_EQ(h.tool_calls(), "update-desktop-database -q " + l.desktop_file.parent_path().string() + "\n" +
                                "gtk-update-icon-cache -q -t -f " + l.icon_theme.string() + "\n");
  EXPECT_TRUE(h.log_has("current is now 0.2.1"));
  EXPECT_FALSE(fs::exists(l.launcher_data));
  EXPECT_FALSE(fs::exists(l.incoming()));
}

TEST(InstallerProcess, InstallersNeedOnlyGlibcLibraries) {
  std::set<std::string> allowed{"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
                                "ld-linux-x86-64.so.2"};
  if (TAMBEROL_SANITIZED) allowed.insert({"libasan.so.8", "libubsan.so.1"});
  for (const fs::path& installer : {kRealSetup, kStandinOld, kBroken}) {
    const auto needed = needed_libraries(installer);
    EXPECT_FALSE(needed.empty()) << installer;
    for (const std::string& library : needed) EXPECT_TRUE(allowed.contains(library)) << installer << " needs " << library;
  }
  EXPECT_EQ(kRealSetup.filename(), "tamberol-setup-0.2.1-linux-x86_64");
}

TEST(InstallerProcess, PassiveWaitsForItsParentThenSwitchesAndStartsTheNewLauncherDetached) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  auto parent = h.start_passive_from_parent(kStandinNew);

  ASSERT_TRUE(await_true([&] { return h.log_has("waiting for the launcher (pid " + std::to_string(parent.pid()) + ")"); },
                         kLongWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(h.current(), "versions/0.2.1");
  EXPECT_FALSE(fs::exists(h.layout.version_dir("0.3.0")));
  EXPECT_TRUE(h.standin_runs().empty());

  h.release_parent();
  ASSERT_TRUE(parent.wait());
  ASSERT_TRUE(await_true([&] { return h.log_has("updated to the launcher 0.3.0"); }, kLongWait)) << h.log();
  EXPECT_TRUE(await_true([&] { return !platform::process_alive(h.installer_pid()); }, kLongWait));

  EXPECT_EQ(h.current(), "versions/0.3.0");
  EXPECT_TRUE(fs::exists(h.layout.version_dir("0.2.1") / "tamberol"));
  const auto runs = h.standin_runs();
  ASSERT_EQ(runs.size(), 1u) << h.log();
  EXPECT_EQ(runs[0].at("exe"), (h.layout.version_dir("0.3.0") / "tamberol").string());
  EXPECT_EQ(runs[0].at("sid"), runs[0].at("pid"));  // a session of its own
  for (const char* stream : {"stdin", "stdout", "stderr"}) EXPECT_EQ(runs[0].at(stream), "/dev/null") << stream;
  EXPECT_TRUE(platform::process_alive(static_cast<uint32_t>(std::stoul(runs[0].at("pid")))));
  EXPECT_TRUE(h.log_has("the launcher has ended"));
}

// Nothing is installed under a launcher that is still running; once it has ended after all, the launcher in
// force is started.
TEST(InstallerProcess, PassiveGivesUpWhenItsParentDoesNotEndAndStartsTheLauncherInForceOnceItHas) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  auto parent = h.start_passive_from_parent(kStandinNew);
  ASSERT_TRUE(await_true([&] { return h.log_has("was still running after 30 s; nothing was installed"); }, kLongWait))
      << h.log();
  EXPECT_TRUE(h.standin_runs().empty());
  h.release_parent();
  ASSERT_TRUE(parent.wait());
  ASSERT_TRUE(await_true([&] { return !h.standin_runs().empty(); }, kLongWait)) << h.log();
  EXPECT_TRUE(await_true([&] { return !platform::process_alive(h.installer_pid()); }, kLongWait));
  EXPECT_EQ(h.standin_runs()[0].at("exe"), (h.layout.version_dir("0.2.1") / "tamberol").string());
  EXPECT_EQ(h.current(), "versions/0.2.1");
  EXPECT_FALSE(fs::exists(h.layout.version_dir("0.3.0")));
}

TEST(InstallerProcess, TellsItsVersionAndRefusesAPidAboveTheLargestAsAUsageError) {
  Home h;
  EXPECT_EQ(h.run(kStandinNew, {"--version"}).out, "0.3.0\n");
  EXPECT_EQ(h.run(kRealSetup, {"--version"}).out, "0.2.1\n");
  const std::string above = std::to_string(std::stoul(read_text("/proc/sys/kernel/pid_max")) + 1);
  const Finished done = h.run("/bin/sh", {"-c", R"(TAMBEROL_LAUNCHER_PID="$1" "$0" --passive)", kStandinNew.string(), above});
  EXPECT_EQ(done.code, 2) << done.out;
  EXPECT_NE(done.out.find("is above the largest process id"), std::string::npos) << done.out;
  EXPECT_FALSE(fs::exists(h.layout.root));
}

// The launcher may end before the installer looks at its parent, which is then init or a subreaper that
// never ends: the launcher the updater names in the environment is the one waited for.
TEST(InstallerProcess, PassiveWaitsForTheLauncherNamedInItsEnvironmentNotForItsParent) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  auto gone = h.start("/bin/true", {});
  ASSERT_TRUE(gone.wait());
  const std::string named = std::to_string(gone.pid());
  // The shell waits for the installer: were its parent waited for, nothing would be installed.
  const Finished done = h.run("/bin/sh", {"-c", R"(TAMBEROL_LAUNCHER_PID="$1" "$0" --passive --expect-version 0.3.0; echo "exit $?")",
                                          kStandinNew.string(), named});
  EXPECT_EQ(done.out, "exit 0\n") << h.log();
  EXPECT_TRUE(h.log_has("for the launcher with pid " + named)) << h.log();
  EXPECT_EQ(h.current(), "versions/0.3.0");
  const auto runs = h.standin_runs();
  ASSERT_EQ(runs.size(), 1u);
  // The new launcher is given its channel, as its one descriptor above the standard streams, and not the
  // pid of the launcher that was waited for (its games would inherit it).
  EXPECT_EQ(runs[0].at("launcher_pid"), "none");
  EXPECT_EQ(runs[0].at("ready_fd"), "3");
  EXPECT_EQ(runs[0].at("fds"), "3");
}

TEST(InstallerProcess, ALauncherThatFailsAtOnceIsRolledBackAndThePreviousOneStarted) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  auto parent = h.start_passive_from_parent(kBroken);
  ASSERT_TRUE(await_true([&] { return h.log_has("waiting for the launcher"); }, kLongWait));
  h.release_parent();
  ASSERT_TRUE(parent.wait());

  ASSERT_TRUE(await_true([&] { return !h.standin_runs().empty(); }, kLongWait)) << h.log();
  EXPECT_TRUE(await_true([&] { return !platform::process_alive(h.installer_pid()); }, kLongWait));
  const std::string log = h.log();
  EXPECT_NE(log.find("the launcher 0.3.0 ended with exit code 1 before it came up"), std::string::npos) << log;
  EXPECT_NE(log.find("did not come up: going back to 0.2.1"), std::string::npos) << log;
  EXPECT_EQ(h.current(), "versions/0.2.1");
  EXPECT_FALSE(fs::exists(h.layout.version_dir("0.3.0")));
  EXPECT_EQ(read_text(h.layout.root / "refused-versions"), "0.3.0\n");
  const auto runs = h.standin_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].at("exe"), (h.layout.version_dir("0.2.1") / "tamberol").string());
  EXPECT_EQ(runs[0].at("sid"), runs[0].at("pid"));
}

// A passive update for a launcher that has ended before the installer looks, bounded in time: the exit code
// is the installer's, or 124 when it was still running after 90 s.
Finished passive_update_after_an_ended_launcher(Home& h, const fs::path& installer) {
  auto gone = h.start("/bin/true", {});
  EXPECT_TRUE(gone.wait());
  return h.run("/usr/bin/timeout", {"90", "/bin/sh", "-c", R"(TAMBEROL_LAUNCHER_PID="$1" exec "$0" --passive)",
                                    installer.string(), std::to_string(gone.pid())});
}

// Whatever is at the place of the installer's records, an update neither hangs nor fails for it: a record
// that cannot be read counts as none and is written anew.
TEST(InstallerProcess, RecordsThatAreNoSmallRegularFilesDoNotHoldUpTheUpdate) {
  struct Kind {
    const char* name;
    std::function<void(Home&, const fs::path&)> make;
  };
  const Kind kinds[] = {
      {"a FIFO", [](Home& h, const fs::path& at) { ASSERT_EQ(h.run("/usr/bin/mkfifo", {at.string()}).code, 0); }},
      {"a link to /dev/zero", [](Home&, const fs::path& at) { fs::create_symlink("/dev/zero", at); }},
      {"a file of 100 MB", [](Home&, const fs::path& at) {
         write_text(at, "");
         fs::resize_file(at, 100u << 20);
       }},
  };
  for (const std::string record : {"refused-versions", "update-failed"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(record + " is " + kind.name);
      Home h;
      ASSERT_EQ(h.run(kStandinOld).code, 0);
      kind.make(h, h.layout.root / record);
      // An update that cannot start: the rollback reads and writes both records.
      const Finished done = passive_update_after_an_ended_launcher(h, kBroken);
      EXPECT_EQ(done.code, 1) << done.out << h.log();
      EXPECT_TRUE(h.log_has("the update to 0.3.0 failed; the launcher 0.2.1 is in force")) << h.log();
      EXPECT_EQ(h.current(), "versions/0.2.1");
      EXPECT_EQ(read_text(h.layout.root / "refused-versions"), "0.3.0\n");
      EXPECT_EQ(read_text(h.layout.root / "update-failed"), "0.3.0\n");
      if (record == "refused-versions") {
        EXPECT_TRUE(h.log_has("could not read " + (h.layout.root / record).string())) << h.log();
      }
      EXPECT_TRUE(fs::exists("/dev/zero"));
    }
  }
}

// A launcher the player starts while an update runs is the session's one launcher: the new launcher the
// installer starts hands over to it (or, knowing no word for that, ends at once). Nothing is refused then:
// the update is taken when the running launcher is the new version, and otherwise left to be offered again
// with the version before it in force. Nothing more is started: the player has a launcher.
TEST(InstallerProcess, ANewLauncherThatHandsOverToARunningOneIsNoFailure) {
  struct Case {
    const char* name;
    const char* new_way;  // how 0.3.0 answers the installer
    const char* players;  // the version whose launcher the player runs, "" for one from elsewhere
    int code;
    const char* in_force;
    const char* logged;
  };
  const Case cases[] = {
      {"the player's 0.2.1 runs", "handover", "0.2.1", 4, "0.2.1",
       "the launcher 0.2.1 runs (started while the update ran) and stays in charge: the update to 0.3.0 is left to be "
       "offered again; it is not refused"},
      {"the player's 0.2.1 runs and 0.3.0 knows no word for it", "exit0", "0.2.1", 4, "0.2.1",
       "the launcher 0.2.1 runs (started while the update ran) and stays in charge"},
      {"a launcher from elsewhere runs", "handover", "", 4, "0.2.1",
       "a launcher from outside this installation runs (started while the update ran) and stays in charge"},
      {"the player starts 0.3.0 from the menu once it is in force", "handover", "0.3.0", 0, "0.3.0",
       "the launcher 0.3.0 runs already (started while the update ran): the update is taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    ASSERT_EQ(h.run(kStandinOld).code, 0);
    write_text(h.home() / "standin-ways.txt", std::string("0.3.0 ") + c.new_way + "\n");
    const std::string players = c.players;
    if (players == "0.2.1") {
      h.start(h.layout.bin_link, {});
      ASSERT_TRUE(await_true([&] { return h.standin_runs().size() == 1; }, kLongWait));
    } else if (players == "0.3.0") {
      // The desktop's menu refresh runs once 0.3.0 is in force, before the installer starts it: the player's
      // start from the menu comes in there.
      const fs::path tool = h.tools() / "update-desktop-database";
      write_text(tool, "#!/bin/sh\n\"$HOME/.local/bin/tamberol\" &\n"
                       "until /bin/grep -q 'versions/0.3.0/tamberol pid=' \"$HOME/standin-runs.txt\"; do /bin/sleep 0.05; done\n");
      fs::permissions(tool, fs::perms::owner_all);
    }

    const Finished done = passive_update_after_an_ended_launcher(h, kStandinNew);
    EXPECT_EQ(done.code, c.code) << done.out << h.log();
    EXPECT_TRUE(h.log_has(c.logged)) << h.log();
    EXPECT_EQ(h.current(), std::string("versions/") + c.in_force);
    EXPECT_FALSE(fs::exists(h.layout.root / "refused-versions"));
    EXPECT_FALSE(fs::exists(h.layout.root / "update-failed"));
    EXPECT_TRUE(fs::exists(h.layout.version_dir("0.2.1") / "tamberol"));
    EXPECT_EQ(fs::exists(h.layout.version_dir("0.3.0")), std::string_view(c.in_force) == "0.3.0");
    // The player's launcher and the one the installer started, no other.
    const auto runs = h.standin_runs();
    ASSERT_EQ(runs.size(), players.empty() ? 1u : 2u) << h.log();
    if (!players.empty()) {
      const auto& player = runs[0];
      EXPECT_EQ(player.at("exe"), (h.layout.version_dir(players) / "tamberol").string());
      EXPECT_TRUE(platform::process_alive(static_cast<uint32_t>(std::stoul(player.at("pid")))));
    }
  }
}

// strace stops the installer with SIGKILL at the nth flush or at the rename of the unpacked folder.
TEST(InstallerProcess, KilledWhileUnpackingTheOldVersionStillRunsAndTheNextRunCleansUp) {
  const char* points[] = {"fsync:signal=KILL:when=1", "fsync:signal=KILL:when=5", "renameat2:signal=KILL:when=1"};
  for (const char* point : points) {
    SCOPED_TRACE(point);
    Home h;
    ASSERT_EQ(h.run(kStandinOld).code, 0);
    const Finished killed = h.run(TAMBEROL_STRACE_PROGRAM, {"-o", "/dev/null", "-e", "trace=fsync,renameat2", "-e",
                                                           std::string("inject=") + point, kStandinNew.string()});
    EXPECT_NE(killed.code, 0) << killed.out;
    EXPECT_TRUE(fs::exists(h.layout.incoming()));
    EXPECT_EQ(h.current(), "versions/0.2.1");
    const Finished old = h.run(h.layout.bin_link, {"--once"});
    EXPECT_EQ(old.code, 0);
    EXPECT_EQ(old.out, (h.layout.version_dir("0.2.1") / "tamberol").string() + "\n");

    const Finished again = h.run(kStandinNew);
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_EQ(h.current(), "versions/0.3.0");
    EXPECT_FALSE(fs::exists(h.layout.incoming()));
    EXPECT_EQ(h.run(h.layout.bin_link, {"--once"}).out, (h.layout.version_dir("0.3.0") / "tamberol").string() + "\n");
  }
}

TEST(InstallerProcess, UninstallRemovesWhatItInstalledAndTheDataFolderOnlyWhenAsked) {
  struct Case {
    bool remove_data;
    bool foreign_command;  // a ~/.local/bin/tamberol that is someone else's
  };
  for (const Case c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.remove_data ? "--remove-data" : "data kept");
    Home h;
    const Layout& l = h.layout;
    write_text(l.home / ".config/other/settings", "other");
    write_text(l.home / ".local/bin/other-tool", "tool");
    write_text(l.data_home / "applications/other.desktop", "[Desktop Entry]");
    write_text(l.icon_theme / "16x16/apps/other.png", "png");
    write_text(l.data_home / "other-app/state", "state");
    // A launcher ran on it: its mark, and what it left.
    ASSERT_TRUE(core::hold_data_folder(l.launcher_data));
    write_text(l.launcher_data / "builds/live/game.bin", "game");
    write_text(l.launcher_data / "logs/launcher.log", "log");
    write_text(l.web_view_data / "storage/page.db", "page");
    write_text(l.web_view_cache / "WebKitCache/blob", "cache");
    write_text(l.home / ".cache/other-app/blob", "other");
    if (c.foreign_command) write_text(l.bin_link, "someone else's");
    const auto before = tree_of(h.home());

    ASSERT_EQ(h.run(kStandinOld).code, 0);
    ASSERT_EQ(h.run(kStandinNew).code, 0);
    EXPECT_EQ(fs::is_symlink(l.bin_link), !c.foreign_command);

    std::vector<std::string> args{"--uninstall"};
    if (c.remove_data) args.push_back("--remove-data");
    const Finished done = h.run(kStandinNew, args);
    ASSERT_EQ(done.code, 0) << done.out;

    auto expected = before;
    if (c.remove_data) {
      std::erase_if(expected, [](const auto& e) {
        return e.first.starts_with(".local/share/Tamberol/") || e.first.starts_with(".local/share/com.tamberolvx.launcher/") ||
               e.first.starts_with(".cache/com.tamberolvx.launcher/");
      });
    }
    EXPECT_EQ(tree_of(h.home()), expected);
    EXPECT_FALSE(fs::exists(l.root));
    EXPECT_EQ(fs::exists(l.launcher_data), !c.remove_data);
    const std::string says = c.remove_data ? "Removed the data folder " + l.launcher_data.string()
                                           : "Your data folder " + l.launcher_data.string() + " (installed games, accounts, logs) was kept";
    EXPECT_NE(done.out.find(says), std::string::npos) << done.out;
    if (c.foreign_command) {
      EXPECT_NE(done.out.find("is not the installer's: it was left alone"), std::string::npos) << done.out;
    }
  }
}

TEST(InstallerProcess, OneInstallerAtATime) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  auto lock = platform::try_lock_exclusive(h.layout.lock_file());
  ASSERT_TRUE(lock && *lock);
  const Finished refused = h.run(kStandinNew);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("Another Tamberol installer is running"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("The launcher 0.2.1 stays installed and in force."), std::string::npos) << refused.out;
  EXPECT_EQ(h.current(), "versions/0.2.1");
}

constexpr const char* kDurableSteps = "fsync,rename,renameat2,symlink,unlink,unlinkat,rmdir";

// How often a run of the installer makes each of kDurableSteps, after `before` installed a version.
std::map<std::string, int> durable_steps_of(const std::optional<fs::path>& before, const fs::path& installer) {
  Home counting;
  if (before) {
    EXPECT_EQ(counting.run(*before).code, 0);
  }
  const fs::path trace = counting.outside() / "trace";
  fs::create_directories(trace.parent_path());
  counting.run(TAMBEROL_STRACE_PROGRAM, {"-o", trace.string(), "-e", std::string("trace=") + kDurableSteps, installer.string()});
  std::map<std::string, int> counts;
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);) {
    if (const size_t paren = line.find('('); paren != std::string::npos) ++counts[line.substr(0, paren)];
  }
  return counts;
}

// One kill point: the stand-in 0.3.0's installer killed at it (after `before` installed a version), then
// what it left looked at and the install run again.
void kill_and_look(const std::optional<fs::path>& before, const std::string& point) {
  SCOPED_TRACE(point);
  Home h;
  if (before) {
    ASSERT_EQ(h.run(*before).code, 0);
  }
  const Finished killed = h.run(TAMBEROL_STRACE_PROGRAM, {"-o", "/dev/null", "-e", std::string("trace=") + kDurableSteps,
                                                         "-e", "inject=" + point, kStandinNew.string()});
  EXPECT_NE(killed.code, 0) << killed.out;
  const Layout& l = h.layout;
  const auto runs = [&](const fs::path& program) {
    const Finished once = h.run(program, {"--once"});
    return once.code == 0 && once.out.starts_with(l.versions().string() + "/");
  };
  bool icons = false;
  if (fs::exists(l.icon_theme)) {
    for (const auto& size : fs::directory_iterator(l.icon_theme)) {
      icons = icons || fs::exists(size.path() / "apps/com.tamberolvx.launcher.png");
    }
  }
  if (fs::exists(l.desktop_file) || icons) {
    EXPECT_TRUE(runs(l.current_program())) << "an entry or icon without its launcher";
  }
  if (fs::is_symlink(l.bin_link)) {
    EXPECT_TRUE(runs(l.bin_link)) << "a command without its launcher";
  }

  const Finished again = h.run(kStandinNew);
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(h.current(), "versions/0.3.0");
  EXPECT_EQ(h.run(l.bin_link, {"--once"}).out, (l.version_dir("0.3.0") / "tamberol").string() + "\n");
  EXPECT_TRUE(fs::exists(l.desktop_file));
}

// Kills the installer at each step that makes something durable or switches it (every flush, rename, link
// and removal, counted in a run that is not killed): whatever the step, a menu entry, an icon or a command
// exists only where the program it leads to is there and runs, and the next run completes the install.
TEST(InstallerProcess, AKillAtAnyStepLeavesNoMenuEntryIconOrCommandWithoutItsLauncher) {
  struct Case {
    const char* name;
    std::optional<fs::path> before;  // the installer of the version installed first
  };
  for (const Case& c : {Case{"a first install", std::nullopt}, Case{"an update of 0.2.1", kStandinOld}}) {
    SCOPED_TRACE(c.name);
    const auto counts = durable_steps_of(c.before, kStandinNew);
    ASSERT_GT(counts.at("fsync"), 10);
    // An update rewrites no menu entry or icon that is as the package has it: its renames are the link's.
    ASSERT_GT(counts.at("rename"), c.before ? 0 : 3);
    std::vector<std::string> points;
    for (const auto& [call, count] : counts) {
      for (int nth = 1; nth <= count; ++nth) points.push_back(call + ":signal=KILL:when=" + std::to_string(nth));
    }
    // Each point in a home of its own, a few at a time.
    std::atomic<size_t> next{0};
    std::vector<std::jthread> workers;
    for (int i = 0; i < 4; ++i) {
      workers.emplace_back([&] {
        for (size_t at; (at = next++) < points.size();) {
          SCOPED_TRACE(c.name);
          kill_and_look(c.before, points[at]);
        }
      });
    }
  }
}

// Uninstall removes everything else of the installation before its lock file, which it holds: an
// installer that starts once the lock file is gone (and locks a new one) finds nothing being removed under
// it but the then empty folder itself.
TEST(InstallerProcess, UninstallRemovesItsLockFileWhenNothingElseIsLeft) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  ASSERT_EQ(h.run(kStandinNew).code, 0);
  const fs::path trace = h.outside() / "trace";
  fs::create_directories(h.outside());
  h.run(TAMBEROL_STRACE_PROGRAM, {"-o", trace.string(), "-e", "trace=unlink,unlinkat,rmdir", kStandinNew.string(), "--uninstall"});
  EXPECT_FALSE(fs::exists(h.layout.root));

  std::vector<std::string> removed_after_the_lock;
  bool lock_removed = false;
  std::istringstream lines(read_text(trace));
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(" = 0")) continue;
    if (lock_removed) {
      removed_after_the_lock.push_back(line);
    } else {
      lock_removed = line.find("\"" + h.layout.lock_file().string() + "\"") != std::string::npos ||
                     line.find("\".lock\"") != std::string::npos;
    }
  }
  EXPECT_TRUE(lock_removed);
  EXPECT_EQ(removed_after_the_lock, std::vector<std::string>{"rmdir(\"" + h.layout.root.string() + "\") = 0"});
}

// A ~/.local/bin that is a file: the launcher is installed without its command, and the installer says so,
// how to start it and how to get the command.
TEST(InstallerProcess, ACommandWhoseFolderIsAFileIsLeftOutAndSaidSo) {
  Home h;
  const Layout& l = h.layout;
  write_text(l.bin_link.parent_path(), "a file where the command's folder goes");
  const Finished done = h.run(kStandinNew);
  ASSERT_EQ(done.code, 0) << done.out;
  for (const std::string& says :
       {std::string("Installed the Tamberol launcher 0.3.0."), "\n  " + l.current_program().string() + "\n",
        "The command " + l.bin_link.string() + " could not be made, so the launcher is installed without it: " +
            "Could not create the folder " + l.bin_link.parent_path().string(),
        "  ln -s " + l.current_program().string() + " " + l.bin_link.string() + "\n"}) {
    EXPECT_NE(done.out.find(says), std::string::npos) << says << " in:\n" << done.out;
  }
  EXPECT_EQ(h.current(), "versions/0.3.0");
  EXPECT_EQ(h.run(l.current_program(), {"--once"}).out, (l.version_dir("0.3.0") / "tamberol").string() + "\n");
  EXPECT_TRUE(fs::exists(l.desktop_file));
  EXPECT_EQ(read_text(l.bin_link.parent_path()), "a file where the command's folder goes");

  // The uninstall names what there was: no command, and no data folder, as no launcher ever ran.
  const Finished gone = h.run(kStandinNew, {"--uninstall"});
  ASSERT_EQ(gone.code, 0) << gone.out;
  EXPECT_NE(gone.out.find("Removed the Tamberol launcher (" + l.root.string() + "), its menu entry and icons.\n"),
            std::string::npos)
      << gone.out;
  EXPECT_EQ(gone.out.find("data folder"), std::string::npos) << gone.out;
  EXPECT_EQ(read_text(l.bin_link.parent_path()), "a file where the command's folder goes");
}

// When a step after the unpacking fails on a first install, nothing of the launcher is left: no menu
// entry, no command and no version folder, also not one that an interrupted run had placed.
TEST(InstallerProcess, AFirstInstallThatFailsLeavesNothing) {
  for (const bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "after an interrupted run" : "in an empty home");
    Home h;
    const Layout& l = h.layout;
    if (interrupted) {
      // Killed at the first link it makes: `current`, once the version's folder is in place.
      h.run(TAMBEROL_STRACE_PROGRAM, {"-o", "/dev/null", "-e", "trace=symlink", "-e", "inject=symlink:signal=KILL:when=1",
                                      kStandinNew.string()});
      ASSERT_TRUE(fs::exists(l.version_dir("0.3.0") / "tamberol"));
      ASSERT_FALSE(h.current());
    }
    write_text(l.desktop_file.parent_path(), "a file where the menu entries go");
    const Finished failed = h.run(kStandinNew);
    EXPECT_EQ(failed.code, 1);
    EXPECT_NE(failed.out.find("Installation failed: Could not create the folder " + l.desktop_file.parent_path().string()),
              std::string::npos)
        << failed.out;
    EXPECT_NE(failed.out.find("Nothing was installed."), std::string::npos) << failed.out;
    EXPECT_FALSE(fs::exists(l.icon_theme / "16x16/apps/com.tamberolvx.launcher.png"));
    EXPECT_FALSE(fs::is_symlink(l.bin_link));
    EXPECT_FALSE(fs::is_symlink(l.current()));
    EXPECT_FALSE(fs::exists(l.version_dir("0.3.0")));
    EXPECT_FALSE(fs::exists(l.versions()));
    EXPECT_EQ(read_text(l.desktop_file.parent_path()), "a file where the menu entries go");
  }
}

uint64_t inode_of(const fs::path& path) {
  struct ::stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The same installer again while its version runs: an intact version is left as it is (only its missing
// menu entry comes back), a damaged one is not replaced from under the launcher, and once the launcher
// has ended it is.
TEST(InstallerProcess, InstallingTheVersionThatRunsLeavesItsFolderAlone) {
  Home h;
  const Layout& l = h.layout;
  ASSERT_EQ(h.run(kStandinNew).code, 0);
  auto launcher = h.start(l.bin_link, {});
  ASSERT_TRUE(await_true([&] { return !h.standin_runs().empty(); }, kLongWait));
  const fs::path program = l.version_dir("0.3.0") / "tamberol";
  const fs::path running_program = "/proc/" + std::to_string(launcher.pid()) + "/exe";
  ASSERT_EQ(fs::read_symlink(running_program), program);
  const uint64_t folder_inode = inode_of(l.version_dir("0.3.0"));
  const uint64_t program_inode = inode_of(program);
  const std::string menu_entry = read_text(l.desktop_file);
  fs::remove(l.desktop_file);

  const Finished intact = h.run(kStandinNew);
  ASSERT_EQ(intact.code, 0) << intact.out;
  EXPECT_NE(intact.out.find("The Tamberol launcher 0.3.0 is already installed"), std::string::npos) << intact.out;
  EXPECT_EQ(inode_of(l.version_dir("0.3.0")), folder_inode);
  EXPECT_EQ(inode_of(program), program_inode);
  EXPECT_EQ(fs::read_symlink(running_program), program);  // not "(deleted)"
  EXPECT_EQ(read_text(l.desktop_file), menu_entry);

  // All but the installer's log, which tells of the refusal.
  const auto installed = [&] {
    auto tree = tree_of(h.home());
    tree.erase(fs::relative(l.log_file(), h.home()).string());
    return tree;
  };
  const fs::path icon = l.version_dir("0.3.0") / "icons/hicolor/16x16/apps/com.tamberolvx.launcher.png";
  const std::string packaged_icon = read_text(icon);
  write_text(icon, "a damaged icon");
  const auto before = installed();
  const Finished refused = h.run(kStandinNew);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("Close the Tamberol launcher first."), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("The launcher 0.3.0 stays installed and in force."), std::string::npos) << refused.out;
  EXPECT_EQ(installed(), before);
  EXPECT_EQ(inode_of(program), program_inode);

  ::kill(static_cast<pid_t>(launcher.pid()), SIGTERM);
  ASSERT_TRUE(launcher.wait());
  const Finished replaced = h.run(kStandinNew);
  ASSERT_EQ(replaced.code, 0) << replaced.out;
  EXPECT_NE(replaced.out.find("Installed the Tamberol launcher 0.3.0."), std::string::npos) << replaced.out;
  EXPECT_EQ(read_text(icon), packaged_icon);
  EXPECT_EQ(h.current(), "versions/0.3.0");
  EXPECT_EQ(h.run(l.bin_link, {"--once"}).out, program.string() + "\n");
}

// The bytes of the package inside an installer, found by its first bytes (the archive the build packed).
size_t package_offset(const std::string& installer, const std::string& package) {
  const size_t at = installer.find(package.substr(0, 4096));
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(installer.compare(at, package.size(), package), 0);
  return at;
}

TEST(InstallerProcess, ADamagedInstallerSaysSoAndChangesNothing) {
  const std::string installer = read_text(kStandinNew);
  const std::string package = read_text(TAMBEROL_SETUP_STANDIN_NEW_PACKAGE_FILE);
  const size_t start = package_offset(installer, package);
  struct Case {
    const char* name;
    size_t offset;  // within the package
    bool installed_before;
  };
  const Case cases[] = {
      {"the first byte", 0, false},
      {"a byte of the compressed launcher", package.size() / 3, true},
      {"the middle", package.size() / 2, false},
      {"the last byte", package.size() - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    if (c.installed_before) {
      ASSERT_EQ(h.run(kStandinOld).code, 0);
    }
    std::string damaged = installer;
    damaged[start + c.offset] = static_cast<char>(damaged[start + c.offset] ^ 0x10);
    const fs::path copy = h.outside() / "tamberol-setup-0.3.0-linux-x86_64";
    write_text(copy, damaged);
    fs::permissions(copy, fs::perms::owner_all);
    const auto before = tree_of(h.home());

    const Finished refused = h.run(copy);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("This installer is damaged. Download it again."), std::string::npos) << refused.out;
    EXPECT_EQ(tree_of(h.home()), before);
    EXPECT_EQ(fs::exists(h.layout.root), c.installed_before);
  }
}

TEST(InstallerProcess, AnOlderInstallerReplacesANewerVersionOnlyWhenAllowed) {
  Home h;
  ASSERT_EQ(h.run(kStandinNew).code, 0);
  // All but the installer's log, which tells of the refusal.
  const auto installed = [&] {
    auto tree = tree_of(h.home());
    tree.erase(fs::relative(h.layout.log_file(), h.home()).string());
    return tree;
  };
  const auto before = installed();
  const Finished refused = h.run(kStandinOld);
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("The launcher 0.3.0 is installed, which is newer than the 0.2.1 this installer carries. "
                             "Nothing was changed. To go back to 0.2.1, run the installer again with --allow-downgrade."),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(installed(), before);

  const Finished allowed = h.run(kStandinOld, {"--allow-downgrade"});
  EXPECT_EQ(allowed.code, 0) << allowed.out;
  EXPECT_EQ(h.current(), "versions/0.2.1");
  EXPECT_EQ(h.run(h.layout.bin_link, {"--once"}).out, (h.layout.version_dir("0.2.1") / "tamberol").string() + "\n");
}

TEST(InstallerProcess, UninstallWaitsForTheLauncherToBeClosed) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  auto launcher = h.start(h.layout.bin_link, {});
  ASSERT_TRUE(await_true([&] { return !h.standin_runs().empty(); }, kLongWait));
  const auto before = tree_of(h.home());

  const Finished refused = h.run(kStandinOld, {"--uninstall", "--remove-data"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("Close the Tamberol launcher first."), std::string::npos) << refused.out;
  EXPECT_EQ(tree_of(h.home()), before);

  ::kill(static_cast<pid_t>(launcher.pid()), SIGTERM);
  ASSERT_TRUE(launcher.wait());
  const Finished done = h.run(kStandinOld, {"--uninstall"});
  EXPECT_EQ(done.code, 0) << done.out;
  EXPECT_FALSE(fs::exists(h.layout.root));
}

// TAMBEROL_ROOT may name a folder that is not the launcher's alone, or not the launcher's at all: only the
// launcher's own entries go, and only from a folder the launcher used.
TEST(InstallerProcess, RemoveDataRemovesTheLaunchersEntriesOfItsDataFolderAndNothingElse) {
  // What an earlier launcher leaves (no mark), with state.json as it writes it.
  const std::vector<std::string> launchers = {"state.json.lock", "accounts.json", "accounts.json.lock", "instances.json",
                                              "instances.json.lock", ".lock", "builds/live_1.0.0_1/game.bin",
                                              "staging/live_1.1.0_2/part", "data/save.dat", "logs/instances/game.log",
                                              "cache/live.json", "secrets/0123456789abcdef0123456789abcdef.token"};
  struct Case {
    const char* name;
    std::string data;                  // TAMBEROL_ROOT, below the test folder
    bool used;                         // a launcher ran on it
    std::vector<std::string> players;  // the player's files in it
    std::string says;
  };
  const Case cases[] = {
      {"a folder of the player's", "home/Documents", true, {"thesis.odt", "photos/cat.jpg"},
       "The folder itself was kept with what else it holds: photos and thesis.odt."},
      {"a folder of its own", "home/games/Tamberol", true, {}, "Removed the data folder "},
      // HOME names the home folder through a link; TAMBEROL_ROOT names it as it is.
      {"the home folder by another path", "home", true, {}, "was kept: it holds more than the launcher's data"},
      // Names that the launcher's entries have too.
      {"a folder the launcher never used", "home/projects", false,
       {"data/results.csv", "logs/build.log", "cache/index", "builds/app/main.c", "staging/draft.txt"},
       "was kept: it holds neither the launcher's mark (.tamberol-data.lock) nor any of its records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    fs::create_symlink(h.home(), h.home().parent_path() / "home-link");
    h.set_env("HOME", (h.home().parent_path() / "home-link").string());
    const fs::path data = h.home().parent_path() / c.data;
    h.set_env("TAMBEROL_ROOT", data.string());
    if (c.used) {
      core::StateFile state;
      state.install_id = core::new_install_id();
      ASSERT_TRUE(core::save_state(data / "state.json", state));
      for (const std::string& file : launchers) write_text(data / file, "the launcher's");
    }
    for (const std::string& file : c.players) write_text(data / file, "the player's");
    write_text(h.layout.window_state, "{\"width\":1200,\"height\":800}");
    write_text(h.layout.home / ".config/other-app/settings", "other");
    ASSERT_EQ(h.run(kStandinOld).code, 0);
    auto expected = tree_of(h.home());

    const Finished done = h.run(kStandinOld, {"--uninstall", "--remove-data"});
    ASSERT_EQ(done.code, 0) << done.out;
    EXPECT_NE(done.out.find(c.says), std::string::npos) << done.out;
    const bool entries_removed = c.used && c.data != "home";
    std::erase_if(expected, [&](const auto& e) {
      const fs::path in_data = (h.home() / e.first).lexically_relative(data);
      const bool launchers_entry = entries_removed && *in_data.begin() != ".." &&
                                   std::ranges::find(c.players, in_data.string()) == c.players.end();
      return launchers_entry || e.first.starts_with(".local/share/tamberol-launcher/") ||
             e.first.starts_with(".local/share/applications/") || e.first.starts_with(".local/share/icons/") ||
             e.first == ".local/bin/tamberol" || e.first == ".config/com.tamberolvx.launcher/.window-state.json";
    });
    EXPECT_EQ(tree_of(h.home()), expected);
    EXPECT_EQ(fs::exists(data), c.data != "home/games/Tamberol");
    EXPECT_FALSE(fs::exists(h.layout.window_state.parent_path()));
  }
}

// A folder of the player's that the launcher was then pointed at: what it held under the launcher's names
// (a data folder of saves, a logs folder) was there first, so it is the player's and stays; what the
// launcher made there goes.
TEST(InstallerProcess, RemoveDataLeavesWhatTheFolderHeldBeforeTheLauncherFirstUsedIt) {
  Home h;
  const fs::path data = h.home() / "Games";
  h.set_env("TAMBEROL_ROOT", data.string());
  for (const char* file : {"notes.txt", "data/mysave.dat", "logs/other-game.log", "saves/s1"}) {
    write_text(data / file, "the player's");
  }
  {
    auto launcher = core::hold_data_folder(data);
    ASSERT_TRUE(launcher) << core::error_text(launcher.error());
    core::StateFile state;
    state.install_id = core::new_install_id();
    ASSERT_TRUE(core::save_state(data / "state.json", state));
    for (const char* file : {"builds/1.0.0_1/game.bin", "cache/live.json", "logs/launcher.log", "data/game/settings"}) {
      write_text(data / file, "the launcher's");
    }
  }
  ASSERT_EQ(h.run(kStandinOld).code, 0);

  const Finished done = h.run(kStandinOld, {"--uninstall", "--remove-data"});
  ASSERT_EQ(done.code, 0) << done.out;
  EXPECT_NE(done.out.find("The folder itself was kept with what else it holds: data, logs, notes.txt and saves."),
            std::string::npos)
      << done.out;
  for (const char* file : {"notes.txt", "data/mysave.dat", "logs/other-game.log", "saves/s1"}) {
    EXPECT_EQ(read_text(data / file), "the player's") << file;
  }
  for (const char* gone : {"builds", "cache", "state.json", ".tamberol-data.lock"}) {
    EXPECT_FALSE(fs::exists(data / gone)) << gone;
  }
}

// Nothing is removed from under what runs on the data folder: a game that outlived its launcher (found by
// its program or its working folder), or a launcher that is not the installed one. What only works in the
// folder itself (the player's shell there) is no reason to refuse.
TEST(InstallerProcess, RemoveDataRefusesWhileAGameOrAnotherLauncherRunsOnTheDataFolder) {
  struct Case {
    const char* name;
    std::string program;  // under the data folder when relative
    bool holder;          // the program takes the in-use lock as the launcher does
    std::string working;  // under the data folder
    bool refused;
  };
  const Case cases[] = {
      {"a game from its build", "builds/1.0.0_1/bin/game", false, "builds/1.0.0_1", true},
      {"a program from elsewhere working in a build", "/bin/sleep", false, "builds/1.0.0_1", true},
      {"a launcher that is not the installed one", TAMBEROL_DATA_FOLDER_HOLDER_FILE, true, "", true},
      {"a shell in the data folder itself", "/bin/sleep", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const fs::path data = h.layout.launcher_data;
    core::StateFile state;
    state.install_id = core::new_install_id();
    ASSERT_TRUE(core::save_state(data / "state.json", state));
    fs::create_directories(data / "builds/1.0.0_1/bin");
    fs::copy_file("/bin/sleep", data / "builds/1.0.0_1/bin/game");
    ASSERT_EQ(h.run(kStandinOld).code, 0);

    const fs::path program = c.program.starts_with("/") ? fs::path(c.program) : data / c.program;
    const fs::path notes = h.outside() / "holder-notes";
    platform::SpawnRequest request;
    request.program = program;
    request.args = c.holder ? std::vector<std::string>{data.string(), notes.string()} : std::vector<std::string>{"120"};
    request.working_dir = data / c.working;
    request.environment = h.environment();
    fs::create_directories(h.outside());
    auto running = platform::spawn_process(request);
    ASSERT_TRUE(running);
    if (c.holder) {
      ASSERT_TRUE(await_true([&] { return text_or_empty(notes) == "held\n"; }, kLongWait));
    }
    const auto before = tree_of(h.home());

    const Finished done = h.run(kStandinOld, {"--uninstall", "--remove-data"});
    if (c.refused) {
      EXPECT_EQ(done.code, 1) << done.out;
      EXPECT_NE(done.out.find(program.string() + " (pid " + std::to_string(running->pid()) + ")"), std::string::npos) << done.out;
      EXPECT_NE(done.out.find("Nothing was removed."), std::string::npos) << done.out;
      EXPECT_EQ(tree_of(h.home()), before);
    } else {
      EXPECT_EQ(done.code, 0) << done.out;
      EXPECT_FALSE(fs::exists(data / "builds")) << done.out;
      EXPECT_FALSE(fs::exists(h.layout.root));
    }
    ::kill(static_cast<pid_t>(running->pid()), SIGKILL);
    ASSERT_TRUE(running->wait());
  }
}

// The player's folder on a full disk: the launcher's first start there cannot write down what the folder
// held, and a later start with room cannot know it any more. Nothing with the launcher's names may then be
// taken for the launcher's but what its content proves: the rest stays, and the uninstall says how to remove
// it.
TEST(InstallerProcess, RemoveDataKeepsWhatTheMarkCannotTellWhenTheDiskWasFullAtTheFirstStart) {
  std::string why;
  auto volume = testing::ScratchVolume::tmpfs(8 << 20, &why);
  if (!volume) GTEST_SKIP() << why;
  Home h;
  const fs::path data = volume->path() / "Games";
  h.set_env("TAMBEROL_ROOT", data.string());
  for (const char* file : {"data/mysave.dat", "logs/old.log"}) write_text(data / file, "the player's");
  const fs::path filler = volume->path() / "filler";
  testing::fill_volume(filler);
  {
    auto launcher = core::hold_data_folder(data);
    ASSERT_TRUE(launcher) << core::error_text(launcher.error());
  }
  ASSERT_EQ(read_text(data / ".tamberol-data.lock"), "");
  testing::remove_and_commit(filler);
  {
    auto launcher = core::hold_data_folder(data);
    ASSERT_TRUE(launcher) << core::error_text(launcher.error());
    core::StateFile state;
    state.install_id = core::new_install_id();
    ASSERT_TRUE(core::save_state(data / "state.json", state));
    write_text(data / "state.json.lock", "");
    for (const char* file : {"logs/launcher.log", "builds/1.0.0_1/game.bin"}) write_text(data / file, "the launcher's");
  }
  ASSERT_EQ(h.run(kStandinOld).code, 0);

  const Finished done = h.run(kStandinOld, {"--uninstall", "--remove-data"});
  EXPECT_EQ(done.code, 0) << done.out;
  for (const char* file : {"data/mysave.dat", "logs/old.log"}) EXPECT_EQ(read_text(data / file), "the player's") << file;
  EXPECT_TRUE(fs::exists(data / "builds/1.0.0_1/game.bin"));
  for (const char* gone : {"state.json", "state.json.lock", ".tamberol-data.lock"}) {
    EXPECT_FALSE(fs::exists(data / gone)) << gone;
  }
  EXPECT_NE(done.out.find("does not say which of builds, data and logs were in " + data.string() +
                          " before the launcher first used it, so they were kept"),
            std::string::npos)
      << done.out;
  EXPECT_NE(done.out.find("\n  rm -r -- " + (data / "builds").string() + " " + (data / "data").string() + " " +
                          (data / "logs").string() + "\n"),
            std::string::npos)
      << done.out;
  EXPECT_FALSE(fs::exists(h.layout.root));
}

// A mark that is no plain file keeps no launcher from starting, and none may be removed from under: the
// uninstall refuses and names the command that mends the mark, which keeps the player's entries the player's,
// then finds the launcher that runs without the lock by the data folder it holds open, and goes on only once
// it has ended.
TEST(InstallerProcess, AnUnusableMarkIsMendedByTheCommandTheUninstallNamesAndItsLauncherIsStillSeen) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& mark)> make;
    const char* kind;
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& mark) { fs::create_directories(mark / "inside"); }, "a folder"},
      {"a link", [](const fs::path& mark) { fs::create_symlink(mark.parent_path() / "elsewhere", mark); }, "a link"},
      {"a FIFO", [](const fs::path& mark) { ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0); }, "a FIFO or a device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    const fs::path data = h.home() / "Games";
    h.set_env("TAMBEROL_ROOT", data.string());
    write_text(data / "data/mysave.dat", "the player's");
    const fs::path mark = data / ".tamberol-data.lock";
    c.make(mark);
    core::StateFile state;
    state.install_id = core::new_install_id();
    ASSERT_TRUE(core::save_state(data / "state.json", state));
    ASSERT_EQ(h.run(kStandinOld).code, 0);
    const fs::path notes = h.outside() / "holder-notes";
    fs::create_directories(h.outside());
    platform::SpawnRequest request;
    request.program = TAMBEROL_DATA_FOLDER_HOLDER_FILE;
    request.args = {data.string(), notes.string()};
    request.environment = h.environment();
    auto copy = platform::spawn_process(request);
    ASSERT_TRUE(copy);
    ASSERT_TRUE(await_true([&] { return text_or_empty(notes) == "held without the lock\n"; }, kLongWait))
        << text_or_empty(notes);
    auto before = tree_of(h.home());

    const Finished refused = h.run(kStandinOld, {"--uninstall", "--remove-data"});
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_NE(refused.out.find(mark.string() + " is " + c.kind + ", not a plain file"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("Nothing was removed."), std::string::npos) << refused.out;
    EXPECT_EQ(tree_of(h.home()), before);
    // The player does what it says.
    const std::string said = refused.out.substr(refused.out.find("\n  mv -T -- ") + 3);
    const std::string command = said.substr(0, said.find('\n'));
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(mark)));

    before = tree_of(h.home());
    const Finished seen = h.run(kStandinOld, {"--uninstall", "--remove-data"});
    EXPECT_EQ(seen.code, 1) << seen.out;
    EXPECT_NE(seen.out.find(std::string(TAMBEROL_DATA_FOLDER_HOLDER_FILE) + " (pid " + std::to_string(copy->pid()) + ")"),
              std::string::npos)
        << seen.out;
    EXPECT_NE(seen.out.find("Nothing was removed."), std::string::npos) << seen.out;
    EXPECT_EQ(tree_of(h.home()), before);

    ::kill(static_cast<pid_t>(copy->pid()), SIGKILL);
    ASSERT_TRUE(copy->wait());
    const Finished done = h.run(kStandinOld, {"--uninstall", "--remove-data"});
    EXPECT_EQ(done.code, 0) << done.out;
    EXPECT_EQ(read_text(data / "data/mysave.dat"), "the player's");
    EXPECT_FALSE(fs::exists(data / "state.json"));
    EXPECT_FALSE(fs::exists(mark));
    EXPECT_TRUE(fs::exists(fs::symlink_status(data / ".tamberol-data.lock.set-aside")));
  }
}

// What could not be removed makes the uninstall fail, says what is left and how to finish, and the same
// uninstall run again once the cause is gone finishes it.
TEST(InstallerProcess, AnUninstallThatLeavesSomethingFailsAndFinishesWhenRunAgain) {
  Home h;
  ASSERT_EQ(h.run(kStandinOld).code, 0);
  const fs::path data = h.layout.launcher_data;
  ASSERT_TRUE(core::hold_data_folder(data));
  core::StateFile state;
  state.install_id = core::new_install_id();
  ASSERT_TRUE(core::save_state(data / "state.json", state));
  const fs::path log = data / "logs/launcher.log";
  write_text(log, "the launcher's");
  // Not even root may remove an immutable file: a real refusal, where the file system has the attribute.
  if (std::system(("chattr +i '" + log.string() + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "the file system here has no immutable files";
  }
  struct Mutable {
    fs::path file;
    ~Mutable() { (void)std::system(("chattr -i '" + file.string() + "' 2>/dev/null").c_str()); }
  } made_mutable_at_the_end{log};

  const Finished failed = h.run(kStandinOld, {"--uninstall", "--remove-data"});
  EXPECT_EQ(failed.code, 1) << failed.out;
  std::string last = failed.out.substr(0, failed.out.size() - 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last, "The uninstall is not complete: " + (data / "logs").string() +
                      " is still there. The system does not let them be removed: make them and their folders yours "
                      "and writable, and take away a mark that keeps them as they are (lsattr shows it, chattr -i "
                      "removes it), then run the installer again with --uninstall --remove-data to finish; what was "
                      "removed stays removed.")
      << failed.out;
  EXPECT_FALSE(fs::exists(h.layout.root));
  EXPECT_FALSE(fs::exists(data / "state.json"));
  EXPECT_TRUE(fs::exists(data / ".tamberol-data.lock"));

  ASSERT_EQ(std::system(("chattr -i '" + log.string() + "'").c_str()), 0);
  const Finished done = h.run(kStandinOld, {"--uninstall", "--remove-data"});
  EXPECT_EQ(done.code, 0) << done.out;
  EXPECT_FALSE(fs::exists(data));
}

// Links that lead out of the installer's folders to the player's: nothing there is removed, and a linked
// installation folder goes as a link.
TEST(InstallerProcess, RemovalNeverFollowsALinkOutOfTheInstallersFolders) {
  struct Case {
    const char* name;
    std::function<void(Home&)> arrange;  // with 0.2.1 installed
    std::function<Finished(Home&)> act;
    std::string says;
    bool uninstalls = true;
  };
  const auto uninstall = [](Home& h) { return h.run(kStandinOld, {"--uninstall"}); };
  const Case cases[] = {
      {"the versions folder is a link to the player's folder",
       [](Home& h) {
         fs::remove_all(h.layout.versions());
         fs::create_symlink(h.outside(), h.layout.versions());
       },
       [](Home& h) {
         EXPECT_EQ(h.run(kStandinOld).code, 0);
         return h.run(kStandinNew);
       },
       "Installed the Tamberol launcher 0.3.0.", false},
      {"an icon size folder is a link to the player's folder",
       [](Home& h) { fs::create_symlink(h.outside(), h.layout.icon_theme / "999x999"); }, uninstall,
       "Removed the Tamberol launcher"},
      {"a size folder of the launcher's icons is a link to the player's folder",
       [](Home& h) {
         fs::remove_all(h.layout.icon_theme / "256x256");
         fs::create_symlink(h.outside(), h.layout.icon_theme / "256x256");
       },
       [](Home& h) {
         EXPECT_EQ(h.run(kStandinNew).code, 0);
         return h.run(kStandinNew, {"--uninstall"});
       },
       "Removed the Tamberol launcher"},
      {"the installation folder is a link",
       [](Home& h) {
         fs::rename(h.layout.root, h.outside() / "tamberol-launcher");
         fs::create_symlink(h.outside() / "tamberol-launcher", h.layout.root);
       },
       uninstall, "Removed the link "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    write_text(h.outside() / "notes.txt", "notes");
    write_text(h.outside() / "photos/cat.jpg", "cat");
    write_text(h.outside() / "run.sh", "#!/bin/sh\n");
    write_text(h.outside() / "apps/com.tamberolvx.launcher.png", "the player's own copy");
    ASSERT_EQ(h.run(kStandinOld).code, 0);
    c.arrange(h);
    auto players = tree_of(h.outside());

    const Finished done = c.act(h);
    EXPECT_EQ(done.code, 0) << done.out;
    EXPECT_NE(done.out.find(c.says), std::string::npos) << done.out;
    auto after = tree_of(h.outside());
    // What the installer itself placed through the link is not the player's.
    for (auto* tree : {&players, &after}) {
      std::erase_if(*tree, [](const auto& e) {
        return e.first.starts_with("0.") || e.first.starts_with("tamberol-launcher/tamberol-setup.log");
      });
    }
    EXPECT_EQ(after, players);
    // The installer's own icons went all the same.
    EXPECT_NE(fs::exists(h.layout.icon_theme / "16x16/apps/com.tamberolvx.launcher.png"), c.uninstalls);
  }
}

TEST(InstallerProcess, TheLockAndTheLogMustBePlainFilesOfTheInstallationFolder) {
  struct Case {
    const char* name;
    const char* file;  // in the installation folder
    bool fifo;         // else a link to a file outside
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"the lock is a FIFO", ".lock", true, 1, "is not a regular file (a link, a FIFO or a device)"},
      {"the lock is a link", ".lock", false, 1, "is not a regular file (a link, a FIFO or a device)"},
      {"the log is a FIFO", "tamberol-setup.log", true, 0, "cannot be written (not a regular file): going on without it."},
      {"the log is a link", "tamberol-setup.log", false, 0, "cannot be written (not a regular file): going on without it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    fs::create_directories(h.layout.root);
    fs::create_directories(h.outside());
    const fs::path at = h.layout.root / c.file;
    const fs::path target = h.outside() / "made-through-the-link";
    if (c.fifo) {
      ASSERT_EQ(h.run("/usr/bin/mkfifo", {at.string()}).code, 0);
    } else {
      fs::create_symlink(target, at);
    }
    // A FIFO opened for writing waits for a reader for ever: the time limit ends such a run.
    const Finished done = h.run("/usr/bin/timeout", {"60", kStandinOld.string()});
    EXPECT_EQ(done.code, c.code) << done.out;
    EXPECT_NE(done.out.find(at.string()), std::string::npos) << done.out;
    EXPECT_NE(done.out.find(c.says), std::string::npos) << done.out;
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(h.current().has_value(), c.code == 0);
  }
}

}  // namespace
}  // namespace tamberol::setup
