/*
 * Turns the launcher's views into JSON text. Small functions each emit one complete value into a
 * JsonWriter passed down by reference, so a parent writes a key and then calls the function for
 * the value that belongs to it. The public functions at the end hand text_of a view, the matching
 * function and a first capacity, and get the finished string back. The views are only read, and
 * the news, links and release notes come through the shared configuration pointer they hold.
 */
#include "app/launcher/snapshot_json.h"

#include "app/launcher/json_writer.h"

namespace tamberol::launcher {
namespace {

using W = JsonWriter;

// An empty vector gives an empty array, not null, so a reader can loop over it without a check. No
// separators are written here: they are left to the writer.
template <typename T, typename F>
void array_of(W& w, const std::vector<T>& items, F&& write) {
  w.begin_array();
  for (const auto& item : items) write(w, item);
  w.end_array();
}

// Exactly one value is written on both paths, so a key written just before the call is never left
// without one. It serves optional objects; optional strings and numbers go straight to the
// writer's own overloads.
template <typename T, typename F>
void or_null(W& w, const std::optional<T>& v, F&& write) {
  if (v) {
    write(w, *v);
  } else {
    w.null();
  }
}

// An absent total_bytes is written as null, which keeps an unknown size distinct from a size of 0;
// downloaded_bytes is a plain number and starts at 0.
void update_json(W& w, const LauncherUpdateView& u) {
  w.begin_object();
  w.key("status").string(update_status_text(u.status));
  w.key("required").boolean(u.required);
  w.key("version").string(u.version);
  w.key("notes").string(u.notes);
  w.key("downloadedBytes").number(u.downloaded_bytes);
  w.key("totalBytes").number(u.total_bytes);
  w.key("error").string(u.error);
  w.key("failedVersion").string(u.failed_version);
  w.end_object();
}

void launcher_json(W& w, const LauncherInfoView& l) {
  w.begin_object();
  w.key("version").string(l.version);
  w.key("platform").string(l.platform);
  w.key("supported").boolean(l.supported);
  w.key("root").string(l.root);
  w.key("update");
  update_json(w, l.update);
  w.end_object();
}

void news_json(W& w, const NewsView& n) {
  w.begin_object();
  w.key("id").string(n.id);
  w.key("title").string(n.title);
  w.key("summary").string(n.summary);
  w.key("body");
  array_of(w, n.body, [](W& a, const std::string& p) { a.string(p); });
  w.key("url").string(n.url);
  w.key("image").string(n.image);
  w.key("tag").string(n.tag);
  w.key("pinned").boolean(n.pinned);
  w.key("featured").boolean(n.featured);
  w.key("publishedAt").string(n.published_at);
  w.end_object();
}

void link_json(W& w, const LinkView& l) {
  w.begin_object();
  w.key("id").string(l.id);
  w.key("label").string(l.label);
  w.key("detail").string(l.detail);
  w.key("url").string(l.url);
  w.end_object();
}

// The notes come as a separate argument because ReleaseView does not carry them: they stay in the
// shared configuration, and config_json passes them by reference.
void release_json(W& w, const ReleaseView& r, const std::string& notes) {
  w.begin_object();
  w.key("version").string(r.version);
  w.key("seq").number(r.seq);
  w.key("publishedAt").string(r.published_at);
  w.key("required").boolean(r.required);
  w.key("notes").string(notes);
  w.key("hasBuild").boolean(r.has_build);
  w.end_object();
}

void config_json(W& w, const ConfigView& c) {
  w.begin_object();
  w.key("maintenance").begin_object();
  w.key("active").boolean(c.maintenance.active);
  w.key("message").string(c.maintenance.message);
  w.end_object();
  w.key("authEnabled").boolean(c.auth_enabled);
  w.key("release");
  // The lambda runs only when c.release is set, and it then dereferences the source's release
  // without a check. Whoever fills a ConfigView must therefore set release only from a source that
  // has one.
  or_null(w, c.release, [&](W& o, const ReleaseView& r) { release_json(o, r, c.source->release->notes); });
  w.key("news");
  // News and links are walked in place inside the configuration; the view's shared pointer keeps
  // it alive while they are written.
  array_of(w, c.source->news, news_json);
  w.key("links");
  array_of(w, c.source->links, link_json);
  w.key("latestLauncherVersion").string(c.latest_launcher_version);
  w.key("minLauncherVersion").string(c.min_launcher_version);
  w.end_object();
}

void sync_json(W& w, const SyncView& s) {
  w.begin_object();
  w.key("loading").boolean(s.loading);
  w.key("source").string(core::sync_source_text(s.source));
  w.key("fetchedAt").number(s.fetched_at);
  w.key("offline").boolean(s.offline);
  w.end_object();
}

void server_json(W& w, const ServerView& s) {
  w.begin_object();
  w.key("state").string(core::server_state_text(s.state));
  w.key("players").number(s.players);
  w.key("updatedAt").string(s.updated_at);
  w.end_object();
}

void game_json(W& w, const GameView& g) {
  w.begin_object();
  w.key("status").string(game_status_text(g.status));
  w.key("installed");
  or_null(w, g.installed, [](W& o, const InstalledView& i) {
    o.begin_object();
    o.key("version").string(i.version);
    o.key("seq").number(i.seq);
    o.key("installedAt").number(i.installed_at);
    o.end_object();
  });
  w.key("target");
  // A missing installed build, target or resume point is null, independently of the other two, so
  // a first install can have a target while installed is null.
  or_null(w, g.target, [](W& o, const TargetView& t) {
    o.begin_object();
    o.key("version").string(t.version);
    o.key("seq").number(t.seq);
    o.key("required").boolean(t.required);
    o.key("downloadSize").number(t.download_size);
    o.key("installSize").number(t.install_size);
    // Only the notes are read through the source; the other target fields are the view's own. This
    // needs a non-null source that has a release whenever a target is set.
    o.key("notes").string(t.source->release->notes);
    o.key("publishedAt").string(t.published_at);
    o.end_object();
  });
  w.key("resume");
  or_null(w, g.resume, [](W& o, const ResumeView& r) {
    o.begin_object();
    o.key("version").string(r.version);
    o.key("bytesDone").number(r.bytes_done);
    o.key("bytesTotal").number(r.bytes_total);
    o.end_object();
  });
  w.key("canPlay").boolean(g.can_play);
  w.end_object();
}

void disk_json(W& w, const DiskView& d) {
  w.begin_object();
  w.key("freeBytes").number(d.free_bytes);
  w.key("requiredBytes").number(d.required_bytes);
  w.end_object();
}

void task_json(W& w, const TaskView& t) {
  w.begin_object();
  w.key("kind").string(task_kind_text(t.kind));
  w.key("phase").string(core::phase_text(t.phase));
  w.key("version").string(t.version);
  w.key("cancelling").boolean(t.cancelling);
  const ProgressView& p = t.progress;
  // The progress figures form a nested object, so two end_object calls follow: the first closes
  // progress, the second the task. A new task field belongs outside that inner pair.
  w.key("progress").begin_object();
  w.key("bytesDone").number(p.bytes_done);
  w.key("bytesTotal").number(p.bytes_total);
  w.key("downloadDone").number(p.download_done);
  w.key("downloadTotal").number(p.download_total);
  w.key("chunksDone").number(p.chunks_done);
  w.key("chunksTotal").number(p.chunks_total);
  w.key("speedBps").number(p.speed_bps);
  w.key("etaSecs").number(p.eta_secs);
  w.key("fraction").number(p.fraction);
  w.end_object();
  w.end_object();
}

// Used both for the entries of auth.accounts and for the text of account_view_text, so a key
// changed here changes in both places.
void account_json(W& w, const AccountView& a) {
  w.begin_object();
  w.key("id").string(a.id);
  w.key("displayName").string(a.display_name);
  w.key("lastUsedAt").number(a.last_used_at);
  w.key("expiresAt").string(a.expires_at);
  w.key("expired").boolean(a.expired);
  w.end_object();
}

// Shared in the same way by the snapshot's instances array and instance_view_text. An instance
// without an account has null for both accountId and accountName.
void instance_json(W& w, const InstanceView& i) {
  w.begin_object();
  w.key("id").string(i.id);
  w.key("pid").number(i.pid);
  w.key("channel").string(i.channel);
  w.key("version").string(i.version);
  w.key("accountId").string(i.account_id);
  w.key("accountName").string(i.account_name);
  w.key("startedAt").number(i.started_at);
  w.end_object();
}

void auth_json(W& w, const AuthView& a) {
  w.begin_object();
  w.key("enabled").boolean(a.enabled);
  w.key("accounts");
  array_of(w, a.accounts, account_json);
  w.key("selected").string(a.selected);
  w.key("storage").string(a.storage);
  w.end_object();
}

void last_install_json(W& w, const LastInstall& l) {
  w.begin_object();
  w.key("kind").string(task_kind_text(l.kind));
  w.key("version").string(l.version);
  w.key("at").number(l.at);
  w.end_object();
}

void error_json(W& w, const RecordedError& e) {
  w.begin_object();
  w.key("id").number(e.id);
  w.key("kind").string(core::kind_text(e.kind));
  w.key("code").string(e.code);
  w.key("message").string(e.message);
  w.key("details").string(e.details);
  w.key("action").string(e.action);
  w.key("retryable").boolean(e.retryable);
  w.key("at").number(e.at);
  w.end_object();
}

// The key order here is the order in the text. The config, disk, task, lastInstall and error
// values may be null, while launcher, sync, server, game and auth are objects in every snapshot. A
// new part needs its key written immediately before its value.
void snapshot_text(W& w, const LauncherSnapshot& s) {
  w.begin_object();
  w.key("rev").number(s.rev);
  w.key("launcher");
  launcher_json(w, s.launcher);
  w.key("channel").string(s.channel);
  w.key("channels");
  array_of(w, s.channels, [](W& a, const std::string& c) { a.string(c); });
  w.key("config");
  or_null(w, s.config, config_json);
  w.key("sync");
  sync_json(w, s.sync);
  w.key("server");
  server_json(w, s.server);
  w.key("game");
  game_json(w, s.game);
  w.key("disk");
  or_null(w, s.disk, disk_json);
  w.key("task");
  or_null(w, s.task, task_json);
  w.key("instances");
  array_of(w, s.instances, instance_json);
  w.key("auth");
  auth_json(w, s.auth);
  w.key("lastInstall");
  or_null(w, s.last_install, last_install_json);
  w.key("error");
  or_null(w, s.error, error_json);
  w.end_object();
}

// The writer appends to out, which is then returned. The reserve is only a starting capacity that
// saves reallocations: a longer text still grows the string, so a low figure costs time, not
// content.
template <typename T, typename F>
std::string text_of(const T& value, F&& write, size_t reserve) {
  std::string out;
  out.reserve(reserve);
  W w(out);
  write(w, value);
  return out;
}

}  // namespace

// Starts with 16 * 1024 = 16384 bytes, against 256 for a single account or instance, since a
// snapshot also carries news, links and notes and is rebuilt often during a job.
std::string serialize_snapshot(const LauncherSnapshot& snapshot) {
  return text_of(snapshot, snapshot_text, 16 * 1024);
}

std::string account_view_text(const AccountView& account) { return text_of(account, account_json, 256); }

std::string instance_view_text(const InstanceView& instance) { return text_of(instance, instance_json, 256); }

}  // namespace tamberol::launcher
