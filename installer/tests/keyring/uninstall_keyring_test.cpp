// Runs inside run_with_keyring.sh (a private session bus with an unlocked gnome-keyring): the installer's
// --remove-data takes back the sign-ins the launcher's own code stored, in the keyring and in its token
// files, and the window state its shell saved; another program's secrets stay.
#include <gtest/gtest.h>

#include "app/shell/window_state/window_state.h"
#include "core/credentials/secret_service.h"
#include "core/credentials/session_storage.h"
#include "core/fsutil/data_folder_lock.h"
#include "core/platform/process.h"
#include "core/tests/support/temp_dir.h"
#include "installer/layout/layout.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace platform = core::platform;
using core::credentials::SecretServiceStore;
using tamberol::testing::read_text;
using tamberol::testing::TempDir;

struct Finished {
  std::optional<int> code;
  std::string out;
};

// A program run with this session's bus and the given home and data folder.
Finished run(const fs::path& program, const std::vector<std::string>& args, const fs::path& home, const fs::path& data) {
  TempDir io;
  auto out = platform::File::open(io / "out", platform::OpenOptions::write_truncate());
  EXPECT_TRUE(out);
  platform::SpawnRequest request;
  request.program = program;
  request.args = args;
  for (const auto& [name, value] : platform::current_environment()) {
    if (!name.starts_with("XDG_") && name != "HOME" && name != "TAMBEROL_ROOT") request.environment.emplace_back(name, value);
  }
  request.environment.emplace_back("HOME", home.string());
  request.environment.emplace_back("TAMBEROL_ROOT", data.string());
  request.stdout_file = &*out;
  request.stderr_file = &*out;
  auto child = platform::spawn_process(request);
  EXPECT_TRUE(child) << program;
  if (!child) return {};
  auto exit = child->wait();
  return {exit ? exit->exit_code : std::nullopt, read_text(io / "out")};
}

// secret-tool, another client of the Secret Service, with its command line as one shell text.
Finished secret_tool(const std::string& command) {
  TempDir scratch;
  return run("/bin/sh", {"-c", "timeout 20 " + command}, scratch.path(), scratch / "data");
}

TEST(UninstallKeyring, RemoveDataTakesBackTheLaunchersSignInsAndWindowStateOnly) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path data = tmp / "games/Tamberol";
  fs::create_directories(home);
  const Layout layout = layout_from([&](const char* name) -> std::optional<std::string> {
                          if (std::string_view(name) == "HOME") return home.string();
                          if (std::string_view(name) == "TAMBEROL_ROOT") return data.string();
                          return std::nullopt;
                        }).value();

  // A launcher ran on the data folder, and signed in: two accounts in the keyring, one that had to go to a
  // token file.
  ASSERT_TRUE(core::hold_data_folder(data));
  SecretServiceStore keyring;
  ASSERT_TRUE(keyring.set_secret("acc-1", "token-1"));
  ASSERT_TRUE(keyring.set_secret("Acc-2", "token-2"));
  const core::credentials::SessionVault files{data / "secrets", true, nullptr};
  ASSERT_TRUE(store_session(files, "acc-3", "token-3"));
  const fs::path token_file = core::credentials::token_file_name(files.secrets_dir, "acc-3");
  ASSERT_TRUE(fs::exists(token_file));
  ASSERT_TRUE(launcher::shell::save_window_state(layout.window_state, {1200, 800, 10, 20}));
  // Another program's secret, under the same user name.
  ASSERT_EQ(secret_tool("printf other-secret | secret-tool store --label=other service other-app user acc-1").code, 0);

  ASSERT_EQ(run(TAMBEROL_SETUP_STANDIN_OLD_FILE, {}, home, data).code, 0);
  const Finished kept = run(TAMBEROL_SETUP_STANDIN_OLD_FILE, {"--uninstall"}, home, data);
  ASSERT_EQ(kept.code, 0) << kept.out;
  EXPECT_EQ(keyring.get_secret("acc-1").value_or("<none>"), "token-1");
  EXPECT_TRUE(fs::exists(token_file));
  EXPECT_TRUE(fs::exists(layout.window_state));

  const Finished removed = run(TAMBEROL_SETUP_STANDIN_OLD_FILE, {"--uninstall", "--remove-data"}, home, data);
  ASSERT_EQ(removed.code, 0) << removed.out;
  EXPECT_NE(removed.out.find("Removed the launcher's sign-ins from the keyring."), std::string::npos) << removed.out;
  for (const char* account : {"acc-1", "Acc-2"}) {
    auto gone = keyring.get_secret(account);
    ASSERT_FALSE(gone) << account;
    EXPECT_TRUE(gone.error().not_found()) << gone.error().text;
  }
  EXPECT_FALSE(fs::exists(token_file));
  EXPECT_FALSE(fs::exists(data));
  EXPECT_FALSE(fs::exists(layout.window_state));
  EXPECT_EQ(secret_tool("secret-tool lookup service other-app user acc-1").out, "other-secret");
}

}  // namespace
}  // namespace tamberol::setup
