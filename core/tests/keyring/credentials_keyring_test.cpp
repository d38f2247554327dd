// Runs inside run_with_keyring.sh: a private session bus with an unlocked gnome-keyring.
#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "core/credentials/secret_service.h"
#include "core/credentials/session_storage.h"
#include "core/tests/support/log_capture.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {
namespace {

using core::credentials::SecretServiceStore;
using core::credentials::SessionStorage;
using core::credentials::SessionVault;
using core::credentials::token_file_name;

// What another Secret Service client finds under our attributes (secret-tool prints the secret as is).
std::string lookup_with_secret_tool(const std::string& user) {
  // The time limit ends the lookup after 20 seconds, so a service that does not answer cannot hang
  // the test run.
  const std::string cmd = "timeout 20 secret-tool lookup service com.tamberolvx.launcher user '" + user + "'";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // Returned as text so that the caller's comparison fails and shows the cause.
  if (p == nullptr) return "<popen failed>";
  std::array<char, 256> buf{};
  size_t n = 0;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  pclose(p);
  return out;
}

// One store object is taken through the whole life of an item. User names are matched with case,
// so alice and Alice hold separate secrets, and the last check confirms that deleting one leaves
// the other in place.
TEST(SecretService, StoresReadsReplacesAndDeletesOneItemPerUser) {
  SecretServiceStore store;
  ASSERT_TRUE(store.set_secret("alice", "token-a1").has_value());
  ASSERT_TRUE(store.set_secret("Alice", "token-upper").has_value());
  ASSERT_TRUE(store.set_secret("bob", "").has_value());

  // A failed read turns into "<error>", which no test stores, so it cannot pass for a stored
  // secret.
  EXPECT_EQ(store.get_secret("alice").value_or("<error>"), "token-a1");
  EXPECT_EQ(store.get_secret("Alice").value_or("<error>"), "token-upper");
  EXPECT_EQ(store.get_secret("bob").value_or("<error>"), "");
  EXPECT_EQ(lookup_with_secret_tool("alice"), "token-a1");

  // A second store for the same user replaces the secret rather than adding an item beside it.
  ASSERT_TRUE(store.set_secret("alice", "token-a2").has_value());
  EXPECT_EQ(store.get_secret("alice").value_or("<error>"), "token-a2");

  ASSERT_TRUE(store.delete_secret("alice").has_value());
  // Only one delete came before this read. Had the second set_secret added an item beside the
  // first, a token could still be found here.
  auto gone = store.get_secret("alice");
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().not_found()) << gone.error().text;
  // Deleting a missing item is an error at this level, marked not_found; delete_session, tested
  // below, treats the same situation as normal.
  auto again = store.delete_secret("alice");
  ASSERT_FALSE(again.has_value());
  EXPECT_TRUE(again.error().not_found()) << again.error().text;
  EXPECT_EQ(store.get_secret("Alice").value_or("<error>"), "token-upper");
}

TEST(SecretService, KeepsTokensLongerThanSmallCredentialStoresAllow) {
  SecretServiceStore store;
  std::string token(16384, 'x');
  // A first character unlike the rest makes the comparison notice a token whose start was lost or
  // moved, not just one of the wrong length.
  token[0] = 'y';
  ASSERT_TRUE(store.set_secret("long-token-user", token).has_value());
  EXPECT_EQ(store.get_secret("long-token-user").value_or("<error>"), token);
}

TEST(SecretService, SessionRoundTripUsesTheKeychainAndDropsAnOldTokenFile) {
  TempDir dir;
  // The same secrets directory serves both vaults in this test. This one has a store to write to,
  // while the temporary one below has none and therefore ends up with a token file.
  SessionVault vault{dir / "secrets", false, std::make_shared<SecretServiceStore>()};
  // Left by an earlier sign-in that had to fall back to a file.
  ASSERT_EQ(store_session(SessionVault{vault.secrets_dir, true, nullptr}, "carol", "old-file-token").value(),
            SessionStorage::file);
  const auto token_file = token_file_name(vault.secrets_dir, "carol");
  ASSERT_TRUE(std::filesystem::exists(token_file));

  // Capturing starts after the file-based sign-in, so whatever that step logs is not counted by
  // the final check.
  LogCapture logs;
  auto stored = store_session(vault, "carol", "keychain-token");
  ASSERT_TRUE(stored.has_value()) << core::error_text(stored.error());
  EXPECT_EQ(*stored, SessionStorage::keychain);
  // Moving to the keychain must also remove the file, or an outdated token would stay on disk.
  EXPECT_FALSE(std::filesystem::exists(token_file));
  EXPECT_EQ(read_session_token(vault, "carol", SessionStorage::keychain).value_or("<error>"), "keychain-token");

  delete_session(vault, "carol", SessionStorage::keychain);
  auto missing = read_session_token(vault, "carol", SessionStorage::keychain);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "session_missing");
  // Deleting what is already gone is not worth a warning.
  delete_session(vault, "carol", SessionStorage::keychain);
  // Covers everything since the capture began: the store, both reads and both deletes must leave
  // no line under this target.
  EXPECT_TRUE(logs.lines_of("tamberol_core::accounts").empty());
}

}  // namespace
}  // namespace tamberol::testing
