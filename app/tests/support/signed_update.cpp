/*
 * Builds signed launcher updates for tests. A signer makes a key pair in its temporary folder; an
 * offer writes an installer script, signs it with the minisign program and points the service's
 * feed at both files. Once the installer runs, it leaves a record file that the test waits for and
 * reads by key.
 */
#include "app/tests/support/signed_update.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/base64/base64.h"
#include "core/platform/process.h"

namespace tamberol::testing {
namespace {

namespace fs = std::filesystem;

// The ASSERT macros return from this function alone, so after a failure the caller carries on,
// with the test marked failed. They need a void function, which a constructor is not.
void run_minisign(const std::vector<std::string>& args) {
  core::platform::OpenOptions write_only;
  write_only.write = true;
  auto quiet = core::platform::File::open("/dev/null", write_only);
  ASSERT_TRUE(quiet.has_value());
  core::platform::SpawnRequest request;
  request.program = "/usr/bin/minisign";
  request.args = args;
  request.working_dir = fs::temp_directory_path();
  request.environment = core::platform::current_environment();
  request.stdout_file = &*quiet;
  auto child = core::platform::spawn_process(request);
  ASSERT_TRUE(child.has_value()) << "cannot start minisign";
  auto exit = child->wait();
  ASSERT_TRUE(exit.has_value());
  ASSERT_EQ(exit->exit_code, 0) << "minisign failed";
}

}  // namespace

// Relies on dir_ being declared before the two paths, as members are initialized in that order.
UpdateSigner::UpdateSigner() : pub_(dir_ / "update.pub"), sec_(dir_ / "update.sec") {
  // -W makes a key without a password, so no prompt can block the test.
  run_minisign({"-G", "-W", "-p", pub_.string(), "-s", sec_.string()});
}

std::string UpdateSigner::public_key_setting() const { return core::base64_encode(read_text(pub_)); }

void UpdateSigner::sign(const fs::path& file, const std::string& trusted_comment) const {
  std::vector<std::string> args = {"-S", "-s", sec_.string(), "-m", file.string(), "-x", file.string() + ".minisig"};
  if (!trusted_comment.empty()) {
    args.push_back("-t");
    args.push_back(trusted_comment);
  }
  run_minisign(args);
}

// The script writes to a .part file and renames it, so a record that exists is complete. The
// --version query exits earlier and leaves no record.
std::string recording_installer(const fs::path& record) {
  const std::string path = record.string();
  return "#!/bin/sh\n"
         // What a publisher asks before it signs the installer for 0.3.0.
         "if [ \"$1\" = --version ]; then echo 0.3.0; exit 0; fi\n"
         "dir=$(dirname \"$0\")\n"
         "printf 'args=%s\\nself=%s\\ndir_mode=%s\\nself_mode=%s\\nlauncher_pid=%s\\n' \"$*\" \"$0\" "
         "\"$(stat -c %a \"$dir\")\" \"$(stat -c %a \"$0\")\" \"$TAMBEROL_LAUNCHER_PID\" > '" + path + ".part'\n"
         "mv '" + path + ".part' '" + path + "'\n";
}

std::optional<std::string> await_record(const fs::path& record, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (fs::exists(record, ec)) return read_text(record);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::string record_value(const std::string& record, const std::string& key) {
  std::istringstream in(record);
  for (std::string line; std::getline(in, line);) {
    // Key "args" on the line "args=a=b" gives "a=b": the match includes the first equals sign, and
    // later ones stay in the value.
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "(missing)";
}

void offer_update(const DevService& service, const UpdateSigner& signer, const OfferedUpdate& update) {
  const fs::path installer = service.dir() / ("setup-" + update.version);
  write_text(installer, update.installer);
  signer.sign(installer, update.trusted_comment.value_or("version:" + update.version));
  if (update.tamper) {
    // Opening for both reading and writing keeps the existing bytes, so only the start changes
    // while the signature still describes the file as signed.
    std::fstream out(installer, std::ios::in | std::ios::out | std::ios::binary);
    out.write(update.tamper->data(), static_cast<std::streamsize>(update.tamper->size()));
  }
  service.configure({{"update",
                      {{"version", update.version},
                       {"notes", "Faster downloads."},
                       {"installer", installer.string()},
                       {"signature", installer.string() + ".minisig"}}}});
}

}  // namespace tamberol::testing
