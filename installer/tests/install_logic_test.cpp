// The installer's logic on a real disk in a temporary home, with faults injected into single operations.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "core/platform/process.h"
#include "core/tests/support/await.h"
#include "core/tests/support/temp_dir.h"
#include "installer/cli/options.h"
#include "installer/install/desktop_integration.h"
#include "installer/install/install.h"
#include "installer/install/stage.h"
#include "installer/install/versions.h"
#include "installer/modes/modes.h"
#include "installer/package/package_reader.h"
#include "installer/platform/processes.h"
#include "installer/tests/support/faulty_disk.h"
#include "installer/tests/support/package_builder.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tamberol::testing::read_text;
using tamberol::testing::TempDir;
using tamberol::testing::write_text;

// A program large enough that it is written in several chunks.
std::string big_program(const std::string& name) {
  std::string text;
  while (text.size() < (2u << 20)) text += name + " ";
  return text;
}

class InstallLogic : public ::testing::Test {
 protected:
  InstallLogic() {
    layout = layout_from([this](const char* name) -> std::optional<std::string> {
               if (std::string_view(name) == "HOME") return (tmp / "home").string();
               return std::nullopt;
             }).value();
  }

  Result<InstallOutcome> install(Disk& on, std::string_view version, const std::string& archive) {
    const Package package = package_of(version, archive);
    SetupLog log(false);
    const SetupContext context{on, layout, package, log, {}, [](const std::string&) { return true; }};
    auto lock = lock_installation(on, layout);
    if (!lock) return std::unexpected(lock.error());
    return install_package(context);
  }

  int person_install(std::string_view version, const std::string& archive, const LibraryProbe& probe,
                     std::span<const RequiredLibrary> libraries = {}) {
    Package package = package_of(version, archive);
    package.libraries = libraries;
    SetupLog log(false);
    const SetupContext context{disk, layout, package, log, {}, probe};
    return run_person_install(context);
  }

  std::string program_in_force() { return read_text(layout.current_program()); }

  TempDir tmp;
  Layout layout;
  RealDisk disk;
  const std::string old_archive = make_archive(launcher_files("program 0.2.1"));
  const std::string new_program = big_program("program 0.3.0");
  const std::string new_archive = make_archive(launcher_files(new_program));
};

TEST_F(InstallLogic, InstallsTheVersionFolderLinksDesktopFileAndIcons) {
  auto outcome = install(disk, "0.2.1", old_archive);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->previous, std::nullopt);
  EXPECT_EQ(outcome->bin_link, BinLinkState::made);

  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/0.2.1");
  EXPECT_EQ(program_in_force(), "program 0.2.1");
  EXPECT_EQ(fs::status(layout.version_dir("0.2.1") / "tamberol").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(fs::read_symlink(layout.bin_link), layout.current_program());
  EXPECT_EQ(read_text(layout.icon_theme / "256x256/apps/com.tamberolvx.launcher.png"), "icon 256 of program 0.2.1");
  EXPECT_NE(read_text(layout.desktop_file).find("\nExec=" + layout.current_program().string() + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(layout.incoming()));

  auto next = install(disk, "0.3.0", new_archive);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->previous, "0.2.1");
  EXPECT_EQ(next->bin_link, BinLinkState::already_ours);
  EXPECT_EQ(program_in_force(), new_program);
  EXPECT_EQ(read_text(layout.version_dir("0.2.1") / "tamberol"), "program 0.2.1");
}

// Whatever step fails, the version installed before stays in force and complete, and the next run
// installs cleanly over what the failed one left.
TEST_F(InstallLogic, AFailureAtAnyStepLeavesTheOldVersionInForce) {
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {
      {"the disk fills part-way through the program", {Op::write, "incoming/tamberol", 3, ENOSPC}},
      {"the disk fills in an icon", {Op::write, "incoming/icons/hicolor/256x256/apps/com.tamberolvx.launcher.png", 1, ENOSPC}},
      {"a folder cannot be made", {Op::make_dir, "incoming/icons", 1, ENOSPC}},
      {"a file cannot be flushed", {Op::sync_file, "incoming/tamberol", 1, EIO}},
      {"the unpacked folder cannot be flushed", {Op::sync_dir, "incoming", 1, EIO}},
      {"the version cannot be moved into place", {Op::rename_noreplace, "versions/0.3.0", 1, EXDEV}},
      {"the desktop file fills the disk", {Op::write, ".com.tamberolvx.launcher.desktop.partial", 1, ENOSPC}},
      {"an icon cannot be renamed into place", {Op::rename_replace, "apps/com.tamberolvx.launcher.png", 2, EIO}},
      {"the new link cannot be made", {Op::make_symlink, ".current.partial", 1, ENOSPC}},
      {"the link cannot be switched", {Op::rename_replace, "tamberol-launcher/current", 1, EIO}},
      {"the switched link cannot be flushed", {Op::sync_dir, "tamberol-launcher", 2, EIO}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    layout = layout_from([&](const char* name) -> std::optional<std::string> {
               if (std::string_view(name) == "HOME") return home.path().string();
               return std::nullopt;
             }).value();
    ASSERT_TRUE(install(disk, "0.2.1", old_archive));

    FaultyDisk faulty(c.fault);
    auto failed = install(faulty, "0.3.0", new_archive);
    ASSERT_TRUE(faulty.fired());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().disk_full, c.fault.error == ENOSPC) << failed.error().message;
    if (c.fault.error == ENOSPC) {
      EXPECT_NE(failed.error().message.find("The disk is full"), std::string::npos);
    }

    EXPECT_EQ(current_version(disk, layout), "0.2.1");
    EXPECT_EQ(program_in_force(), "program 0.2.1");
    EXPECT_EQ(read_text(layout.bin_link), "program 0.2.1");
    EXPECT_NE(read_text(layout.desktop_file).find("Exec=" + layout.current_program().string()), std::string::npos);

    auto retried = install(disk, "0.3.0", new_archive);
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(program_in_force(), new_program);
    EXPECT_FALSE(fs::exists(layout.incoming()));
    EXPECT_FALSE(fs::exists(partial_name_of(layout.current())));
    EXPECT_FALSE(fs::exists(partial_name_of(layout.desktop_file)));
  }
}

TEST_F(InstallLogic, TheSameVersionAgainReplacesItsFolderInOneSwap) {
  ASSERT_TRUE(install(disk, "0.2.1", old_archive));
  const std::string repaired = make_archive(launcher_files("program 0.2.1, repaired"));

  FaultyDisk faulty({Op::rename_exchange, "versions/0.2.1", 1, EIO});
  ASSERT_FALSE(install(faulty, "0.2.1", repaired));
  EXPECT_EQ(program_in_force(), "program 0.2.1");

  auto again = install(disk, "0.2.1", repaired);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->previous, std::nullopt);
  EXPECT_EQ(program_in_force(), "program 0.2.1, repaired");
  EXPECT_FALSE(fs::exists(layout.incoming()));
}

TEST_F(InstallLogic, WhatAnInterruptedRunLeftIsRemoved) {
  ASSERT_TRUE(install(disk, "0.2.1", old_archive));
  fs::create_directories(layout.incoming() / "icons");
  write_text(layout.incoming() / "tamberol", "half");
  fs::create_symlink("versions/0.1.0", partial_name_of(layout.current()));
  write_text(partial_name_of(layout.desktop_file), "half");
  write_text(partial_name_of(layout.icon_theme / "16x16/apps/com.tamberolvx.launcher.png"), "half");

  ASSERT_TRUE(install(disk, "0.3.0", new_archive));
  EXPECT_FALSE(fs::exists(layout.incoming()));
  EXPECT_FALSE(fs::is_symlink(partial_name_of(layout.current())));
  EXPECT_FALSE(fs::exists(partial_name_of(layout.desktop_file)));
  EXPECT_FALSE(fs::exists(partial_name_of(layout.icon_theme / "16x16/apps/com.tamberolvx.launcher.png")));
}

TEST_F(InstallLogic, ACommandThatIsNotOursIsLeftAlone) {
  write_text(layout.bin_link, "someone else's tamberol");
  auto outcome = install(disk, "0.2.1", old_archive);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->bin_link, BinLinkState::left_alone);
  EXPECT_EQ(read_text(layout.bin_link), "someone else's tamberol");
  EXPECT_FALSE(bin_link_is_ours(disk, layout));
}

TEST_F(InstallLogic, APersonsInstallKeepsThePreviousVersionAndRemovesOlderOnes) {
  const auto all_there = [](const std::string&) { return true; };
  ASSERT_EQ(person_install("0.1.0", make_archive(launcher_files("program 0.1.0")), all_there), 0);
  ASSERT_EQ(person_install("0.2.1", old_archive, all_there), 0);
  const auto versions = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(layout.versions())) names.insert(entry.path().filename());
    return names;
  };
  ASSERT_EQ(person_install("0.3.0", new_archive, all_there), 0);
  EXPECT_EQ(versions(), (std::set<std::string>{"0.2.1", "0.3.0"}));
  // The version in force again: the one before it stays too.
  ASSERT_EQ(person_install("0.3.0", new_archive, all_there), 0);
  EXPECT_EQ(versions(), (std::set<std::string>{"0.2.1", "0.3.0"}));
}

TEST_F(InstallLogic, MissingLibrariesAreNamedWithTheirPackagesAndNothingIsInstalled) {
  const RequiredLibrary libraries[] = {
      {"libc.so.6", "libc6"},
      {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1-0"},
      {"libgtk-3.so.0", "libgtk-3-0"},
      {"libgdk-3.so.0", "libgtk-3-0"},
  };
  const auto only_libc = [](const std::string& soname) { return soname == "libc.so.6"; };
  EXPECT_EQ(person_install("0.2.1", old_archive, only_libc, libraries), kExitMissingLibraries);
  EXPECT_FALSE(fs::exists(layout.root));
  EXPECT_FALSE(fs::exists(layout.desktop_file));

  const auto missing = missing_libraries(libraries, only_libc);
  EXPECT_EQ(describe_missing_libraries(missing),
            (std::vector<std::string>{"  libwebkit2gtk-4.1.so.0 (Debian package libwebkit2gtk-4.1-0)",
                                      "  libgtk-3.so.0 (Debian package libgtk-3-0)",
                                      "  libgdk-3.so.0 (Debian package libgtk-3-0)", "Install them with:",
                                      "  sudo apt install libwebkit2gtk-4.1-0 libgtk-3-0"}));
}

// After the launcher has ended for the update, a failed install must not leave the player without one.
TEST_F(InstallLogic, AFailedPassiveUpdateStartsTheLauncherInForceAgain) {
  const auto launcher_script = [](const std::string& version) {
    return "#!/bin/sh\necho \"" + version + " $$\" >> \"$HOME/started\"\nexec sleep 60\n";
  };
  ASSERT_TRUE(install(disk, "0.2.1", make_archive(launcher_files(launcher_script("0.2.1")))));
  const std::string next = make_archive(launcher_files(launcher_script("0.3.0")));
  const Package package = package_of("0.3.0", next);
  FaultyDisk full({Op::write, "incoming/tamberol", 1, ENOSPC});
  SetupLog log(false);
  const SetupContext context{full, layout, package, log, {{"HOME", layout.home.string()}},
                             [](const std::string&) { return true; }};
  EXPECT_EQ(run_passive_update(context, 0, std::nullopt, PassiveTimings{}), kExitFailed);
  EXPECT_EQ(current_version(disk, layout), "0.2.1");

  const fs::path started = layout.home / "started";
  ASSERT_TRUE(tamberol::testing::await_true([&] { return fs::exists(started) && !read_text(started).empty(); }));
  const std::string line = read_text(started);
  EXPECT_TRUE(line.starts_with("0.2.1 ")) << line;
  ::kill(std::stoi(line.substr(6)), SIGTERM);
  const std::string logged = read_text(layout.log_file());
  EXPECT_NE(logged.find("The disk is full"), std::string::npos) << logged;
  EXPECT_NE(logged.find("starting the launcher in force again, 0.2.1"), std::string::npos) << logged;
}

TEST(DesktopEntry, ExecNamesTheProgramAsOneQuotedArgument) {
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann/.local/share/tamberol-launcher/current/tamberol", "/home/ann/.local/share/tamberol-launcher/current/tamberol"},
      {"/home/ann b/current/tamberol", "\"/home/ann b/current/tamberol\""},
      {"/home/a\"b/$x`y/tamberol", "\"/home/a\\\\\"b/\\\\$x\\\\`y/tamberol\""},
      {"/home/back\\slash/tamberol", "\"/home/back\\\\\\\\slash/tamberol\""},
      {"/home/100%/tamberol", "/home/100%%/tamberol"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_argument(path), exec) << path;

  EXPECT_EQ(desktop_entry_for("[Desktop Entry]\nName=Tamberol\nExec=tamberol\nIcon=x", "/p/tamberol"),
            "[Desktop Entry]\nName=Tamberol\nExec=/p/tamberol\nIcon=x\n");
}

TEST(Layout, FollowsTheXdgDataHomeAndTheLaunchersDataRoot) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* root;
    const char* data;
    const char* web_view_cache;
  };
  const Case cases[] = {
      {{{"HOME", "/home/ann"}}, "/home/ann/.local/share/tamberol-launcher", "/home/ann/.local/share/Tamberol",
       "/home/ann/.cache/com.tamberolvx.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data/ann"}, {"XDG_CACHE_HOME", "/cache/ann"}},
       "/data/ann/tamberol-launcher", "/data/ann/Tamberol", "/cache/ann/com.tamberolvx.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "relative/share"}, {"XDG_CACHE_HOME", "relative/cache"}},
       "/home/ann/.local/share/tamberol-launcher", "/home/ann/.local/share/Tamberol",
       "/home/ann/.cache/com.tamberolvx.launcher"},
      {{{"HOME", "/home/ann"}, {"TAMBEROL_ROOT", "/games/tamberol"}}, "/home/ann/.local/share/tamberol-launcher",
       "/games/tamberol", "/home/ann/.cache/com.tamberolvx.launcher"},
  };
  for (const Case& c : cases) {
    auto layout = layout_from([&](const char* name) -> std::optional<std::string> {
      if (auto it = c.env.find(name); it != c.env.end()) return it->second;
      return std::nullopt;
    });
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->root, c.root);
    EXPECT_EQ(layout->launcher_data, c.data);
    EXPECT_EQ(layout->bin_link, "/home/ann/.local/bin/tamberol");
    EXPECT_EQ(layout->desktop_file, layout->data_home / "applications/com.tamberolvx.launcher.desktop");
    EXPECT_EQ(layout->web_view_data, layout->data_home / "com.tamberolvx.launcher");
    EXPECT_EQ(layout->web_view_cache, c.web_view_cache);
  }
  EXPECT_FALSE(layout_from([](const char*) { return std::optional<std::string>(); }));
}

TEST(Options, PassiveTakesNoOtherArgument) {
  struct Case {
    std::vector<std::string_view> args;
    std::optional<Mode> mode;
    bool remove_data = false;
  };
  const Case cases[] = {
      {{}, Mode::install},
      {{"--passive"}, Mode::passive},
      {{"--uninstall"}, Mode::uninstall},
      {{"--uninstall", "--remove-data"}, Mode::uninstall, true},
      {{"--remove-data", "--uninstall"}, Mode::uninstall, true},
      {{"--help"}, Mode::help},
      {{"--passive", "--passive"}, std::nullopt},
      {{"--passive", "--uninstall"}, std::nullopt},
      {{"--remove-data"}, std::nullopt},
      {{"--force"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto options = parse_options(c.args);
    ASSERT_EQ(options.has_value(), c.mode.has_value()) << (c.args.empty() ? "" : c.args.front());
    if (options) {
      EXPECT_EQ(options->mode, *c.mode);
      EXPECT_EQ(options->remove_data, c.remove_data);
    }
  }
}

TEST(Options, APassiveRunWaitsForTheLauncherTheVariableNamesElseForItsParent) {
  // None: a pid above the largest one the system hands out is refused.
  const std::pair<std::optional<std::string>, std::optional<uint32_t>> cases[] = {
      {"4242", 4242}, {"32768", 32768}, {std::nullopt, 7}, {"", 7}, {"0", 7}, {"-1", 7}, {"12x", 7}, {" 12", 7},
      {"32769", std::nullopt}, {"99999999999", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [named, expected] : cases) {
    auto pid = launcher_to_wait_for(named, 7, 32768);
    EXPECT_EQ(pid ? std::optional<uint32_t>(*pid) : std::nullopt, expected) << named.value_or("none");
  }
}

TEST(PackageArchive, ReadsOnlyPlainFilesAndFoldersInsideTheVersionFolder) {
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"tamberol", "tamberol"}, {"./icons//hicolor/", "icons/hicolor"}, {"a/./b", "a/b"},
      {"/etc/passwd", std::nullopt}, {"../x", std::nullopt}, {"a/../../x", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
  };
  for (const auto& [raw, safe] : names) EXPECT_EQ(safe_entry_path(raw), safe) << raw;

  TempDir tmp;
  RealDisk disk;
  const std::vector<PackageFile> refused[] = {
      {{"tamberol", "program", 0755}, {"link", "/etc/passwd", 0777, false, true}},
      {{"../tamberol", "program", 0755}},
      {{"icons/x.png", "icon"}},  // no program
  };
  int n = 0;
  for (const auto& files : refused) {
    EXPECT_FALSE(stage_package(disk, make_archive(files), tmp / ("staged" + std::to_string(++n))));
  }
  std::string damaged = make_archive(launcher_files("program"));
  damaged[damaged.size() / 2] ^= 0x55;
  EXPECT_FALSE(stage_package(disk, damaged, tmp / "damaged"));
  EXPECT_FALSE(fs::exists(tmp.path().parent_path() / "etc"));
}

TEST(Processes, TheWaitForAnotherProcessIsBounded) {
  core::platform::SpawnRequest request;
  request.program = "/bin/sleep";
  request.args = {"30"};
  request.environment = core::platform::current_environment();
  auto child = core::platform::spawn_process(request);
  ASSERT_TRUE(child);
  EXPECT_EQ(core::platform::wait_for_process_end(child->pid(), std::chrono::milliseconds(100)), false);
  ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
  EXPECT_EQ(core::platform::wait_for_process_end(child->pid(), std::chrono::seconds(20)), true);
  (void)child->wait();

  auto failing = StartedProgram::start("/bin/false", {}, "/", {});
  ASSERT_TRUE(failing);
  auto exit = failing->exit_within(std::chrono::seconds(20));
  ASSERT_TRUE(exit && *exit);
  EXPECT_EQ(describe_exit(**exit), "exit code 1");
}

}  // namespace
}  // namespace tamberol::setup
