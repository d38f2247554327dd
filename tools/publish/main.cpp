// tamberol-publish: turns a game folder into a signed, chunked release in an operator tree.
#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "tools/publish/files.h"
#include "tools/publish/launcher_release.h"
#include "tools/publish/publisher.h"
#include "tools/publish/signing_key.h"

namespace {

using namespace tamberol;
using namespace tamberol::devtools;

// Reports the error on standard error and returns the exit status for the caller to pass on. The
// details are preferred; the message stands in when they are empty.
int fail_with(const core::Error& e) {
  std::cerr << "tamberol-publish: " << (e.details.empty() ? e.message : e.details) << "\n";
  return 1;
}

int run_keygen(const std::string& out) {
  auto key = generate_signing_key();
  if (!key) return fail_with(key.error());
  // The private key is written first, so a failure here leaves no new .pub file for a key that was
  // not saved.
  if (auto ok = write_key_file(out, *key); !ok) return fail_with(ok.error());
  std::string entry = public_key_entry(*key);
  if (auto ok = write_file_atomic(out + ".pub", entry + "\n"); !ok) return fail_with(ok.error());
  // The public key in the built-in key list's form (-DTAMBEROL_MANIFEST_KEYS=...).
  std::cout << entry << "\n";
  return 0;
}

// Fills in what the parser cannot put into the options itself (environment pairs, extras, signing
// key), changing `o` in place, then leaves the work to publish_release. These inputs are read and
// checked beforehand, so a bad one ends the run before publishing starts.
int run_publish(PublishOptions& o, const std::string& key_file, const std::string& extras_file,
                const std::vector<std::string>& env) {
  for (const auto& kv : env) {
    // Splits at the first '=', so the value may hold more of them: "OPTS=a=b" sets OPTS to "a=b",
    // and "OPTS=" sets an empty value. A key given twice keeps its last value.
    auto eq = kv.find('=');
    if (eq == std::string::npos) return fail_with(core::internal_error(fmt::format("--env {}: expected KEY=VALUE", kv)));
    o.env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (!extras_file.empty()) {
    auto text = read_whole_file(extras_file);
    if (!text) return fail_with(text.error());
    // With exceptions turned off, broken JSON parses to a discarded value. That is not an object
    // either, so the one check below refuses both invalid text and valid JSON of another kind,
    // such as an array.
    auto extras = nlohmann::ordered_json::parse(*text, nullptr, false);
    if (!extras.is_object()) return fail_with(core::internal_error(fmt::format("{}: not a JSON object", extras_file)));
    o.config_extras = std::move(extras);
  }
  auto key = read_key_file(key_file);
  if (!key) return fail_with(key.error());
  auto r = publish_release(o, *key);
  if (!r) return fail_with(r.error());
  // The ordered type prints the keys in the order written here. The summary goes to standard
  // output after success and errors go to standard error, so a script can parse the output as one
  // JSON document.
  nlohmann::ordered_json summary = {{"manifest_sha256", r->manifest_sha256},
                                    {"manifest_size", r->manifest_size},
                                    {"install_size", r->install_size},
                                    {"download_size", r->download_size},
                                    {"files", r->files},
                                    {"chunks", r->chunks},
                                    {"chunks_written", r->chunks_written},
                                    {"config", r->config_path.string()}};
  std::cout << summary.dump(2) << "\n";
  return 0;
}

// Taking the password from a file keeps it out of the process arguments. Without a file the
// password stays unset, and read_minisign_secret_key then refuses a key that is encrypted.
int run_launcher_release(LauncherReleaseOptions& o, const std::string& password_file) {
  if (!password_file.empty()) {
    auto text = read_whole_file(password_file);
    if (!text) return fail_with(text.error());
    std::string password = std::move(*text);
    // A password file written by an editor or echo ends with a line feed that is not part of it.
    while (password.ends_with('\n') || password.ends_with('\r')) password.pop_back();
    // An empty file gives an empty password, which differs from none: once a password is set,
    // read_minisign_secret_key insists on a matching checksum.
    o.key_password = std::move(password);
  }
  auto r = publish_launcher_release(o);
  if (!r) return fail_with(r.error());
  nlohmann::ordered_json summary = {{"version", o.version},
                                    {"url", r->url},
                                    {"installer", r->installer_path.string()},
                                    {"feed", r->feed_path.string()}};
  std::cout << summary.dump(2) << "\n";
  return 0;
}

}  // namespace

// Binds the options of three subcommands to local variables, parses the command line into them,
// then runs the chosen one. The values the variables start with are the defaults, since an option
// that is not given leaves its variable alone. CLI11 keeps references to the variables, so they
// must stay alive until parsing is done.
int main(int argc, char** argv) {
  CLI::App app{"Publishes game builds as signed, chunked releases into an operator tree."};
  // Exactly one subcommand must be given; the last return of main relies on this.
  app.require_subcommand(1);

  std::string keygen_out;
  auto* keygen = app.add_subcommand("keygen", "Make an Ed25519 manifest signing key");
  keygen->add_option("--out", keygen_out, "Private key file to write (the public key goes to FILE.pub)")->required();

  // Most options of "publish" go straight into this object. The key file, the extras file and the
  // environment pairs go to separate variables because run_publish still has to read or split
  // them.
  PublishOptions o;
  std::string key_file, extras_file;
  std::vector<std::string> env;
  auto* pub = app.add_subcommand("publish", "Publish a game folder as a release of a channel");
  // The check runs during parsing, so a missing folder is reported as a usage error before any
  // work starts.
  pub->add_option("--game", o.game_dir, "The game folder")->required()->check(CLI::ExistingDirectory);
  pub->add_option("--out", o.tree, "The operator tree to write into")->required();
  pub->add_option("--base-url", o.base_url, "Download location (files_base_url), e.g. https://cdn.localhost:8443")->required();
  pub->add_option("--key", key_file, "Signing key file (from keygen)")->required();
  pub->add_option("--channel", o.channel, "Release channel")->capture_default_str();
  pub->add_option("--version", o.version, "Semantic version of the build")->required();
  pub->add_option("--seq", o.seq, "Sequence number (higher is newer)")->required();
  pub->add_option("--exec", o.exec, "Program to start, relative to the game folder")->required();
  pub->add_option("--arg", o.args, "Argument for the program (repeatable)");
  pub->add_option("--env", env, "KEY=VALUE for the program's environment (repeatable)");
  pub->add_option("--platform", o.platform, "Platform key of the build")->capture_default_str();
  pub->add_option("--chunk-size", o.chunk_size, "Chunk size in bytes (at most 4 MiB)")->capture_default_str();
  pub->add_option("--level", o.zstd_level, "zstd compression level")->capture_default_str();
  pub->add_option("--jobs", o.jobs, "Worker threads (0: one per processor, at most 8)");
  pub->add_option("--created-at", o.created_at, "created_at of the manifest");
  pub->add_option("--published-at", o.published_at, "published_at of the release");
  pub->add_option("--notes", o.notes, "Release notes");
  // The leading '!' makes the flag store false: giving --optional sets `required` to false, and
  // leaving it out keeps the default. --offline below works on `online` in the same way.
  pub->add_flag("!--optional", o.required, "Mark the release as not required");
  pub->add_option("--concurrency", o.concurrency, "download.concurrency of the configuration");
  pub->add_option("--login-url", o.login_url, "auth.login_url of the configuration");
  pub->add_option("--config-extras", extras_file,
                  "JSON object merged into the configuration (news, links, maintenance, launcher, ...)");
  pub->add_flag("!--offline", o.online, "Status document says the server is offline");
  pub->add_option("--players", o.players, "Players in the status document");
  pub->add_option("--status-time", o.status_updated_at, "updated_at of the status document (default: now)");

  // Both subcommands have options named --version, --notes, --platform, --out and --base-url, so
  // each needs variables of its own to write to.
  LauncherReleaseOptions lo;
  std::string password_file;
  auto* rel = app.add_subcommand("launcher", "Publish a launcher installer into the update feed (v1/launcher/latest.json)");
  rel->add_option("--installer", lo.installer, "The installer program")->required()->check(CLI::ExistingFile);
  rel->add_option("--version", lo.version, "Its launcher version (signed into the trusted comment)")->required();
  rel->add_option("--notes", lo.notes, "Release notes shown to the player")->required();
  rel->add_option("--key", lo.secret_key, "minisign secret key file")->required()->check(CLI::ExistingFile);
  rel->add_option("--key-password-file", password_file, "File holding the secret key's password, when it has one");
  rel->add_option("--out", lo.tree, "The operator tree to write into")->required();
  rel->add_option("--base-url", lo.base_url, "Download location of the tree's files, e.g. https://cdn.localhost:8443/files")->required();
  rel->add_option("--platform", lo.platform, "Platform key of the installer")->capture_default_str();
  rel->add_option("--pub-date", lo.pub_date, "Publication time, RFC 3339 (default: now)");

  // The macro returns from main by itself on a parse error or a help request, with the exit code
  // CLI11 chooses. Past this line the required options are present.
  CLI11_PARSE(app, argc, argv);
  if (keygen->parsed()) return run_keygen(keygen_out);
  if (rel->parsed()) return run_launcher_release(lo, password_file);
  // One subcommand is required and the other two were ruled out above, so this is "publish".
  return run_publish(o, key_file, extras_file, env);
}
