/*
 * Answers HTTPS requests from a folder tree and a JSON configuration, and spoils replies on
 * demand. DevService::create loads the configuration and installs the routes; bind must then
 * succeed before run. An ordinary request passes through handle, which opens a log record, has
 * resolve build the whole answer in memory, asks the fault book for a rule and leaves the rest to
 * send. The record is often closed only later, by a callback that httplib runs when the response
 * is over. Handlers run on pool threads, so they work on copies of the configuration taken under
 * mu_.
 */
#include "tools/devservice/service.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/platform/target.h"
#include "core/base64/base64.h"
#include "core/hash/sha256.h"
#include "tools/publish/files.h"

namespace tamberol::devtools {

namespace fs = std::filesystem;
using nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kFeedPath = "/v1/launcher/latest.json";
constexpr std::string_view kInstallerPrefix = "/v1/launcher/download/";
const char* const kJson = "application/json; charset=utf-8";  // with a parameter: httplib never compresses it

// Lower case because the names become keys in the log; httplib ignores case when looking them up.
const std::vector<std::string>& logged_headers() {
  static const std::vector<std::string> names = {"user-agent", "if-none-match", "x-tamberol-install",
                                                 "content-type", "range", "host"};
  return names;
}

std::string http_date(std::time_t t) { return fmt::format("{:%a, %d %b %Y %H:%M:%S GMT}", fmt::gmtime(t)); }

std::string rfc3339(std::time_t t) { return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(t)); }

// The tree path for a URL path, or none when it could leave the tree or names nothing servable.
std::optional<fs::path> tree_path(const fs::path& root, std::string_view url_path) {
  if (!url_path.starts_with('/')) return std::nullopt;
  fs::path out = root;
  size_t pos = 1;
  // The <= lets a trailing slash produce an empty last component, which is refused: for "/a/" pos
  // reaches 3, the size, and comp is empty. "/" alone fails the same way.
  while (pos <= url_path.size()) {
    size_t next = url_path.find('/', pos);
    if (next == std::string_view::npos) next = url_path.size();
    std::string_view comp = url_path.substr(pos, next - pos);
    // A backslash separates folders on Windows, where a single component such as "..\x" would
    // climb out of root.
    if (comp.empty() || comp == "." || comp == ".." || comp.find('\0') != std::string_view::npos ||
        comp.find('\\') != std::string_view::npos) {
      return std::nullopt;
    }
    out /= std::string(comp);
    pos = next + 1;
  }
  return out;
}

// Checks a comma-separated If-None-Match list. Splitting at every comma is enough because the tags
// made by etag_for are quoted hex digits.
bool etag_matches(const std::string& if_none_match, const std::string& etag) {
  if (if_none_match.empty()) return false;
  size_t pos = 0;
  while (pos < if_none_match.size()) {
    size_t comma = if_none_match.find(',', pos);
    std::string_view item = std::string_view(if_none_match).substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // If-None-Match compares weakly, so W/"ab" counts as "ab".
    if (item.starts_with("W/")) item.remove_prefix(2);
    if (item == "*" || item == etag) return true;
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return false;
}

std::string content_type_for(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext == ".json" || ext.empty()) return kJson;
  if (ext == ".zst") return "application/zstd";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".avif") return "image/avif";
  return "application/octet-stream";
}

std::string json_text(const ojson& j) { return j.dump(); }

}  // namespace

// A complete reply, built before faults are applied so that send can still cut, lengthen or alter
// the body. Only serve_file fills in etag.
struct DevService::Answer {
  Answer(int s, std::string b, std::string type = "text/plain", std::optional<std::string> tag = std::nullopt)
      : status(s), body(std::move(b)), content_type(std::move(type)), etag(std::move(tag)) {}
  int status;
  std::string body;
  std::string content_type;
  std::optional<std::string> etag;
};

// options_ is declared before server_ and log_ and so is initialised first; both read from it,
// since the parameter has been moved from.
DevService::DevService(ServiceOptions options)
    : options_(std::move(options)),
      server_(options_.cert.c_str(), options_.key.c_str()),
      log_(options_.log_file) {}

DevService::~DevService() = default;

core::Result<std::unique_ptr<DevService>> DevService::create(ServiceOptions options) {
  std::error_code ec;
  // With the error_code overload a missing folder gives false and does not throw.
  if (!fs::is_directory(options.root, ec)) {
    return core::fail(core::internal_error(fmt::format("{}: not a folder", options.root.string())));
  }
  // The constructor is private, so make_unique could not call it.
  std::unique_ptr<DevService> service(new DevService(std::move(options)));
  // httplib constructs the server even when the certificate or key fails to load; this is where
  // that shows.
  if (!service->server_.is_valid()) {
    return core::fail(core::internal_error("the TLS server could not start (certificate or key unreadable?)"));
  }
  if (service->options_.config_file) {
    std::string text = TRY(read_whole_file(*service->options_.config_file));
    json doc = TRY(parse_json_text(text, service->options_.config_file->string()));
    TRY_VOID(service->load_config(doc));
  }
  service->install_routes();
  return service;
}

// Changes the running configuration under mu_. When apply_config fails, config_ and the fault
// rules stay as they were.
core::Status DevService::load_config(const json& doc) {
  std::lock_guard lock(mu_);
  TRY_VOID(apply_config(doc, config_));
  // Replacing the rules also resets their use counts, so a document that only changes accounts
  // leaves half-used faults alone.
  if (doc.contains("faults")) faults_.replace(config_.faults);
  return {};
}

// Gives one consistent state without holding the lock during file reads. Two calls within one
// request may see different configurations.
ServiceConfig DevService::config_copy() {
  std::lock_guard lock(mu_);
  return config_;
}

void DevService::install_routes() {
  size_t threads = std::max<size_t>(options_.threads, 8);
  // httplib calls this when it starts listening and owns the queue it gets. threads is captured by
  // value because the local is gone by then.
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // In practice no limit, so a long run of downloads can stay on its connections.
  server_.set_keep_alive_max_count(1'000'000);
  server_.set_keep_alive_timeout(30);
  server_.set_read_timeout(30);
  server_.set_write_timeout(30);
  server_.set_payload_max_length(16 * 1024 * 1024);

  // Must be registered before the ".*" routes: httplib takes the first pattern that matches, and
  // those would swallow the control paths.
  auto admin = [this](const httplib::Request& req, httplib::Response& res) { handle_admin(req, res); };
  const std::string admin_pattern = std::string(kAdminPrefix) + ".*";
  server_.Get(admin_pattern, admin);
  server_.Post(admin_pattern, admin);
  server_.Put(admin_pattern, admin);

  auto any = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // httplib sends HEAD requests through the Get routes too.
  server_.Get(".*", any);
  server_.Post(".*", any);
  server_.Put(".*", any);
  server_.Delete(".*", any);
  server_.Patch(".*", any);
}

core::Result<int> DevService::bind() {
  int port = options_.port == 0 ? server_.bind_to_any_port(options_.host)
                                : (server_.bind_to_port(options_.host, options_.port) ? options_.port : -1);
  if (port <= 0) {
    return core::fail(core::internal_error(fmt::format("cannot listen on {}:{}", options_.host, options_.port)));
  }
  // Kept for update_feed, because options_.port may still be 0.
  port_ = port;
  return port;
}

// Needs a successful bind() first, as it listens on the socket opened there.
void DevService::run() { server_.listen_after_bind(); }

void DevService::stop() { server_.stop(); }

// Control requests bypass handle, so they are neither logged nor hit by faults. If they counted as
// in flight, reading the log would wait for itself until the time ran out.
void DevService::handle_admin(const httplib::Request& req, httplib::Response& res) {
  std::string_view what = std::string_view(req.path).substr(kAdminPrefix.size());
  auto wait_of = [](const httplib::Request& r) {
    // wait_ms=0 reads or clears the log at once, even with requests in flight.
    return std::chrono::milliseconds(r.has_param("wait_ms") ? std::stoll(r.get_param_value("wait_ms")) : 2000);
  };
  if (what == "ready") {
    res.set_content("ok\n", "text/plain");
  } else if (what == "log" && req.method == "GET") {
    std::string out;
    for (const auto& r : log_.snapshot(wait_of(req))) out += r.to_json().dump() + "\n";
    res.set_content(out, "application/x-ndjson");
  } else if (what == "log/clear" && req.method == "POST") {
    log_.clear(wait_of(req));
    res.set_content("ok\n", "text/plain");
  } else if (what == "config" && req.method == "PUT") {
    auto doc = parse_json_text(req.body, "configuration");
    // A parse error is passed on as a Status, so one check below covers both bad JSON and bad
    // settings.
    auto ok = doc ? load_config(*doc) : core::Status(std::unexpected(doc.error()));
    res.status = ok ? 200 : 400;
    res.set_content(ok ? "ok\n" : ok.error().details + "\n", "text/plain");
  } else if (what == "reload" && req.method == "POST" && options_.config_file) {
    auto text = read_whole_file(*options_.config_file);
    auto doc = text ? parse_json_text(*text, options_.config_file->string()) : core::Result<json>(std::unexpected(text.error()));
    auto ok = doc ? load_config(*doc) : core::Status(std::unexpected(doc.error()));
    res.status = ok ? 200 : 400;
    res.set_content(ok ? "ok\n" : ok.error().details + "\n", "text/plain");
  } else {
    res.status = 404;
    res.set_content("unknown control path\n", "text/plain");
  }
}

void DevService::handle(const httplib::Request& req, httplib::Response& res) {
  // Shared because the callbacks set up in send use the record after this function has returned.
  auto record = std::make_shared<RequestRecord>();
  // Taken before any work, so a request held up by a fault's delay still counts as in flight.
  record->seq = log_.begin();
  record->method = req.method;
  record->path = req.path;
  for (const auto& name : logged_headers()) {
    if (req.has_header(name.c_str())) record->headers[name] = req.get_header_value(name.c_str());
  }
  Answer answer = resolve(req, *record);
  // Body faults need bytes to damage. A 404 carries text but counts as bodiless here, so only
  // status faults can apply to it.
  bool has_body = answer.status == 200 && !answer.body.empty() && req.method != "HEAD";
  std::optional<FaultRule> fault = faults_.take(req.method, req.path, has_body);
  if (fault) {
    record->fault = std::string(fault_name(fault->kind));
    // The delay applies to every kind of fault and occupies this connection's thread.
    if (fault->delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
    // Swapped in after resolve has run, so the note of a sign-in request is still logged. The ETag
    // is dropped with the original answer.
    if (fault->kind == FaultKind::status) answer = Answer{fault->status, fault->body, "text/plain", std::nullopt};
  }
  send(std::move(answer), fault, std::move(record), res);
}

// The order decides who answers. The sign-in path comes first because it alone accepts POST; the
// feed, the installer and configured status documents come before files in the tree and hide those
// with the same path.
DevService::Answer DevService::resolve(const httplib::Request& req, RequestRecord& record) {
  ServiceConfig config = config_copy();
  if (req.path == config.login_path) {
    if (req.method != "POST") return Answer{405, "use POST\n"};
    return sign_in(req, record);
  }
  if (req.method != "GET" && req.method != "HEAD") return Answer{405, "method not allowed\n"};
  if (req.path == kFeedPath) return update_feed(req);
  if (req.path.starts_with(kInstallerPrefix)) return installer();
  if (auto status = status_document(req)) return *status;
  return serve_file(req);
}

// The caller has already read the content, so the cache only saves hashing. An entry holds while
// size and modification time are unchanged; if the time cannot be read, the tag is computed afresh
// and not stored.
std::string DevService::etag_for(const fs::path& path, const std::string& content) {
  std::error_code ec;
  auto mtime = fs::last_write_time(path, ec);
  std::lock_guard lock(mu_);
  auto it = etags_.find(path.string());
  if (!ec && it != etags_.end() && it->second.size == content.size() && it->second.mtime == mtime) {
    return it->second.etag;
  }
  // Half of the 64 hex digits of the SHA-256. The quotes belong to the tag, and etag_matches
  // compares them too.
  std::string etag = fmt::format("\"{}\"", core::to_hex(core::sha256_of(std::string_view(content))).substr(0, 32));
  if (!ec) etags_[path.string()] = EtagEntry{content.size(), mtime, etag};
  return etag;
}

DevService::Answer DevService::serve_file(const httplib::Request& req) {
  auto path = tree_path(options_.root, req.path);
  std::error_code ec;
  if (!path || !fs::is_regular_file(*path, ec)) return Answer{404, "not found\n"};
  auto content = read_whole_file(*path);
  if (!content) return Answer{500, "cannot read the file\n"};
  std::string etag = etag_for(*path, *content);
  // Without the header the value is empty, which never matches. The 304 keeps the tag so that send
  // can repeat it.
  if (etag_matches(req.get_header_value("If-None-Match"), etag)) return Answer{304, "", "text/plain", etag};
  return Answer{200, std::move(*content), content_type_for(*path), etag};
}

std::optional<DevService::Answer> DevService::status_document(const httplib::Request& req) {
  ServiceConfig config = config_copy();
  for (const auto& [channel, s] : config.status) {
    // Only the end of the path counts: a channel "live" answers both "/status/live.json" and
    // "/a/b/status/live.json".
    if (!req.path.ends_with(fmt::format("/status/{}.json", channel))) continue;
    // updated_at is the present time less age_secs, so 3600 makes the document look an hour old,
    // however often it is fetched.
    ojson doc = {{"online", s.online},
                 {"players", s.players ? ojson(*s.players) : ojson(nullptr)},
                 {"updated_at", rfc3339(std::time(nullptr) - s.age_secs)}};
    return Answer{200, json_text(doc), kJson};
  }
  return std::nullopt;
}

DevService::Answer DevService::sign_in(const httplib::Request& req, RequestRecord& record) {
  auto refuse = [](int status, std::string_view error, std::string_view message) {
    return Answer{status, json_text({{"error", error}, {"message", message}}), kJson};
  };
  // Parsing without exceptions turns bad text into a discarded value, which then fails
  // is_object().
  json body = json::parse(req.body, nullptr, false);
  if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
      !body.contains("password") || !body["password"].is_string()) {
    return refuse(400, "bad_request", "The sign-in request is malformed.");
  }
  std::string username = body["username"].get<std::string>();
  // Noted before the password check, so failed attempts show up in the log by name.
  record.note = "username " + username;
  std::optional<std::string> otp;
  // A code that is not a string counts as missing and leads to otp_required.
  if (body.contains("otp") && body["otp"].is_string()) otp = body["otp"].get<std::string>();

  ServiceConfig config = config_copy();
  auto it = std::find_if(config.accounts.begin(), config.accounts.end(),
                         [&](const TestAccount& a) { return a.username == username; });
  // An unknown name and a wrong password get the same answer.
  if (it == config.accounts.end() || it->password != body["password"].get<std::string>()) {
    return refuse(401, "invalid_credentials", "Wrong username or password.");
  }
  const TestAccount& a = *it;
  // Comes after the password and before the code, so a refused account is not asked for its code.
  if (a.refuse_status) {
    return refuse(*a.refuse_status, a.refuse_error.value_or("login_failed"),
                  a.refuse_message.value_or("Sign-in is not possible for this account."));
  }
  if (a.otp) {
    // A missing code has its own error, which lets a client ask for one and send the request
    // again.
    if (!otp) return refuse(401, "otp_required", "Enter the code from your authenticator app.");
    if (*otp != *a.otp) return refuse(401, "invalid_otp", "That code is not valid.");
  }
  ojson ok = {{"account_id", a.account_id}, {"session_token", a.session_token}};
  ok["display_name"] = a.display_name ? ojson(*a.display_name) : ojson(nullptr);
  ok["expires_at"] = a.expires_at ? ojson(*a.expires_at) : ojson(nullptr);
  return Answer{200, json_text(ok), kJson};
}

DevService::Answer DevService::update_feed(const httplib::Request& req) {
  ServiceConfig config = config_copy();
  if (!config.update) {
    // A feed published into the tree is served like the tree's other files; without one there is no update.
    auto path = tree_path(options_.root, req.path);
    std::error_code ec;
    if (path && fs::is_regular_file(*path, ec)) return serve_file(req);
    // 204 tells the client that there is no update.
    return Answer{204, ""};
  }
  const UpdateRelease& u = *config.update;
  auto signature = read_whole_file(u.signature);
  if (!signature) return Answer{500, "the installer's signature file cannot be read\n"};
  std::string host = req.get_header_value("Host");
  // The host is pasted into the download URL, so it may hold only characters of names and
  // addresses, such as "[::1]:8443". Otherwise the listening address and the bound port stand in.
  bool host_ok = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
  if (!host_ok) host = fmt::format("{}:{}", options_.host, port_);
  ojson target = {{"signature", core::base64_encode(*signature)},
                  {"url", fmt::format("https://{}{}{}", host, kInstallerPrefix, u.installer.filename().string())}};
  ojson feed = {{"version", u.version}};
  if (u.notes) feed["notes"] = *u.notes;
  if (u.pub_date) feed["pub_date"] = *u.pub_date;
  feed["platforms"] = ojson::object();
  // Both keys get the same target. If the platform's own key is also windows-x86_64, the second
  // pass merely writes it again.
  for (std::string_view key : {std::string_view("windows-x86_64"), core::platform::kPlatformKey}) {
    feed["platforms"][std::string(key)] = target;
  }
  return Answer{200, json_text(feed), kJson};
}

// The file name in the URL is not compared: each path under the download prefix gets the
// configured installer.
DevService::Answer DevService::installer() {
  ServiceConfig config = config_copy();
  if (!config.update) return Answer{404, "no update\n"};
  auto bytes = read_whole_file(config.update->installer);
  if (!bytes) return Answer{500, "the installer cannot be read\n"};
  return Answer{200, std::move(*bytes), "application/octet-stream"};
}

// Every path through here must lead to exactly one log_.finish, directly for an empty reply or
// through release for one with a body.
void DevService::send(Answer answer, const std::optional<FaultRule>& fault, std::shared_ptr<RequestRecord> record,
                      httplib::Response& res) {
  res.status = answer.status;
  res.set_header("Date", http_date(std::time(nullptr)));
  if (answer.etag && (answer.status == 200 || answer.status == 304)) res.set_header("ETag", *answer.etag);
  record->status = answer.status;

  bool body_fault = fault && fault->kind != FaultKind::status;
  if (answer.body.empty() || answer.status == 304 || answer.status == 204) {
    // A 204 may not carry a length, and a 0 on a 304 would misstate the size of the file.
    if (answer.status != 304 && answer.status != 204) res.set_header("Content-Length", "0");
    log_.finish(*record);
    return;
  }

  // On the heap and shared, because httplib asks for the pieces after send has returned.
  auto data = std::make_shared<std::string>(std::move(answer.body));
  std::optional<uint64_t> drop_after;  // bytes sent before the connection is closed
  uint64_t rate = 0;
  if (body_fault) {
    switch (fault->kind) {
      case FaultKind::truncate:
        // The declared length shrinks as well, so the client sees a well-formed but short reply.
        // With after_bytes 100 and a body of 1000, truncate declares 100, while drop declares 1000
        // and closes after 100.
        data->resize(std::min<uint64_t>(fault->after_bytes, data->size()));
        break;
      case FaultKind::extend:
        data->append(fault->extra_bytes, '\x5a');
        break;
      case FaultKind::corrupt: {
        // Without an offset the middle byte is hit, and a large one is held to the last byte: in
        // 10 bytes, none gives 5 and 50 gives 9. Flipping all bits guarantees a different value.
        uint64_t at = std::min<uint64_t>(fault->offset.value_or(data->size() / 2), data->size() - 1);
        (*data)[at] = static_cast<char>((*data)[at] ^ 0xff);
        break;
      }
      case FaultKind::drop:
        drop_after = std::min<uint64_t>(fault->after_bytes, data->size());
        break;
      case FaultKind::slow:
        rate = fault->rate;
        break;
      case FaultKind::status:
        break;
    }
  }
  uint64_t stop_after = drop_after.value_or(data->size());
  bool chunked = body_fault && fault->chunked;
  // A chunked reply declares no length, so the log shows null.
  if (!chunked) record->length = data->size();

  // Writes the next piece at offset; false ends the response (and the connection).
  auto write_piece = [data, record, stop_after, rate](size_t offset, httplib::DataSink& sink) {
    // Reached only by a drop: otherwise the declared length or the chunked wrapper ends the reply
    // first.
    if (offset >= stop_after) return false;
    size_t piece = std::min<size_t>(data->size() - offset, 64 * 1024);
    piece = std::min<size_t>(piece, stop_after - offset);
    if (rate > 0) {
      // About 20 pieces a second: a rate of 65536 gives 3276 bytes and a sleep of 49987
      // microseconds. Below 20 the division gives 0, hence the minimum of one byte.
      piece = std::min<size_t>(piece, std::max<uint64_t>(1, rate / 20));
      std::this_thread::sleep_for(std::chrono::microseconds(piece * 1'000'000 / rate));
    }
    if (!sink.write(data->data() + offset, piece)) return false;
    // Counted only after a successful write, so a client that goes away leaves the total short.
    record->bytes += piece;
    return true;
  };
  auto release = [this, record, data](bool success) {
    // Measured against the body after the fault, so a truncated reply can count as complete while
    // one dropped early does not.
    record->complete = success && record->bytes == data->size();
    log_.finish(*record);
  };
  if (chunked) {
    res.set_chunked_content_provider(
        answer.content_type,
        [data, write_piece](size_t offset, httplib::DataSink& sink) {
          // done() sends the closing chunk. A drop before the end never gets here, so its client
          // sees the stream break off.
          if (offset >= data->size()) {
            sink.done();
            return true;
          }
          return write_piece(offset, sink);
        },
        release);
  } else {
    res.set_content_provider(
        data->size(), answer.content_type,
        [write_piece](size_t offset, size_t, httplib::DataSink& sink) { return write_piece(offset, sink); }, release);
  }
}

}  // namespace tamberol::devtools
