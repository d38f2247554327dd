#include "app/launcher/snapshot_json.h"

#include <cmath>

#include "core/text/utf8.h"

namespace tamberol::launcher {
namespace {

using Json = nlohmann::ordered_json;

// Every text that leaves for the page is valid UTF-8: a path or a server text with stray bytes keeps its
// readable parts and shows U+FFFD where the bytes were.
Json text(std::string_view s) {
  if (core::text::is_valid_utf8(s)) return Json(s);
  return Json(core::text::encode_utf8(core::text::decode_utf8(s)));
}

Json text(const std::string& s) { return text(std::string_view(s)); }
Json text(const std::optional<std::string>& s) { return s ? text(std::string_view(*s)) : Json(nullptr); }

Json number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }
Json number(const std::optional<double>& d) { return d ? number(*d) : Json(nullptr); }

template <typename T>
Json integer(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

template <typename T, typename F>
Json array_of(const std::vector<T>& items, F&& write) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(write(item));
  return out;
}

template <typename T, typename F>
Json or_null(const std::optional<T>& v, F&& write) {
  return v ? write(*v) : Json(nullptr);
}

Json update_json(const LauncherUpdateView& u) {
  Json j = Json::object();
  j["status"] = update_status_text(u.status);
  j["required"] = u.required;
  j["version"] = text(u.version);
  j["notes"] = text(u.notes);
  j["downloadedBytes"] = u.downloaded_bytes;
  j["totalBytes"] = integer(u.total_bytes);
  j["error"] = text(u.error);
  return j;
}

Json launcher_json(const LauncherInfoView& l) {
  Json j = Json::object();
  j["version"] = text(l.version);
  j["platform"] = text(l.platform);
  j["supported"] = l.supported;
  j["root"] = text(l.root);
  j["update"] = update_json(l.update);
  return j;
}

Json news_json(const NewsView& n) {
  Json j = Json::object();
  j["id"] = text(n.id);
  j["title"] = text(n.title);
  j["summary"] = text(n.summary);
  j["body"] = array_of(n.body, [](const std::string& p) { return text(p); });
  j["url"] = text(n.url);
  j["image"] = text(n.image);
  j["tag"] = text(n.tag);
  j["pinned"] = n.pinned;
  j["featured"] = n.featured;
  j["publishedAt"] = text(n.published_at);
  return j;
}

Json link_json(const LinkView& l) {
  Json j = Json::object();
  j["id"] = text(l.id);
  j["label"] = text(l.label);
  j["detail"] = text(l.detail);
  j["url"] = text(l.url);
  return j;
}

Json release_json(const ReleaseView& r) {
  Json j = Json::object();
  j["version"] = text(r.version);
  j["seq"] = r.seq;
  j["publishedAt"] = text(r.published_at);
  j["required"] = r.required;
  j["notes"] = text(r.notes);
  j["hasBuild"] = r.has_build;
  return j;
}

Json config_json(const ConfigView& c) {
  Json j = Json::object();
  Json maintenance = Json::object();
  maintenance["active"] = c.maintenance.active;
  maintenance["message"] = text(c.maintenance.message);
  j["maintenance"] = std::move(maintenance);
  j["authEnabled"] = c.auth_enabled;
  j["release"] = or_null(c.release, release_json);
  j["news"] = array_of(c.news, news_json);
  j["links"] = array_of(c.links, link_json);
  j["latestLauncherVersion"] = text(c.latest_launcher_version);
  j["minLauncherVersion"] = text(c.min_launcher_version);
  return j;
}

Json sync_json(const SyncView& s) {
  Json j = Json::object();
  j["loading"] = s.loading;
  j["source"] = core::sync_source_text(s.source);
  j["fetchedAt"] = integer(s.fetched_at);
  j["offline"] = s.offline;
  return j;
}

Json server_json(const ServerView& s) {
  Json j = Json::object();
  j["state"] = core::server_state_text(s.state);
  j["players"] = integer(s.players);
  j["updatedAt"] = text(s.updated_at);
  return j;
}

Json game_json(const GameView& g) {
  Json j = Json::object();
  j["status"] = game_status_text(g.status);
  j["installed"] = or_null(g.installed, [](const InstalledView& i) {
    Json o = Json::object();
    o["version"] = text(i.version);
    o["seq"] = i.seq;
    o["installedAt"] = i.installed_at;
    return o;
  });
  j["target"] = or_null(g.target, [](const TargetView& t) {
    Json o = Json::object();
    o["version"] = text(t.version);
    o["seq"] = t.seq;
    o["required"] = t.required;
    o["downloadSize"] = t.download_size;
    o["installSize"] = t.install_size;
    o["notes"] = text(t.notes);
    o["publishedAt"] = text(t.published_at);
    return o;
  });
  j["resume"] = or_null(g.resume, [](const ResumeView& r) {
    Json o = Json::object();
    o["version"] = text(r.version);
    o["bytesDone"] = r.bytes_done;
    o["bytesTotal"] = r.bytes_total;
    return o;
  });
  j["canPlay"] = g.can_play;
  return j;
}

Json disk_json(const DiskView& d) {
  Json j = Json::object();
  j["freeBytes"] = d.free_bytes;
  j["requiredBytes"] = d.required_bytes;
  return j;
}

Json task_json(const TaskView& t) {
  Json j = Json::object();
  j["kind"] = task_kind_text(t.kind);
  j["phase"] = core::phase_text(t.phase);
  j["version"] = text(t.version);
  j["cancelling"] = t.cancelling;
  const ProgressView& p = t.progress;
  Json progress = Json::object();
  progress["bytesDone"] = p.bytes_done;
  progress["bytesTotal"] = p.bytes_total;
  progress["downloadDone"] = p.download_done;
  progress["downloadTotal"] = p.download_total;
  progress["chunksDone"] = p.chunks_done;
  progress["chunksTotal"] = p.chunks_total;
  progress["speedBps"] = number(p.speed_bps);
  progress["etaSecs"] = number(p.eta_secs);
  progress["fraction"] = number(p.fraction);
  j["progress"] = std::move(progress);
  return j;
}

Json auth_json(const AuthView& a) {
  Json j = Json::object();
  j["enabled"] = a.enabled;
  j["accounts"] = array_of(a.accounts, account_view_json);
  j["selected"] = text(a.selected);
  j["storage"] = a.storage;
  return j;
}

Json last_install_json(const LastInstall& l) {
  Json j = Json::object();
  j["kind"] = task_kind_text(l.kind);
  j["version"] = text(l.version);
  j["at"] = l.at;
  return j;
}

Json error_json(const RecordedError& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["kind"] = core::kind_text(e.kind);
  j["code"] = text(e.code);
  j["message"] = text(e.message);
  j["details"] = text(e.details);
  j["action"] = text(e.action);
  j["retryable"] = e.retryable;
  j["at"] = e.at;
  return j;
}

}  // namespace

Json account_view_json(const AccountView& a) {
  Json j = Json::object();
  j["id"] = text(a.id);
  j["displayName"] = text(a.display_name);
  j["lastUsedAt"] = a.last_used_at;
  j["expiresAt"] = text(a.expires_at);
  j["expired"] = a.expired;
  return j;
}

Json instance_view_json(const InstanceView& i) {
  Json j = Json::object();
  j["id"] = text(i.id);
  j["pid"] = i.pid;
  j["channel"] = text(i.channel);
  j["version"] = text(i.version);
  j["accountId"] = text(i.account_id);
  j["accountName"] = text(i.account_name);
  j["startedAt"] = i.started_at;
  return j;
}

Json snapshot_json(const LauncherSnapshot& s) {
  Json j = Json::object();
  j["rev"] = s.rev;
  j["launcher"] = launcher_json(s.launcher);
  j["channel"] = text(s.channel);
  j["channels"] = array_of(s.channels, [](const std::string& c) { return text(c); });
  j["config"] = or_null(s.config, config_json);
  j["sync"] = sync_json(s.sync);
  j["server"] = server_json(s.server);
  j["game"] = game_json(s.game);
  j["disk"] = or_null(s.disk, disk_json);
  j["task"] = or_null(s.task, task_json);
  j["instances"] = array_of(s.instances, instance_view_json);
  j["auth"] = auth_json(s.auth);
  j["lastInstall"] = or_null(s.last_install, last_install_json);
  j["error"] = or_null(s.error, error_json);
  return j;
}

std::string compact_json(const Json& value) {
  // The texts are already valid UTF-8; the handler only keeps a stray byte from ever becoming a throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string serialize_snapshot(const LauncherSnapshot& snapshot) { return compact_json(snapshot_json(snapshot)); }

}  // namespace tamberol::launcher
