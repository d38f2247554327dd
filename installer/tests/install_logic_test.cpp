// The installer's logic on a real disk in a temporary home, with faults injected into single operations.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <future>

#include "core/accounts/accounts_file.h"
#include "core/fsutil/data_folder_lock.h"
#include "core/instances/registry.h"
#include "core/platform/in_place_lock.h"
#include "core/platform/process.h"
#include "core/state/state.h"
#include "core/tests/support/await.h"
#include "core/tests/support/temp_dir.h"
#include "installer/cli/options.h"
#include "installer/install/desktop_integration.h"
#include "installer/install/install.h"
#include "installer/install/installed_copy.h"
#include "installer/install/stage.h"
#include "installer/install/versions.h"
#include "installer/modes/modes.h"
#include "installer/package/package_reader.h"
#include "installer/platform/processes.h"
#include "installer/tests/support/faulty_disk.h"
#include "installer/tests/support/package_builder.h"
#include "installer/uninstall/launcher_data.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using tamberol::testing::await_true;
using tamberol::testing::read_text;
using tamberol::testing::TempDir;
using tamberol::testing::write_text;

// A program large enough that it is written in several chunks.
std::string big_program(const std::string& name) {
  // The loop stops at the first whole repeat that reaches 2 << 20 = 2097152 bytes. "program 0.3.0
  // " is 14 bytes, so that takes 149797 repeats and gives 2097158 bytes. A fault on the third
  // write of the program needs the text to stay this large.
  std::string text;
  while (text.size() < (2u << 20)) text += name + " ";
  return text;
}

// state.json as the launcher writes it on its first start.
void write_launchers_state(const fs::path& data) {
  core::StateFile state;
  state.install_id = core::new_install_id();
  // ASSERT_TRUE returns from this helper only. The calling test goes on with the failure recorded,
  // so a later check may fail as a consequence of this one.
  ASSERT_TRUE(core::save_state(data / "state.json", state));
}

// Gives each test a temporary home, a layout resolved from it and two ready packages. The disk is
// a parameter of the install helpers, so a test can run one install on the real disk and the next
// on a faulty one over the same files.
class InstallLogic : public ::testing::Test {
 protected:
  // Runs in the constructor body, when tmp already exists and layout can be assigned. A test that
  // works through a table calls use_home or live_in again to point layout at a new home for each
  // row.
  InstallLogic() { use_home(tmp / "home"); }

  // The layout of a user whose home folder this is.
  void use_home(const fs::path& home) {
    // Only HOME is answered and every other variable reads as unset. An XDG_DATA_HOME or
    // TAMBEROL_ROOT in the environment of the test run therefore cannot move the layout out of the
    // temporary home. value() throws if no layout can be made.
    layout = layout_from([&](const char* name) -> std::optional<std::string> {
               if (std::string_view(name) == "HOME") return home.string();
               return std::nullopt;
             }).value();
  }

  // The layout of a user whose home is this folder.
  void live_in(const fs::path& home) {
    layout = layout_from([&](const char* name) -> std::optional<std::string> {
               if (std::string_view(name) == "HOME") return home.string();
               return std::nullopt;
             }).value();
  }

  // Runs install_package alone, with a probe that accepts every library. Removing older versions
  // is not part of this path; tests that need it go through person_install.
  Result<InstallOutcome> install(Disk& on, std::string_view version, const std::string& archive) {
    const Package package = package_of(version, archive);
    SetupLog log(false);
    const SetupContext context{on, layout, package, log, {}, [](const std::string&) { return true; }};
    // The lock stays in scope until install_package has returned, so the whole install runs under
    // it. A lock that cannot be taken comes back as the install's own failure, and the caller
    // checks one result for both.
    auto lock = lock_installation(on, layout);
    if (!lock) return std::unexpected(lock.error());
    return install_package(context);
  }

  int person_install(std::string_view version, const std::string& archive, const LibraryProbe& probe,
                     std::span<const RequiredLibrary> libraries = {}) {
    return person_install_on(disk, version, archive, probe, libraries);
  }
  // Unlike install, this takes no lock of its own and returns the exit code of the complete run.
  // With the default empty list there is no required library that the probe could turn down.
  int person_install_on(Disk& on, std::string_view version, const std::string& archive, const LibraryProbe& probe,
                        std::span<const RequiredLibrary> libraries = {}) {
    Package package = package_of(version, archive);
    package.libraries = libraries;
    SetupLog log(false);
    const SetupContext context{on, layout, package, log, {}, probe};
    return run_person_install(context, false);
  }

  // Reads the program through the current link, so the text tells which version the link leads to
  // and also that the file behind it can be read.
  std::string program_in_force() { return read_text(layout.current_program()); }

  TempDir tmp;
  Layout layout;
  RealDisk disk;
  const std::string old_archive = make_archive(launcher_files("program 0.2.1"));
  const std::string new_program = big_program("program 0.3.0");
  // Built from new_program, which has to stay declared above it: members are initialised in the
  // order of their declaration.
  const std::string new_archive = make_archive(launcher_files(new_program));
};

TEST_F(InstallLogic, InstallsTheVersionFolderLinksDesktopFileAndIcons) {
  auto outcome = install(disk, "0.2.1", old_archive);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->previous, std::nullopt);
  EXPECT_EQ(outcome->bin_link, BinLinkState::made);

  // The link's target is relative to the folder that holds it, not an absolute path, and the
  // comparison is with the exact text stored in the link.
  EXPECT_EQ(fs::read_symlink(layout.current()), "versions/0.2.1");
  EXPECT_EQ(program_in_force(), "program 0.2.1");
  EXPECT_EQ(fs::status(layout.version_dir("0.2.1") / "tamberol").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // The command points at the path through current and not into a version's folder. Switching
  // current is then enough to move the command to another version, and the second install below
  // finds nothing to change in it.
  EXPECT_EQ(fs::read_symlink(layout.bin_link), layout.current_program());
  // The test package puts the program's text into its icons, so an icon's content shows which
  // version it was installed from.
  EXPECT_EQ(read_text(layout.icon_theme / "256x256/apps/com.tamberolvx.launcher.png"), "icon 256 of program 0.2.1");
  // The newlines on both sides pin the whole line. An extra argument after the path, or an Exec
  // key that only ends in this text, would not match.
  EXPECT_NE(read_text(layout.desktop_file).find("\nExec=" + layout.current_program().string() + "\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(layout.incoming()));

  auto next = install(disk, "0.3.0", new_archive);
  ASSERT_TRUE(next) << next.error().message;
  // previous names the version that current pointed to before. It is empty on a first install and
  // also when the version already in force is installed again.
  EXPECT_EQ(next->previous, "0.2.1");
  EXPECT_EQ(next->bin_link, BinLinkState::already_ours);
  EXPECT_EQ(program_in_force(), new_program);
  // install_package leaves the old version's folder complete, which is what makes a way back
  // possible. Pruning is a separate step.
  EXPECT_EQ(read_text(layout.version_dir("0.2.1") / "tamberol"), "program 0.2.1");
}

// Whatever step fails, the version installed before stays in force and complete, and the next run
// installs cleanly over what the failed one left.
TEST_F(InstallLogic, AFailureAtAnyStepLeavesTheOldVersionInForce) {
  // A fault names the operation, the path it applies to, which matching call fails (counted from
  // 1) and the errno. The icon row with 2 lets the first icon be renamed into place and fails the
  // second, so the failure comes with the icons half replaced.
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
    // A new home for each row keeps what one fault left behind from reaching the next row.
    TempDir home;
    use_home(home.path());
    ASSERT_TRUE(install(disk, "0.2.1", old_archive));

    // Made after 0.2.1 is installed on the real disk, so the calls it counts are those of the
    // 0.3.0 install alone.
    FaultyDisk faulty(c.fault);
    auto failed = install(faulty, "0.3.0", new_archive);
    // Checked before the result, so a row whose path or count no longer matches any operation is
    // reported as such and not as an install that wrongly succeeded.
    ASSERT_TRUE(faulty.fired());
    ASSERT_FALSE(failed);
    // The flag has to follow the errno: the ENOSPC rows expect it set, and the EIO and EXDEV rows
    // expect it unset.
    EXPECT_EQ(failed.error().disk_full, c.fault.error == ENOSPC) << failed.error().message;
    if (c.fault.error == ENOSPC) {
      EXPECT_NE(failed.error().message.find("The disk is full"), std::string::npos);
    }

    EXPECT_EQ(current_version(disk, layout), "0.2.1");
    EXPECT_EQ(program_in_force(), "program 0.2.1");
    // Follows the command link, then current, then the version's folder, so every link of the
    // chain has to resolve after the failure.
    EXPECT_EQ(read_text(layout.bin_link), "program 0.2.1");
    EXPECT_NE(read_text(layout.desktop_file).find("Exec=" + layout.current_program().string()), std::string::npos);

    // The retry runs on the real disk over whatever the failed run left. It has to succeed and
    // also clear the working names, both the incoming folder and the partial names.
    auto retried = install(disk, "0.3.0", new_archive);
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ(program_in_force(), new_program);
    EXPECT_FALSE(fs::exists(layout.incoming()));
    EXPECT_FALSE(fs::exists(partial_name_of(layout.current())));
    EXPECT_FALSE(fs::exists(partial_name_of(layout.desktop_file)));
  }
}

// The desktop learns of a first install only once it is complete: whatever step fails after the version's
// folder is in place, no menu entry, icon, command or version folder is left, also when an interrupted run
// left that folder (intact, or damaged and so replaced), and the next run installs cleanly.
TEST_F(InstallLogic, AFailedFirstInstallLeavesNothingOnTheDesktop) {
  // The state of versions/0.3.0 before the run: absent, a complete staged copy, or a staged copy
  // whose program was overwritten. In the last two, current does not name the folder yet, so the
  // run still counts as a first install.
  enum class Leftover { none, intact, damaged };
  struct Case {
    const char* name;
    Leftover leftover;
    Fault fault;
  };
  const Case cases[] = {
      {"the placed folder cannot be flushed", Leftover::none, {Op::sync_dir, "tamberol-launcher/versions", 1, EIO}},
      {"the menu entry fills the disk", Leftover::none, {Op::write, ".com.tamberolvx.launcher.desktop.partial", 1, ENOSPC}},
      {"an icon cannot be renamed into place", Leftover::none,
       {Op::rename_replace, "apps/com.tamberolvx.launcher.png", 2, EIO}},
      {"current cannot be switched", Leftover::none, {Op::rename_replace, "tamberol-launcher/current", 1, EIO}},
      {"the menu entry fills the disk after an interrupted run", Leftover::intact,
       {Op::write, ".com.tamberolvx.launcher.desktop.partial", 1, ENOSPC}},
      {"current cannot be switched after an interrupted run", Leftover::intact,
       {Op::rename_replace, "tamberol-launcher/current", 1, EIO}},
      {"the replaced folder cannot be flushed", Leftover::damaged, {Op::sync_dir, "tamberol-launcher/versions", 1, EIO}},
  };
  const auto all_there = [](const std::string&) { return true; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    use_home(home.path());
    if (c.leftover != Leftover::none) {
      // A run killed once the folder was in place, before `current` named it.
      ASSERT_TRUE(make_dirs(disk, layout.versions()));
      // Staged directly under its final name rather than in the incoming folder, which gives the
      // same result as a run that stopped right after the move.
      ASSERT_TRUE(stage_package(disk, new_archive, layout.version_dir("0.3.0")));
      if (c.leftover == Leftover::damaged) write_text(layout.version_dir("0.3.0") / "tamberol", "half a program");
    }
    FaultyDisk faulty(c.fault);
    // Goes through the complete run, so what is checked is the exit code that the person's shell
    // would see as well as the state of the disk.
    EXPECT_EQ(person_install_on(faulty, "0.3.0", new_archive, all_there), kExitFailed);
    ASSERT_TRUE(faulty.fired());

    EXPECT_FALSE(fs::exists(layout.desktop_file));
    // Both sizes are checked because the rename fault hits the second icon: the first is already
    // in place by then and has to be taken back.
    for (const char* size : {"16x16", "256x256"}) {
      EXPECT_FALSE(fs::exists(layout.icon_theme / size / "apps/com.tamberolvx.launcher.png")) << size;
    }
    // is_symlink looks at the link itself. fs::exists follows it and would also answer false for a
    // link left dangling once the version's folder is gone.
    EXPECT_FALSE(fs::is_symlink(layout.bin_link));
    EXPECT_FALSE(fs::is_symlink(layout.current()));
    EXPECT_FALSE(fs::exists(layout.version_dir("0.3.0")));
    // The versions folder goes too, also in the rows where it was there before the run started.
    EXPECT_FALSE(fs::exists(layout.versions()));

    ASSERT_EQ(person_install("0.3.0", new_archive, all_there), 0);
    EXPECT_EQ(read_text(layout.bin_link), new_program);
    EXPECT_TRUE(fs::exists(layout.desktop_file));
  }
}

// Where the command cannot be made, the launcher is installed all the same (the menu entry and the full
// path start it), and the outcome says why; once its folder can be made, the next run makes it.
TEST_F(InstallLogic, ACommandThatCannotBeMadeIsLeftOutOfAnInstallThatGoesOn) {
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // else ~/.local/bin is a file
    const char* failure;
  };
  const Case cases[] = {
      {"the command's folder is a file", std::nullopt, "Could not create the folder"},
      {"the command's folder is read-only", Fault{Op::make_symlink, ".tamberol.partial", 1, EROFS},
       "Could not create the link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    use_home(home.path());
    // Puts a plain file where ~/.local/bin should be, so making the folder fails with a real error
    // of the file system and not an injected one.
    if (!c.fault) write_text(layout.bin_link.parent_path(), "a file of the player's");
    // Rows without a fault get one on a path the install does not use. The disk then behaves like
    // the real one and fired() stays false, which the check after the install confirms.
    FaultyDisk faulty(c.fault.value_or(Fault{Op::make_dir, "never", 1, EIO}));
    auto outcome = install(faulty, "0.3.0", new_archive);
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(faulty.fired(), c.fault.has_value());
    EXPECT_EQ(outcome->bin_link, BinLinkState::not_made);
    // Only the start of the message is compared, because the text goes on with a path inside the
    // temporary home, which differs from run to run.
    EXPECT_TRUE(outcome->bin_link_failure.starts_with(c.failure)) << outcome->bin_link_failure;
    EXPECT_EQ(program_in_force(), new_program);
    EXPECT_TRUE(fs::exists(layout.desktop_file));
    EXPECT_TRUE(fs::exists(layout.icon_theme / "256x256/apps/com.tamberolvx.launcher.png"));
    EXPECT_FALSE(fs::is_symlink(layout.bin_link));
    // The link is first made under its partial name and then renamed. A failure between the two
    // steps must not leave the partial one in the player's folder.
    EXPECT_FALSE(fs::is_symlink(partial_name_of(layout.bin_link)));

    // Clears the obstacle by hand. The other row needs nothing, as its obstacle was the faulty
    // disk and the next install uses the real one.
    if (!c.fault) fs::remove(layout.bin_link.parent_path());
    auto again = install(disk, "0.3.0", new_archive);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->bin_link, BinLinkState::made);
    EXPECT_EQ(read_text(layout.bin_link), new_program);
  }
}

// lstat gives the inode of the path itself, not of a link's target. EXPECT is used because ASSERT
// only works in functions that return void; if lstat fails, the zeroed struct makes the result 0.
uint64_t inode_of(const fs::path& path) {
  struct ::stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// The version in force again: a folder with every file as packed (and anything else beside) is left as it
// is and only its missing menu entry and command come back; any file missing or other than packed (bytes,
// size, permissions, a link on the way) has the folder replaced.
TEST_F(InstallLogic, TheVersionInForceAgainIsKeptWhenIntactAndReplacedWhenDamaged) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;  // of the version folder
    bool intact;
  };
  const Case cases[] = {
      {"untouched, with a file of its own", [](const fs::path& v) { write_text(v / "notes.txt", "mine"); }, true},
      {"the program's bytes", [&](const fs::path& v) {
         // Flips the lowest bit of the byte in the middle. Size and permissions stay the same, so
         // only a comparison of the content can find the damage.
         std::string program = read_text(v / "tamberol");
         program[program.size() / 2] ^= 1;
         write_text(v / "tamberol", program);
       }, false},
      {"a shorter program", [](const fs::path& v) { fs::resize_file(v / "tamberol", 1000); }, false},
      {"a missing icon",
       [](const fs::path& v) { fs::remove(v / "icons/hicolor/16x16/apps/com.tamberolvx.launcher.png"); }, false},
      {"a program that does not run",
       [](const fs::path& v) { fs::permissions(v / "tamberol", fs::perms::owner_exec, fs::perm_options::remove); }, false},
      {"an icon folder that is a link to the same icons", [](const fs::path& v) {
         // Reading through the link still yields the right bytes. The row passes only if each
         // folder on the way is checked to be a real folder.
         fs::rename(v / "icons/hicolor/256x256", v / "elsewhere");
         fs::create_symlink(v / "elsewhere", v / "icons/hicolor/256x256");
       }, false},
      {"a folder where the menu entry goes", [](const fs::path& v) {
         // The name is still there but is now a folder, so a check that merely looks for the
         // entry's existence would miss it.
         fs::remove(v / "com.tamberolvx.launcher.desktop");
         fs::create_directory(v / "com.tamberolvx.launcher.desktop");
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    use_home(home.path());
    ASSERT_TRUE(install(disk, "0.2.1", old_archive));
    ASSERT_TRUE(install(disk, "0.3.0", new_archive));
    const fs::path version = layout.version_dir("0.3.0");
    c.change(version);
    // The menu entry and the command are removed in every row, so the next install has to bring
    // them back even when it keeps the version's folder untouched.
    fs::remove(layout.desktop_file);
    fs::remove(layout.bin_link);
    // The inodes are read after the row's change and before the next install, so a difference can
    // only come from the install itself.
    const uint64_t folder = inode_of(version);
    const uint64_t program = inode_of(version / "tamberol");

    auto again = install(disk, "0.3.0", new_archive);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->already_installed, c.intact);
    EXPECT_EQ(again->previous, std::nullopt);
    // An intact copy keeps both inodes, meaning that neither the folder nor the program was
    // written anew. For a damaged copy at least one of them has to differ.
    EXPECT_EQ(inode_of(version) == folder && inode_of(version / "tamberol") == program, c.intact);
    // Only the intact row writes notes.txt, so this shows that a file the package does not know
    // survives when the folder is kept.
    EXPECT_EQ(fs::exists(version / "notes.txt"), c.intact);
    auto difference = how_installed_copy_differs(disk, new_archive, version);
    // Two questions in one value: the outer result says whether the comparison could be made, and
    // the optional inside is empty when the copy matches the archive.
    ASSERT_TRUE(difference);
    EXPECT_EQ(*difference, std::nullopt);
    EXPECT_EQ(read_text(layout.bin_link), new_program);
    EXPECT_TRUE(fs::exists(layout.desktop_file));
    EXPECT_TRUE(fs::exists(layout.version_dir("0.2.1")));
    EXPECT_FALSE(fs::exists(layout.incoming()));
  }
}

// The version in force again, with its menu entry, icons and command as they are: nothing is written, so
// a full disk does not fail an install that changes nothing.
TEST_F(InstallLogic, TheVersionInForceAgainNeedsNoRoomOnTheDisk) {
  ASSERT_TRUE(install(disk, "0.3.0", new_archive));
  // One run for each way of making something new on the disk: a file, a folder and a link. Each
  // has to succeed and report the version as already installed without meeting its fault.
  for (const Op op : {Op::create_file, Op::make_dir, Op::make_symlink}) {
    FaultyDisk full(Fault{op, "", 1, ENOSPC});
    auto again = install(full, "0.3.0", new_archive);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_TRUE(again->already_installed);
    EXPECT_FALSE(full.fired());
  }
}

// Only folders named as versions are pruned, none through a link, and none that a program runs from (a
// launcher the player started while an update ran): neither by pruning nor by a rollback.
TEST_F(InstallLogic, PruningRemovesOnlyTheInstallersVersionFoldersThatNothingRunsFrom) {
  ASSERT_TRUE(install(disk, "0.2.1", old_archive));
  ASSERT_TRUE(install(disk, "0.3.0", new_archive));
  // Of the extra entries only 0.1.0 may go. "notes" is not a version's name, 0.0.9 is a file,
  // 0.0.8 is a link to a folder of the player's, and 0.0.7 has a program running from it.
  write_text(layout.versions() / "0.1.0/tamberol", "program 0.1.0");
  write_text(layout.versions() / "notes/todo.txt", "the player's");
  write_text(layout.versions() / "0.0.9", "a file");
  write_text(tmp / "elsewhere/0.0.8/photo.jpg", "the player's");
  fs::create_symlink(tmp / "elsewhere/0.0.8", layout.versions() / "0.0.8");
  fs::create_directories(layout.versions() / "0.0.7");
  // A copy of a real program is needed here, because the check is about a live process whose
  // executable lies in the folder. A script would run as the shell, from the shell's own path.
  fs::copy_file("/bin/sleep", layout.versions() / "0.0.7/tamberol");
  core::platform::SpawnRequest request;
  request.program = layout.versions() / "0.0.7/tamberol";
  request.args = {"60"};
  auto running = core::platform::spawn_process(request);
  ASSERT_TRUE(running);

  std::vector<std::string> notes;
  // The listed versions are kept by name. Everything else is judged by its kind, its name and
  // whether something runs from it, and each decision reported to the callback lands in notes.
  remove_other_versions(disk, layout, {"0.3.0", "0.2.1"}, [&](std::string_view text) { notes.emplace_back(text); });
  std::set<std::string> left;
  // Collected into a set because a directory iterator gives its entries in no fixed order.
  for (const auto& entry : fs::directory_iterator(layout.versions())) left.insert(entry.path().filename());
  EXPECT_EQ(left, (std::set<std::string>{"0.0.7", "0.0.8", "0.0.9", "0.2.1", "0.3.0", "notes"}));
  EXPECT_EQ(read_text(tmp / "elsewhere/0.0.8/photo.jpg"), "the player's");
  EXPECT_EQ(read_text(layout.versions() / "notes/todo.txt"), "the player's");
  EXPECT_EQ(std::ranges::count_if(notes, [](const std::string& n) { return n.starts_with("removed the old version"); }), 1);
  EXPECT_NE(std::ranges::find(notes, "kept the old version 0.0.7: a launcher runs from it"), notes.end());
  // Asking for the one folder directly meets the same refusal, which is what protects a running
  // launcher when a rollback and not the pruning wants the folder gone.
  EXPECT_EQ(remove_version_folder(disk, layout, "0.0.7"), FolderRemoval::in_use);
  EXPECT_TRUE(fs::exists(layout.versions() / "0.0.7/tamberol"));

  ::kill(static_cast<pid_t>(running->pid()), SIGKILL);
  // Sending SIGKILL does not wait for the end. Only after wait has returned is the process certain
  // to be gone, and the folder can be removed.
  ASSERT_TRUE(running->wait());
  EXPECT_EQ(remove_version_folder(disk, layout, "0.0.7"), FolderRemoval::removed);
}

TEST_F(InstallLogic, TheSameVersionAgainReplacesItsFolderInOneSwap) {
  ASSERT_TRUE(install(disk, "0.2.1", old_archive));
  const std::string repaired = make_archive(launcher_files("program 0.2.1, repaired"));

  // An exchange swaps two names in one step, so current does not lead to a missing folder in
  // between. With that step made to fail, the version's name still has to hold the old program.
  FaultyDisk faulty({Op::rename_exchange, "versions/0.2.1", 1, EIO});
  ASSERT_FALSE(install(faulty, "0.2.1", repaired));
  EXPECT_EQ(program_in_force(), "program 0.2.1");

  auto again = install(disk, "0.2.1", repaired);
  ASSERT_TRUE(again) << again.error().message;
  // Empty although a folder was replaced: the version before and after is the same, so there is no
  // earlier one to report.
  EXPECT_EQ(again->previous, std::nullopt);
  EXPECT_EQ(program_in_force(), "program 0.2.1, repaired");
  EXPECT_FALSE(fs::exists(layout.incoming()));
}

TEST_F(InstallLogic, WhatAnInterruptedRunLeftIsRemoved) {
  ASSERT_TRUE(install(disk, "0.2.1", old_archive));
  // Plants leftovers under each kind of working name: the incoming folder, the partial link, the
  // partial menu entry and a partial icon. The following install has to use or clear them without
  // tripping over what is already there.
  fs::create_directories(layout.incoming() / "icons");
  write_text(layout.incoming() / "tamberol", "half");
  fs::create_symlink("versions/0.1.0", partial_name_of(layout.current()));
  write_text(partial_name_of(layout.desktop_file), "half");
  write_text(partial_name_of(layout.icon_theme / "16x16/apps/com.tamberolvx.launcher.png"), "half");

  ASSERT_TRUE(install(disk, "0.3.0", new_archive));
  EXPECT_FALSE(fs::exists(layout.incoming()));
  // The planted link names versions/0.1.0, which was not installed. fs::exists would answer false
  // for it even if it were still there, so the link itself is looked at.
  EXPECT_FALSE(fs::is_symlink(partial_name_of(layout.current())));
  EXPECT_FALSE(fs::exists(partial_name_of(layout.desktop_file)));
  EXPECT_FALSE(fs::exists(partial_name_of(layout.icon_theme / "16x16/apps/com.tamberolvx.launcher.png")));
}

TEST_F(InstallLogic, ACommandThatIsNotOursIsLeftAlone) {
  write_text(layout.bin_link, "someone else's tamberol");
  auto outcome = install(disk, "0.2.1", old_archive);
  ASSERT_TRUE(outcome);
  // A file of someone else's at the command's path is neither replaced nor a reason to fail. The
  // outcome reports it as left_alone, which is distinct from not_made, where making the link was
  // tried and failed.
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
  // 0.2.1 stays as the version to go back to, while 0.1.0, two steps back, is pruned by this run.
  EXPECT_EQ(versions(), (std::set<std::string>{"0.2.1", "0.3.0"}));
  // The version in force again: the one before it stays too.
  ASSERT_EQ(person_install("0.3.0", new_archive, all_there), 0);
  // A repeated install has no previous version to report, so pruning must not take that as leave
  // to remove 0.2.1.
  EXPECT_EQ(versions(), (std::set<std::string>{"0.2.1", "0.3.0"}));
}

TEST_F(InstallLogic, MissingLibrariesAreNamedWithTheirPackagesAndNothingIsInstalled) {
  const RequiredLibrary libraries[] = {
      {"libc.so.6", "libc6"},
      {"libwebkit2gtk-4.1.so.0", "libwebkit2gtk-4.1-0"},
      {"libgtk-3.so.0", "libgtk-3-0"},
      {"libgdk-3.so.0", "libgtk-3-0"},
  };
  // Accepts one of the four entries. The other three count as missing, and they come from only two
  // packages, which the expected command below shows.
  const auto only_libc = [](const std::string& soname) { return soname == "libc.so.6"; };
  EXPECT_EQ(person_install("0.2.1", old_archive, only_libc, libraries), kExitMissingLibraries);
  // The installation's root folder must not exist at all, so the libraries have to be checked
  // before the first folder is made.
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
  // $$ is the shell's pid, and exec keeps it for the sleep that follows. The pid noted in the file
  // is therefore the one to signal when the test wants the launcher to end.
  const auto launcher_script = [](const std::string& version) {
    return "#!/bin/sh\necho \"" + version + " $$\" >> \"$HOME/started\"\nexec sleep 60\n";
  };
  ASSERT_TRUE(install(disk, "0.2.1", make_archive(launcher_files(launcher_script("0.2.1")))));
  const std::string next = make_archive(launcher_files(launcher_script("0.3.0")));
  const Package package = package_of("0.3.0", next);
  // Fails the first write of the new program, so the update stops while unpacking and current has
  // not been switched.
  FaultyDisk full({Op::write, "incoming/tamberol", 1, ENOSPC});
  SetupLog log(false);
  // The launcher script writes to $HOME/started, so it needs the HOME of the temporary layout and
  // not that of whoever runs the tests.
  const SetupContext context{full, layout, package, log, {{"HOME", layout.home.string()}},
                             [](const std::string&) { return true; }};
  // The second argument is the pid of the launcher to wait for, 0 here because none is running.
  // The code stays kExitFailed even though the launcher in force is started again, as the update
  // itself did not happen.
  EXPECT_EQ(run_passive_update(context, 0, std::nullopt, PassiveTimings{}), kExitFailed);
  EXPECT_EQ(current_version(disk, layout), "0.2.1");

  const fs::path started = layout.home / "started";
  // The script runs on its own, so its note has to be waited for. The shell creates the file
  // before echo writes to it, which is why an empty file is not enough.
  ASSERT_TRUE(tamberol::testing::await_true([&] { return fs::exists(started) && !read_text(started).empty(); }));
  const std::string line = read_text(started);
  // "0.2.1 " is six characters long, so the pid that is read for the signal below starts at index
  // 6: from "0.2.1 4242" that gives 4242.
  EXPECT_TRUE(line.starts_with("0.2.1 ")) << line;
  ::kill(std::stoi(line.substr(6)), SIGTERM);
  const std::string logged = read_text(layout.log_file());
  EXPECT_NE(logged.find("The disk is full"), std::string::npos) << logged;
  EXPECT_NE(logged.find("starting the launcher in force again, 0.2.1"), std::string::npos) << logged;
}

// Launchers as shell scripts that note their start ($HOME/started: version, pid, the installer's pid
// variable) and then behave as asked: "up" says the word on the installer's channel and stays, "silent"
// stays without it, "exit0"/"exit1" end at once, "up-then-exit1" says it and ends, "other-bytes" says
// something that is no word and stays.
std::string scripted_launcher(const std::string& version, const std::string& way) {
  // The :-none default writes a word when the variable is unset or empty. The line then always has
  // three fields, as the reader of the file expects.
  std::string script = "#!/bin/sh\necho \"" + version + " $$ ${TAMBEROL_LAUNCHER_PID:-none}\" >> \"$HOME/started\"\n";
  if (way == "up" || way == "up-then-exit1") {
    // The word is written only when the variable names a channel. Without the guard a start
    // without one would end in a redirection to an empty descriptor.
    script += "[ -z \"$TAMBEROL_READY_FD\" ] || printf 'ready\\n' >&\"$TAMBEROL_READY_FD\"\n";
  }
  if (way == "other-bytes") script += "printf 'ready?\\n' >&\"$TAMBEROL_READY_FD\"\n";
  if (way == "exit0") return script + "exit 0\n";
  if (way == "exit1" || way == "up-then-exit1") return script + "exit 1\n";
  // exec: the script's pid is the waiting program's, so ending the pid ends the launcher.
  return script + "exec sleep 60 3>&-\n";
}

// One line of $HOME/started as scripted_launcher writes it, split at white space, in the order of
// these fields.
struct StartedLauncher {
  std::string version;
  int pid;
  // Kept as text because it holds either the pid the launcher was handed or the word "none".
  std::string launcher_pid;
};

// Adds launchers that really start as processes. They report through $HOME/started, and the tests
// read that file together with the installer's log and its two record files to learn what the
// update did.
class PassiveUpdate : public InstallLogic {
 protected:
  // Runs before the base class's members are destroyed, so the file with the pids can still be
  // read. Tests whose home lives only for one row call end_started themselves before it goes.
  ~PassiveUpdate() override { end_started(); }

  // Goes by the file and not by process handles, since the installer and not the test started
  // these launchers. For one that has already ended kill just fails, and the result is ignored.
  void end_started() const {
    for (const StartedLauncher& s : started()) ::kill(s.pid, SIGKILL);
  }

  // 0.2.1 installed and in force, behaving as `old_way` when it is started again.
  void install_old(const std::string& old_way) {
    // Installing does not start the launcher, so the list of starts is still empty when the update
    // begins.
    ASSERT_TRUE(install(disk, "0.2.1", make_archive(launcher_files(scripted_launcher("0.2.1", old_way)))));
  }

  int update(Disk& on, const std::string& version, const std::string& way,
             const std::optional<std::string>& expected = std::nullopt) {
    archive_ = make_archive(launcher_files(scripted_launcher(version, way)));
    const Package package = package_of(version, archive_);
    SetupLog log(false);
    // The two TAMBEROL_ variables are planted as an installer started by a launcher would have
    // them. The pid must not be passed on, and the new launcher's word arrives only if the
    // descriptor it gets is the installer's own channel and not this 9.
    const SetupContext context{on, layout, package, log,
                               {{"HOME", layout.home.string()}, {"TAMBEROL_LAUNCHER_PID", "4242"}, {"TAMBEROL_READY_FD", "9"}},
                               [](const std::string&) { return true; }};
    return run_passive_update(context, 0, expected, timings);
  }

  std::vector<StartedLauncher> started() const {
    std::vector<StartedLauncher> out;
    std::ifstream in(layout.home / "started");
    // Reading stops at the first line without all three fields. A file that is not there yet gives
    // an empty list, so this can be polled before the first launcher has started.
    for (StartedLauncher s; in >> s.version >> s.pid >> s.launcher_pid;) out.push_back(s);
    return out;
  }
  std::vector<std::string> started_versions() const {
    std::vector<std::string> out;
    for (const StartedLauncher& s : started()) out.push_back(s.version);
    return out;
  }
  // A log that does not exist yet reads as empty text, which lets a test poll it while an update
  // is still running.
  std::string log_text() const {
    std::ifstream in(layout.log_file());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }
  std::string refused() const {
    std::ifstream in(layout.root / "refused-versions");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A missing file gives nullopt, so the absence of a notice cannot be confused with an empty one.
  std::optional<std::string> notice() const {
    if (!fs::exists(layout.root / "update-failed")) return std::nullopt;
    return read_text(layout.root / "update-failed");
  }

  // start_grace shows up in the log as "within 3 s", which the silent case looks for, so the two
  // have to change together. The other two bound the wait for the old launcher: until the update
  // is given up, and then for its end after all.
  PassiveTimings timings{.parent_exit = std::chrono::seconds(5), .parent_linger = std::chrono::seconds(20),
                         .start_grace = std::chrono::seconds(3)};
  // For a test that builds its package itself. A test's class derives from this one and cannot
  // reach the private archive_.
  std::string archive_for_async_;

 private:
  std::string archive_;
};

// Only the word means that the new launcher came up: an exit before it, with any code, or silence is a
// rollback; the word followed by an end is not.
TEST_F(PassiveUpdate, TheNewLauncherIsInForceOnlyWhenItSaysItCameUp) {
  struct Case {
    const char* way;
    bool in_force;
    const char* logged;
  };
  const Case cases[] = {
      {"up", true, "the launcher 0.3.0 came up"},
      {"up-then-exit1", true, "the launcher 0.3.0 came up"},
      {"silent", false, "the launcher 0.3.0 did not say that it came up within 3 s"},
      // Failed at once, not after the grace.
      {"other-bytes", false, "the launcher 0.3.0 said \"ready?\\n\" on its channel, which is no word of a launcher"},
      {"exit0", false, "the launcher 0.3.0 ended with exit code 0 before it came up"},
      {"exit1", false, "the launcher 0.3.0 ended with exit code 1 before it came up"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    TempDir home;
    live_in(home.path());
    install_old("up");
    // The update returns only once the verdict has fallen and any rollback is done, so the log,
    // the links and the list of starts can be checked right away without polling.
    EXPECT_EQ(update(disk, "0.3.0", c.way), c.in_force ? 0 : kExitFailed) << log_text();
    EXPECT_TRUE(logged(c.logged)) << log_text();
    EXPECT_EQ(current_version(disk, layout), c.in_force ? "0.3.0" : "0.2.1");
    const auto runs = started();
    // A launcher that came up is the only start. A rollback adds the start of 0.2.1, so there are
    // two lines.
    ASSERT_EQ(runs.size(), c.in_force ? 1u : 2u) << log_text();
    // The installer's own variables do not reach the launcher (nor the games it starts).
    for (const StartedLauncher& run : runs) EXPECT_EQ(run.launcher_pid, "none");
    if (c.in_force) {
      EXPECT_EQ(refused(), "");
      // The old version is kept after a successful update as well, so the person still has one to
      // go back to.
      EXPECT_TRUE(fs::exists(layout.version_dir("0.2.1")));
      // Has to happen in both branches before the row ends, because the list of pids lies in the
      // home that goes with the row.
      end_started();
      continue;
    }
    EXPECT_EQ(started_versions(), (std::vector<std::string>{"0.3.0", "0.2.1"}));
    // A silent launcher is ended, with what it started.
    EXPECT_FALSE(core::platform::process_alive(static_cast<uint32_t>(runs[0].pid)));
    EXPECT_TRUE(logged("the launcher 0.2.1 came up")) << log_text();
    EXPECT_EQ(refused(), "0.3.0\n");
    // Both files name the failed version, but they live differently long: the refusal stays when a
    // newer version is installed, while the notice is removed then.
    EXPECT_EQ(notice(), "0.3.0\n");
    // The failed version leaves nothing behind: its folder goes, the menu entry and icons are 0.2.1's.
    EXPECT_FALSE(fs::exists(layout.version_dir("0.3.0")));
    // The failed update had already put its own icons in place, so the rollback has to write those
    // of 0.2.1 again and not just switch the link.
    EXPECT_EQ(read_text(layout.icon_theme / "256x256/apps/com.tamberolvx.launcher.png"),
              "icon 256 of " + scripted_launcher("0.2.1", "up"));
    EXPECT_TRUE(logged("the update to 0.3.0 failed; the launcher 0.2.1 is in force")) << log_text();
    end_started();
  }
}

TEST_F(PassiveUpdate, ARefusedVersionOrAnotherThanTheOneAskedForIsNotInstalled) {
  install_old("up");
  ASSERT_EQ(update(disk, "0.3.0", "silent"), kExitFailed);
  // The rows below depend on 0.3.0 being refused, so the test stops here if the first update did
  // not leave it so.
  ASSERT_EQ(refused(), "0.3.0\n");

  struct Case {
    const char* version;
    std::optional<std::string> expected;
    const char* logged;
  };
  // The second row asks for the refused version by name, which does not lift the refusal. In the
  // third the package carries another version than the one asked for, and that alone is enough to
  // stop.
  const Case cases[] = {
      {"0.3.0", std::nullopt, "failed: the launcher 0.3.0 did not come up before and stays refused; nothing was installed"},
      {"0.3.0", "0.3.0", "stays refused"},
      {"0.2.2", "0.3.1", "failed: the launcher asked for 0.3.1 but this installer carries 0.2.2; nothing was installed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // All rows share one home and the file of starts keeps growing, so each row looks for exactly
    // one start more than it found.
    const size_t starts = started().size();
    EXPECT_EQ(update(disk, c.version, "up", c.expected), kExitFailed);
    EXPECT_TRUE(logged(c.logged)) << log_text();
    // 0.3.0 was removed by the rollback before and 0.2.2 was never there, so a folder of either
    // name would mean that this run had unpacked something.
    EXPECT_FALSE(fs::exists(layout.version_dir(c.version)));
    EXPECT_EQ(current_version(disk, layout), "0.2.1");
    // The launcher in force is started again: the one that asked for the update has ended.
    ASSERT_TRUE(tamberol::testing::await_true([&] { return started().size() == starts + 1; }));
    EXPECT_EQ(started().back().version, "0.2.1");
  }
  // A newer version is taken as usual, and the refusal of the other stays. The notice of 0.3.0, which no
  // launcher took, is stale now: it goes.
  ASSERT_EQ(notice(), "0.3.0\n");
  EXPECT_EQ(update(disk, "0.3.1", "up", "0.3.1"), 0) << log_text();
  EXPECT_EQ(current_version(disk, layout), "0.3.1");
  EXPECT_EQ(refused(), "0.3.0\n");
  EXPECT_EQ(notice(), std::nullopt);
}

// The launcher that started the update hangs on its way out: nothing is installed, and once it has ended
// after all the launcher in force is started, so the player is not left without one.
TEST_F(PassiveUpdate, ALauncherThatOutlivesTheWaitIsFollowedByTheOneInForce) {
  install_old("up");
  // A plain sleep stands in for the old launcher: it is alive until the test ends it and knows
  // nothing of the update.
  core::platform::SpawnRequest request;
  request.program = "/bin/sleep";
  request.args = {"60"};
  auto old = core::platform::spawn_process(request);
  ASSERT_TRUE(old);
  // Shortened so that the update gives up quickly. 300 ms is less than one whole second, so the
  // log line awaited below says "after 0 s".
  timings.parent_exit = std::chrono::milliseconds(300);
  // The update blocks until the old process has ended, and this test is what ends it, so the two
  // need separate threads. launch::async starts the thread at once; a deferred call would not run
  // before get().
  auto updated = std::async(std::launch::async, [&] {
    archive_for_async_ = make_archive(launcher_files(scripted_launcher("0.3.0", "up")));
    const Package package = package_of("0.3.0", archive_for_async_);
    SetupLog log(false);
    const SetupContext context{disk, layout, package, log, {{"HOME", layout.home.string()}},
                               [](const std::string&) { return true; }};
    return run_passive_update(context, old->pid(), "0.3.0", timings);
  });
  ASSERT_TRUE(tamberol::testing::await_true([&] { return logged("was still running after 0 s; nothing was installed"); }))
      << log_text();
  // While the old launcher is alive no second one may start, even though the update has already
  // been given up.
  EXPECT_TRUE(started().empty());
  ::kill(static_cast<pid_t>(old->pid()), SIGTERM);
  (void)old->wait();
  // get() returns when the update has finished, so the log is complete from here on. The
  // launcher's own note may still be on its way and is awaited.
  EXPECT_EQ(updated.get(), kExitFailed);
  EXPECT_TRUE(logged("has ended now")) << log_text();
  ASSERT_TRUE(tamberol::testing::await_true([&] { return !started().empty(); }));
  EXPECT_EQ(started_versions(), std::vector<std::string>{"0.2.1"});
  EXPECT_FALSE(fs::exists(layout.version_dir("0.3.0")));
}

// When the way back is not clear: the earlier version is started all the same wherever it can be, and
// the log says what is in force.
TEST_F(PassiveUpdate, WhenTheWayBackFailsTheLogSaysWhatIsInForce) {
  // in_force is what current names at the end and started is the order in which launchers ran.
  // They can disagree: in the last row 0.2.1 runs although current still names 0.3.0.
  struct Case {
    const char* name;
    bool old_installed;
    const char* old_way;
    std::optional<Fault> fault;
    const char* in_force;
    std::vector<std::string> started;
    std::vector<const char*> logged;
  };
  const Case cases[] = {
      {"no earlier version", false, "up", std::nullopt, "0.3.0", {"0.3.0"},
       {"the launcher 0.3.0 did not come up and there is no earlier version to go back to"}},
      {"the earlier version does not come up either", true, "exit1", std::nullopt, "0.2.1", {"0.3.0", "0.2.1"},
       {"the launcher 0.2.1 ended with exit code 1 before it came up", "the launcher 0.2.1 did not come up either",
        "0.3.0 is not refused", "the update to 0.3.0 failed; the launcher 0.2.1 is in force"}},
      // The first switch makes 0.3.0 current; the second, back to 0.2.1, fails.
      {"the switch back fails", true, "up", Fault{Op::rename_replace, "tamberol-launcher/current", 2, EIO}, "0.3.0",
       {"0.3.0", "0.2.1"},
       {"Could not switch the link", "the launcher 0.2.1 came up", "the update to 0.3.0 failed; current still names 0.3.0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    live_in(home.path());
    // Without this step 0.3.0 is a first install, and a launcher that stays silent has no version
    // to fall back to.
    if (c.old_installed) install_old(c.old_way);
    FaultyDisk faulty(c.fault.value_or(Fault{Op::make_dir, "never", 1, EIO}));
    EXPECT_EQ(update(faulty, "0.3.0", "silent"), kExitFailed);
    EXPECT_EQ(faulty.fired(), c.fault.has_value());
    EXPECT_EQ(current_version(disk, layout), c.in_force);
    EXPECT_EQ(started_versions(), c.started) << log_text();
    for (const char* text : c.logged) EXPECT_TRUE(logged(text)) << text << " in:\n" << log_text();
    // Refused only once the version before came up: where it fails too, the failure is not the new one's.
    const bool earlier_failed = std::string_view(c.old_way) == "exit1";
    // In the first row 0.3.0 is refused although it remains current, in the second it is not
    // refused because 0.2.1 failed as well, and in the third it is refused although the link could
    // not be switched back.
    EXPECT_EQ(refused(), earlier_failed ? "" : "0.3.0\n");
    // True for the last row alone. The first has no earlier version, and in the second the earlier
    // one did not come up, so neither gets a notice.
    EXPECT_EQ(fs::exists(layout.root / "update-failed"), !earlier_failed && c.old_installed);
    // The folder of a version that is still current stays.
    EXPECT_EQ(fs::exists(layout.version_dir("0.3.0")), std::string_view(c.in_force) == "0.3.0");
    end_started();
  }
}

TEST(DesktopEntry, ExecNamesTheProgramAsOneQuotedArgument) {
  // Two layers of escaping apply: quoting of the argument, then escaping of backslashes in the
  // value. A quote becomes \" and then \\", and a single backslash becomes two and then four. A
  // percent sign is doubled, since a lone one would begin a field code, but does not call for
  // quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"/home/ann/.local/share/tamberol-launcher/current/tamberol", "/home/ann/.local/share/tamberol-launcher/current/tamberol"},
      {"/home/ann b/current/tamberol", "\"/home/ann b/current/tamberol\""},
      {"/home/a\"b/$x`y/tamberol", "\"/home/a\\\\\"b/\\\\$x\\\\`y/tamberol\""},
      {"/home/back\\slash/tamberol", "\"/home/back\\\\\\\\slash/tamberol\""},
      {"/home/100%/tamberol", "/home/100%%/tamberol"},
  };
  for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_argument(path), exec) << path;

  // Only the Exec line is replaced and the other keys stay as they are. The input has no newline
  // at its end, and the result gets one.
  EXPECT_EQ(desktop_entry_for("[Desktop Entry]\nName=Tamberol\nExec=tamberol\nIcon=x", "/p/tamberol"),
            "[Desktop Entry]\nName=Tamberol\nExec=/p/tamberol\nIcon=x\n");
}

TEST(Layout, FollowsTheXdgDataHomeAndTheLaunchersDataRoot) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* root;
    const char* data;
    const char* web_view_cache;
    // The default holds for the rows that leave XDG_CONFIG_HOME out or set it to a relative path.
    // Only the row with /config/ann gives its own value.
    const char* window_state = "/home/ann/.config/com.tamberolvx.launcher/.window-state.json";
  };
  // A relative XDG path is ignored and the default under HOME used in its place. TAMBEROL_ROOT
  // moves the launcher's data only; the installation stays where it was.
  const Case cases[] = {
      {{{"HOME", "/home/ann"}}, "/home/ann/.local/share/tamberol-launcher", "/home/ann/.local/share/Tamberol",
       "/home/ann/.cache/com.tamberolvx.launcher"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/data/ann"}, {"XDG_CACHE_HOME", "/cache/ann"}, {"XDG_CONFIG_HOME", "/config/ann"}},
       "/data/ann/tamberol-launcher", "/data/ann/Tamberol", "/cache/ann/com.tamberolvx.launcher",
       "/config/ann/com.tamberolvx.launcher/.window-state.json"},
      {{{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "relative/share"}, {"XDG_CACHE_HOME", "relative/cache"}, {"XDG_CONFIG_HOME", "relative"}},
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
    // The command's link depends on HOME alone and is the same in every row, whatever the XDG
    // variables say.
    EXPECT_EQ(layout->bin_link, "/home/ann/.local/bin/tamberol");
    EXPECT_EQ(layout->desktop_file, layout->data_home / "applications/com.tamberolvx.launcher.desktop");
    EXPECT_EQ(layout->web_view_data, layout->data_home / "com.tamberolvx.launcher");
    EXPECT_EQ(layout->web_view_cache, c.web_view_cache);
    EXPECT_EQ(layout->window_state, c.window_state);
  }
  // With no variable set, HOME included, there is nothing to build paths from, and no layout comes
  // back instead of one with guessed folders.
  EXPECT_FALSE(layout_from([](const char*) { return std::optional<std::string>(); }));
}

// A data folder that holds the home folder, the folder of every application's data or the installation is
// not emptied, however its path is written.
TEST(DataFolder, AFolderThatHoldsMoreThanTheLaunchersDataStaysByItsResolvedPath) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".local/share");
  // HOME goes through this link while most rows write the real path, so a comparison of the paths
  // as text would not notice that they name the same folder.
  fs::create_symlink(home, tmp / "home-link");
  // The flag says whether the folder must stay. A parent of the home folder stays because emptying
  // it would take the home with it; a folder below the home or below the installation may be
  // emptied; a relative path stays.
  const std::pair<std::string, bool> cases[] = {
      {(tmp / "home").string(), true},
      {(tmp / "home/").string(), true},
      {tmp.path().string(), true},
      {"/", true},
      {(tmp / "home/.local/share").string(), true},
      {(tmp / "home/.local/share/tamberol-launcher/data").string(), false},
      {(tmp / "home/.local/share/Tamberol").string(), false},
      {(tmp / "home-link/Documents").string(), false},
      {"games/Tamberol", true},
  };
  for (const auto& [data, stays] : cases) {
    // HOME names the home folder through the link.
    auto layout = layout_from([&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return (tmp / "home-link").string();
      if (std::string_view(name) == "TAMBEROL_ROOT") return data;
      return std::nullopt;
    });
    ASSERT_TRUE(layout);
    EXPECT_EQ(why_data_folder_stays(*layout).has_value(), stays) << data;
  }
}

// Its entries have common names: a folder is the launcher's only by its mark or by a record with the
// content only the launcher writes, made here by the launcher's own code.
TEST(DataFolder, IsTheLaunchersByItsMarkOrARecordAsOnlyTheLauncherWritesIt) {
  // Returns a function that a row runs later on its own folder. The inner lambda copies
  // with_account, because the outer call has ended by then.
  const auto launchers_accounts = [](bool with_account) {
    return [with_account](const fs::path& data) {
      // Written through the launcher's own code, so the row follows the real format. The variant
      // without an account still has to be recognised, while a bare [] in instances.json is not,
      // as any program could write that.
      core::accounts::AccountsFile file;
      if (with_account) {
        file.accounts.emplace_back();
        file.accounts.back().id = "acc-1";
        file.accounts.back().display_name = "Player";
      }
      ASSERT_TRUE(core::accounts::save_accounts(data / "accounts.json", file));
    };
  };
  // Name and content are captured by value for the same reason: the returned function outlives the
  // parameters.
  const auto text = [](std::string name, std::string content) {
    return [name, content](const fs::path& data) { write_text(data / name, content); };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    bool launchers;
  };
  const Case cases[] = {
      {"a folder the launcher never used", text("data/results.csv", "a,b\n"), false},
      {"records by their names alone", text("state.json", "{\"install_id\": \"not an id\"}"), false},
      {"an empty list of games", text("instances.json", "[]"), false},
      {"a state.json that is no JSON", text("state.json", "name,score\n"), false},
      {"accounts of another program", text("accounts.json", "{\"accounts\": [{\"id\": \"a\"}]}"), false},
      {"the mark of a launcher that ran on it",
       [](const fs::path& data) { ASSERT_TRUE(core::hold_data_folder(data)); }, true},
      {"an earlier launcher's state", write_launchers_state, true},
      {"an earlier launcher's accounts", launchers_accounts(true), true},
      {"an earlier launcher's emptied accounts", launchers_accounts(false), true},
      {"an earlier launcher's running game",
       [](const fs::path& data) {
         core::InstanceRecord game;
         game.id = "2c5ea4c0-4067-4b29-9a8c-9ae3b6d8b4b1";
         game.pid = 4242;
         game.channel = "live";
         game.version = "1.0.0";
         game.build_dir = "1.0.0_1";
         game.started_at = 1700000000000;
         write_text(data / "instances.json", core::instances_json({game}));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path data = tmp / "data";
    // These folders exist in every row, also in those expected to be turned down, so their names
    // alone must not count as evidence.
    for (const char* folder : {"builds/app", "staging", "logs", "cache"}) fs::create_directories(data / folder);
    c.arrange(data);
    RealDisk disk;
    const auto reason = why_not_the_launchers(disk, data);
    // An empty reason means that the folder is the launcher's. Where a reason is given, it is
    // printed if the row fails.
    EXPECT_EQ(!reason.has_value(), c.launchers) << reason.value_or("");
  }
}

// A launcher that starts once the uninstall has begun to remove the data folder is kept out until the end,
// and then starts on a folder of its own making: what the uninstall removed was no running launcher's.
TEST_F(InstallLogic, ALauncherStartedDuringTheDataRemovalWaitsAndThenFindsAFreshFolder) {
  const fs::path data = layout.launcher_data;
  write_launchers_state(data);
  write_text(data / "builds/1.0.0_1/bin/game", "game");
  write_text(data / "logs/launcher.log", "log");
  const fs::path notes = tmp / "holder-notes";
  std::optional<core::platform::ChildProcess> holder;
  // Holds a reference to the optional, so it also sees a process assigned later. Its destructor
  // ends that process on every way out of the test, including the early return of a failed ASSERT.
  struct EndedAtScopeEnd {
    std::optional<core::platform::ChildProcess>& child;
    ~EndedAtScopeEnd() {
      if (!child) return;
      ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
      (void)child->wait();
    }
  } end_holder{holder};
  std::string at_first_removal;
  WatchedDisk watched([&](const fs::path& path) {
    // Acts once, on the first path inside the data folder. The added slash leaves out the folder
    // itself and neighbours whose names merely begin the same way.
    if (holder || !path.string().starts_with(data.string() + "/")) return;
    core::platform::SpawnRequest request;
    // A separate program and not a thread plays the starting launcher, so the uninstall meets the
    // lock request of another process, as it would in use.
    request.program = TAMBEROL_DATA_FOLDER_HOLDER_FILE;
    request.args = {data.string(), notes.string()};
    request.environment = core::platform::current_environment();
    auto started = core::platform::spawn_process(request);
    ASSERT_TRUE(started);
    holder = *started;
    // The holder opens its notes before it writes its first line.
    ASSERT_TRUE(await_true([&] { return fs::exists(notes) && read_text(notes).ends_with("\n"); }));
    // The removal goes on only after this callback returns, so the note records what the holder
    // had reached before anything in the folder was removed.
    at_first_removal = read_text(notes);
  });

  const Package package = package_of("0.2.1", old_archive);
  SetupLog log(false);
  const SetupContext context{watched, layout, package, log, {}, [](const std::string&) { return true; }};
  EXPECT_EQ(run_uninstall(context, true), 0);
  ASSERT_TRUE(holder);
  // The holder was asking for the folder but did not have it. "held" at this point would mean that
  // the uninstall was about to empty the folder of a running launcher.
  EXPECT_EQ(at_first_removal, "waiting\n");
  // Once the uninstall is over, the waiting process must get the lock without being started again.
  // That happens in its own time, so the note is polled.
  ASSERT_TRUE(await_true([&] { return read_text(notes) == "waiting\nheld\n"; })) << read_text(notes);
  // All the uninstall found is gone; the folder holds the started launcher's lock file, which it holds.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{std::string(kInUseLock)});
  // Two results again: the attempt itself has to work, and the value inside has to be false
  // because the started launcher holds the lock.
  auto taken = core::platform::try_lock_in_place(data / kInUseLock, core::platform::LockMode::exclusive);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
}

TEST(Options, PassiveTakesNoOtherArgument) {
  struct Case {
    std::vector<std::string_view> args;
    // Doubles as the expected verdict: a row without a mode is one that parse_options has to
    // refuse.
    std::optional<Mode> mode;
    bool remove_data = false;
    bool allow_downgrade = false;
  };
  // --expect-version goes with --passive alone and needs its value. --remove-data needs
  // --uninstall, in either order, and --allow-downgrade belongs to a plain install. A repeated
  // --passive is refused as well.
  const Case cases[] = {
      {{}, Mode::install},
      {{"--passive"}, Mode::passive},
      {{"--uninstall"}, Mode::uninstall},
      {{"--uninstall", "--remove-data"}, Mode::uninstall, true},
      {{"--remove-data", "--uninstall"}, Mode::uninstall, true},
      {{"--help"}, Mode::help},
      {{"--allow-downgrade"}, Mode::install, false, true},
      {{"--uninstall", "--allow-downgrade"}, std::nullopt},
      {{"--passive", "--allow-downgrade"}, std::nullopt},
      {{"--passive", "--expect-version", "0.3.0"}, Mode::passive},
      {{"--version"}, Mode::version},
      {{"--passive", "--passive"}, std::nullopt},
      {{"--passive", "--expect-version"}, std::nullopt},
      {{"--expect-version", "0.3.0"}, std::nullopt},
      {{"--version", "--passive"}, std::nullopt},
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
      EXPECT_EQ(options->allow_downgrade, c.allow_downgrade);
    }
  }
  EXPECT_EQ(parse_options(std::vector<std::string_view>{"--passive", "--expect-version", "0.3.0"})->expected_version, "0.3.0");
}

TEST(Options, APassiveRunWaitsForTheLauncherTheVariableNamesElseForItsParent) {
  // None: a pid above the largest one the system hands out is refused.
  const std::pair<std::optional<std::string>, std::optional<uint32_t>> cases[] = {
      {"4242", 4242}, {"32768", 32768}, {std::nullopt, 7}, {"", 7}, {"0", 7}, {"-1", 7}, {"12x", 7}, {" 12", 7},
      {"32769", std::nullopt}, {"99999999999", std::nullopt}, {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [named, expected] : cases) {
    // The parent is 7 and the largest pid 32768. Text that is no positive number falls back to 7,
    // and 32768 itself is still accepted. A number above the limit is refused even when it no
    // longer fits in 32 or 64 bits, so it must not wrap around to some valid pid.
    auto pid = launcher_to_wait_for(named, 7, 32768);
    EXPECT_EQ(pid ? std::optional<uint32_t>(*pid) : std::nullopt, expected) << named.value_or("none");
  }
}

TEST(PackageArchive, ReadsOnlyPlainFilesAndFoldersInsideTheVersionFolder) {
  // Dot parts, doubled slashes and a trailing slash are dropped. An absolute path, one that climbs
  // out with .. or one with nothing left after this has no usable name and gives nullopt.
  const std::pair<const char*, std::optional<std::string>> names[] = {
      {"tamberol", "tamberol"}, {"./icons//hicolor/", "icons/hicolor"}, {"a/./b", "a/b"},
      {"/etc/passwd", std::nullopt}, {"../x", std::nullopt}, {"a/../../x", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
  };
  for (const auto& [raw, safe] : names) EXPECT_EQ(safe_entry_path(raw), safe) << raw;

  TempDir tmp;
  RealDisk disk;
  // One reason for refusal each: a link beside a valid program, an entry that leads out of the
  // folder, and a package that has an icon but no program.
  const std::vector<PackageFile> refused[] = {
      {{"tamberol", "program", 0755}, {"link", "/etc/passwd", 0777, false, true}},
      {{"../tamberol", "program", 0755}},
      {{"icons/x.png", "icon"}},  // no program
  };
  int n = 0;
  for (const auto& files : refused) {
    // The counter gives every archive its own target folder, so nothing a refused one left there
    // can affect the next.
    EXPECT_FALSE(stage_package(disk, make_archive(files), tmp / ("staged" + std::to_string(++n))));
  }
  std::string damaged = make_archive(launcher_files("program"));
  // XOR with a value other than zero always changes the byte, so the archive is certain to differ
  // from the one that was made.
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
  // false means that the time ran out with the process still alive, which is an answer and not an
  // error.
  EXPECT_EQ(core::platform::wait_for_process_end(child->pid(), std::chrono::milliseconds(100)), false);
  ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
  // Asked before the child is reaped by wait, so a process that has ended but still has its entry
  // in the process table must count as ended.
  EXPECT_EQ(core::platform::wait_for_process_end(child->pid(), std::chrono::seconds(20)), true);
  (void)child->wait();

  auto failing = StartedProgram::start("/bin/false", {}, "/", {});
  ASSERT_TRUE(failing);
  auto exit = failing->exit_within(std::chrono::seconds(20));
  // The first test says that waiting worked and the second that the program ended within the time.
  // Both are needed before the double dereference below.
  ASSERT_TRUE(exit && *exit);
  EXPECT_EQ(describe_exit(**exit), "exit code 1");
}

}  // namespace
}  // namespace tamberol::setup
