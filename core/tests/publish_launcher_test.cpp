// Launcher releases: the installer signed in minisign's format with its version, and the update feed.
#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/base64/base64.h"
#include "core/platform/target.h"
#include "core/tests/support/temp_dir.h"
#include "tools/publish/launcher_release.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Returns 0 when the command succeeds. For a pipeline the status and the silenced output are those
// of its last command, which below is minisign.
int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Single quotes keep spaces and most special characters from the shell; the path must not contain
// a single quote itself.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A key pair made by minisign itself, with a password when one is given.
struct MinisignKeys {
  fs::path pub, sec;
  // -W makes a key without a password. Otherwise minisign asks for the password twice, so it is
  // piped in on two lines; it ends up in a quoted printf format and must hold no quotes,
  // backslashes or percent signs. The check is an EXPECT because ASSERT cannot be used in a
  // constructor.
  MinisignKeys(const TempDir& dir, const std::string& name, const std::string& password) {
    pub = dir / (name + ".pub");
    sec = dir / (name + ".sec");
    const std::string make = "minisign -G -f -p " + quoted(pub) + " -s " + quoted(sec);
    EXPECT_EQ(shell(password.empty() ? make + " -W" : "printf '" + password + "\\n" + password + "\\n' | " + make), 0);
  }
};

// An installer that carries `carried`, as its --version says.
fs::path installer_of(const TempDir& dir, const std::string& carried, const std::string& answer_extra = "") {
  const fs::path installer = dir / ("tamberol-setup-" + carried + "-linux-x86_64");
  // A shell script stands in for the installer. answer_extra goes straight after the echo, so ";
  // echo more" becomes a second command and --version prints two lines.
  write_text(installer, "#!/bin/sh\nif [ \"$1\" = --version ]; then echo " + carried + answer_extra +
                            "; exit 0; fi\necho installing " + carried + "\n");
  // The publisher runs the installer to ask for its version, so it has to be executable.
  fs::permissions(installer, fs::perms::owner_all);
  return installer;
}

// A release that passes every check, with the version given equal to the one the installer prints.
// Tests change single fields, so a refusal can be traced to that change.
devtools::LauncherReleaseOptions release_of(const TempDir& dir, const fs::path& key) {
  devtools::LauncherReleaseOptions o;
  o.installer = installer_of(dir, "0.3.0");
  o.version = "0.3.0";
  o.notes = "A sturdier launcher.";
  o.secret_key = key;
  o.tree = dir / "tree";
  o.base_url = "https://cdn.localhost:8443/files";
  return o;
}

TEST(LauncherRelease, SignsWhatMinisignVerifiesAndWritesTheFeed) {
  TempDir dir;
  // Both rounds publish into the same tree, so the second one also shows that the same version can
  // be published again over the first.
  for (const std::string password : {"", "correct horse"}) {
    SCOPED_TRACE(password.empty() ? "key without a password" : "key with a password");
    MinisignKeys keys(dir, password.empty() ? "open" : "locked", password);
    auto o = release_of(dir, keys.sec);
    // Left unset for the open key, so that key has to work with no password given at all.
    if (!password.empty()) o.key_password = password;
    o.pub_date = "2026-12-24T10:00:00Z";
    auto r = devtools::publish_launcher_release(o);
    ASSERT_TRUE(r.has_value()) << core::error_text(r.error());

    EXPECT_EQ(r->installer_path, o.tree / "files" / "launcher" / "tamberol-setup-0.3.0-linux-x86_64");
    EXPECT_EQ(read_text(r->installer_path), read_text(o.installer));
    EXPECT_EQ(r->feed_path, o.tree / "v1" / "launcher" / "latest.json");
    const json feed = json::parse(read_text(r->feed_path));
    const std::string url = "https://cdn.localhost:8443/files/launcher/tamberol-setup-0.3.0-linux-x86_64";
    EXPECT_EQ(feed["version"], "0.3.0");
    EXPECT_EQ(feed["notes"], "A sturdier launcher.");
    EXPECT_EQ(feed["pub_date"], "2026-12-24T10:00:00Z");
    ASSERT_EQ(feed["platforms"].size(), 1u);
    const json& target = feed["platforms"][std::string(core::platform::kPlatformKey)];
    EXPECT_EQ(target["url"], url);
    EXPECT_EQ(r->url, url);

    // minisign itself accepts the signature the feed carries, with the version as the trusted comment.
    auto signature = core::base64_decode(target["signature"].get<std::string>());
    ASSERT_TRUE(signature.has_value());
    // What the feed carries is a whole minisign signature file in base64; once decoded it can be
    // given to minisign unchanged.
    const fs::path sig_file = dir / "downloaded.minisig";
    write_text(sig_file, std::string(signature->begin(), signature->end()));
    EXPECT_EQ(shell("minisign -V -q -p " + quoted(keys.pub) + " -m " + quoted(r->installer_path) + " -x " +
                    quoted(sig_file)),
              0);
    // minisign's signature covers the trusted comment too, so the version in it cannot be changed
    // without the verification failing.
    EXPECT_NE(read_text(sig_file).find("\ntrusted comment: version:0.3.0\n"), std::string::npos);
  }
}

// As an operator types it: the installer named relative to the folder the publisher runs in.
TEST(LauncherRelease, AsksAnInstallerNamedByARelativePathForItsVersion) {
  TempDir dir;
  MinisignKeys keys(dir, "open", "");
  auto o = release_of(dir, keys.sec);
  // The working folder belongs to the whole process. It is put back before the ASSERT, which would
  // otherwise leave the later tests in a folder that is deleted with dir.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // Leaves a bare name without a slash, the form that is normally looked up on the program search
  // path and not in the current folder.
  o.installer = o.installer.filename();
  auto r = devtools::publish_launcher_release(o);
  fs::current_path(before);
  ASSERT_TRUE(r.has_value()) << core::error_text(r.error());
}

TEST(LauncherRelease, RefusesWhatWouldGiveABadFeedAndWritesNothing) {
  TempDir dir;
  MinisignKeys open(dir, "open", "");
  MinisignKeys locked(dir, "locked", "secret");
  const fs::path damaged = dir / "damaged.sec";
  {
    // One byte of the secret key changed: its checksum no longer matches.
    std::string text = read_text(open.sec);
    // The first line of the key file is a comment; the base64 text of the key starts after it.
    const size_t line = text.find('\n') + 1;
    // Swaps in another valid base64 character, so the text still decodes and only the checksum can
    // show the damage. Character 100 starts a group of four (100 = 25 * 4), so just the decoded
    // byte at offset 75 changes.
    text[line + 100] = text[line + 100] == 'A' ? 'B' : 'A';
    write_text(damaged, text);
  }
  // says is a part of the error text that only the intended reason should produce, so a case
  // cannot pass by being refused for something else.
  struct Case {
    const char* name;
    std::function<void(devtools::LauncherReleaseOptions&)> change;
    const char* says;
  };
  const Case cases[] = {
      {"version that is not semantic", [](auto& o) { o.version = "0.3"; }, "version 0.3"},
      {"publication time that does not parse", [](auto& o) { o.pub_date = "yesterday"; }, "RFC 3339"},
      {"password missing", [&](auto& o) { o.secret_key = locked.sec; }, "protected by a password"},
      {"wrong password", [&](auto& o) { o.secret_key = locked.sec; o.key_password = "guess"; }, "wrong password"},
      {"damaged key", [&](auto& o) { o.secret_key = damaged; }, "damaged key"},
      {"not a key file", [&](auto& o) { o.secret_key = o.installer; }, "not a minisign key file"},
      {"plain HTTP download location", [](auto& o) { o.base_url = "http://cdn.localhost/files"; }, "https://"},
      // The version signed must be the one the installer installs, or the update is offered for ever.
      {"installer of another version", [&](auto& o) { o.installer = installer_of(dir, "0.2.1"); },
       "carries the launcher 0.2.1, not 0.3.0"},
      {"installer that prints more than its version", [&](auto& o) { o.installer = installer_of(dir, "0.3.1", "; echo more"); o.version = "0.3.1"; },
       "did not print one version"},
      {"installer that does not run", [&](auto& o) { write_text(o.installer, "not a program"); }, "could not run it with --version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes the installer afresh each round, because a case may have overwritten it.
    auto o = release_of(dir, open.sec);
    c.change(o);
    auto r = devtools::publish_launcher_release(o);
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(core::error_text(r.error()).find(c.says), std::string::npos) << core::error_text(r.error());
    // The tree folder is shared by all rounds and must never appear, so each refusal has to come
    // before the first write.
    EXPECT_FALSE(fs::exists(o.tree));
  }
}

}  // namespace
}  // namespace tamberol::testing
