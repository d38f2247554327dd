// The developer settings door: compiled only into builds made with TAMBEROL_DEV_SETTINGS_DOOR, so a release
// launcher cannot be pointed at another service, another key or another certificate authority.
#ifdef TAMBEROL_DEV_SETTINGS_DOOR

#include <fmt/format.h>

#include "app/settings/settings.h"
#include "core/fsutil/files.h"
#include "core/json/record.h"
#include "core/log/log.h"

namespace tamberol::launcher {
namespace {

// One optional per setting, so that a member absent from the file can be told from one that is
// given and leaves the built-in value alone.
struct DevSettingsFile {
  std::optional<std::string> service_base;
  std::optional<std::string> host_allowlist;
  std::optional<std::string> manifest_keys;
  std::optional<std::string> update_public_key;
  std::optional<std::string> update_feed;
  std::optional<std::string> file_host;
  std::optional<std::string> ca_file;
};

// A new setting needs its name both in the list and in the chain, a field above, and a line in
// read_dev_settings that copies it over.
core::json::ReadError read(const core::json::Value& v, DevSettingsFile& out) {
  core::json::Record r(v, "DevSettings",
                       {"service_base", "host_allowlist", "manifest_keys", "update_public_key", "update_feed",
                        "file_host", "ca_file"});
  r.optional("service_base", out.service_base)
      .optional("host_allowlist", out.host_allowlist)
      .optional("manifest_keys", out.manifest_keys)
      .optional("update_public_key", out.update_public_key)
      .optional("update_feed", out.update_feed)
      .optional("file_host", out.file_host)
      .optional("ca_file", out.ca_file);
  return r.finish();
}

// Puts the file's path before the reason, so a failed read and a failed parse both name the file
// at fault.
core::Error dev_settings_error(const std::filesystem::path& file, std::string reason) {
  return core::internal_error(fmt::format("developer settings {}: {}", file.string(), reason));
}

}  // namespace

// Works on its own copy of the base settings, and both failures return before anything is
// replaced: the caller gets a complete set or an error.
Result<LauncherSettings> read_dev_settings(const std::filesystem::path& file, LauncherSettings s) {
  auto text = core::read_file(file);
  if (!text) return core::fail(dev_settings_error(file, text.error().text()));
  auto doc = core::json::parse_as<DevSettingsFile>(*text);
  if (!doc) return core::fail(dev_settings_error(file, doc.error().text()));
  // A new service base also moves the update feed, which is derived from it. This must stay ahead
  // of the update_feed member below, so that a feed given in the file wins over the derived one.
  if (doc->service_base) {
    s.service_base = *doc->service_base;
    s.update_feed = update_feed_of(s.service_base);
  }
  if (doc->host_allowlist) s.host_allowlist = *doc->host_allowlist;
  if (doc->manifest_keys) s.manifest_keys = *doc->manifest_keys;
  if (doc->update_public_key) s.update_public_key = *doc->update_public_key;
  if (doc->update_feed) s.update_feed = *doc->update_feed;
  if (doc->file_host) s.file_host = *doc->file_host;
  if (doc->ca_file) s.extra_ca_file = *doc->ca_file;
  core::log::get("tamberol_launcher")->warn("using the developer settings of {}", file.string());
  return s;
}

}  // namespace tamberol::launcher

#endif
