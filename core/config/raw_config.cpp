/*
 * Reads a parsed JSON document into the plain Raw structs, checking shape and type but not whether
 * the values make sense. Each read overload builds a Record over its value, chains one call per
 * member and returns whatever finish() reports, so a caller must look at that result before using
 * out. The RawConfig overload is the outermost: its nested objects have overloads of their own
 * here, while news and links are kept as unread values.
 */
#include "core/config/raw_config.h"

namespace tamberol::core {
namespace {

// An array of any values; null is the empty list.
json::ReadError read_any_list(const json::Value& v, std::vector<json::Value>& out) {
  out.clear();
  if (v.is_null()) return std::nullopt;
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  out.assign(v.items().begin(), v.items().end());
  return std::nullopt;
}

// Has no case for null: a null that reaches it is a type error, where read_any_list takes one as
// the empty list.
json::ReadError read_platforms(const json::Value& v, std::vector<std::pair<std::string, json::Value>>& out) {
  if (!v.is_object()) return json::invalid_type(v, "a map");
  out.clear();
  // Keys and values are paired by index, so both must come in the same order: {"a": 1, "b": 2}
  // gives ("a", 1), ("b", 2).
  const auto keys = v.keys();
  const auto values = v.items();
  out.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) out.emplace_back(keys[i], values[i]);
  return std::nullopt;
}

}  // namespace

json::ReadError read(const json::Value& v, RawDownload& out) {
  json::Record r(v, "RawDownload", {"concurrency"});
  r.optional("concurrency", out.concurrency);
  return r.finish();
}

json::ReadError read(const json::Value& v, RawMaintenance& out) {
  json::Record r(v, "RawMaintenance", {"active", "message"});
  r.optional("active", out.active).optional("message", out.message);
  return r.finish();
}

json::ReadError read(const json::Value& v, RawLauncher& out) {
  json::Record r(v, "RawLauncher", {"min_version", "latest_version"});
  r.optional("min_version", out.min_version).optional("latest_version", out.latest_version);
  return r.finish();
}

json::ReadError read(const json::Value& v, RawAuth& out) {
  json::Record r(v, "RawAuth", {"login_url"});
  r.optional("login_url", out.login_url);
  return r.finish();
}

json::ReadError read(const json::Value& v, RawRelease& out) {
  json::Record r(v, "RawRelease", {"version", "seq", "published_at", "notes", "platforms", "required"});
  // Only version and seq are demanded.
  r.required("version", out.version)
      .required("seq", out.seq)
      .optional("published_at", out.published_at)
      .optional("notes", out.notes)
      .optional_with("platforms", [&](const json::Value& m) { return read_platforms(m, out.platforms); })
      .optional("required", out.required);
  return r.finish();
}

json::ReadError read(const json::Value& v, RawConfig& out) {
  json::Record r(v, "RawConfig",
                 {"schema", "channel", "files_base_url", "poll_interval_secs", "download", "maintenance", "launcher",
                  "auth", "release", "news", "links"});
  // The first three go into plain fields, which cannot mark a member as absent; their defaults are
  // 0 and empty text.
  r.optional("schema", out.schema)
      .optional("channel", out.channel)
      .optional("files_base_url", out.files_base_url)
      .optional("poll_interval_secs", out.poll_interval_secs)
      .optional("download", out.download)
      .optional("maintenance", out.maintenance)
      .optional("launcher", out.launcher)
      .optional("auth", out.auth)
      .optional("release", out.release)
      .optional_with("news", [&](const json::Value& m) { return read_any_list(m, out.news); })
      .optional_with("links", [&](const json::Value& m) { return read_any_list(m, out.links); });
  return r.finish();
}

}  // namespace tamberol::core
