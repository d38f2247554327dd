/*
 * Builds HTTP clients on libcurl and hands their requests to the Transfer that carries them out.
 * build_client checks the settings, loads the trusted certificates and sets up one curl share,
 * through which all copies of a client use the same connections, TLS sessions and DNS answers.
 * Client::send makes a new session for each request, while a kept Session reuses its one Transfer.
 * A Response holds the Transfer and a generation number, which it passes with each read or release
 * to say which response is meant.
 */
#include "core/http/client.h"

#include <fmt/format.h>

#include "core/http/transfer.h"

namespace tamberol::core::http {

std::string user_agent(std::string_view version, std::string_view platform_key) {
  return fmt::format("TamberolLauncher/{} ({})", version, platform_key);
}

ClientSettings api_client_settings(std::string user_agent, bool https_only, const ClientOptions& options) {
  ClientSettings s;
  s.user_agent = std::move(user_agent);
  s.https_only = https_only;
  s.connect_timeout = std::chrono::seconds(10);
  s.read_timeout = std::chrono::seconds(20);
  // This limit covers the whole request: an answer that trickles in without ever pausing for 20 s
  // still ends after 30 s.
  s.request_timeout = std::chrono::seconds(30);
  s.idle_timeout = std::chrono::seconds(60);
  s.max_idle_per_host = std::nullopt;
  s.extra_ca_file = options.extra_ca_file;
  s.redirect_policy = options.redirect_policy;
  return s;
}

ClientSettings download_client_settings(std::string user_agent, bool https_only, const ClientOptions& options) {
  ClientSettings s;
  s.user_agent = std::move(user_agent);
  s.https_only = https_only;
  s.connect_timeout = std::chrono::seconds(10);
  s.read_timeout = std::chrono::seconds(30);
  s.request_timeout = std::nullopt;  // a stalled chunk is ended by the read time-out alone
  s.idle_timeout = std::chrono::seconds(30);
  s.max_idle_per_host = 256;
  s.extra_ca_file = options.extra_ca_file;
  s.redirect_policy = options.redirect_policy;
  return s;
}

Request Request::get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

Request Request::post(std::string url, std::string content_type, std::string body) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.add("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

Request& Request::header(std::string name, std::string value) & {
  headers.add(std::move(name), std::move(value));
  return *this;
}

// Chosen for temporaries, so that Request::get(url).header(...) can be chained. The result refers
// to that same temporary, so it must be used or moved from within the full expression.
Request&& Request::header(std::string name, std::string value) && {
  headers.add(std::move(name), std::move(value));
  return std::move(*this);
}

Response::Response(std::shared_ptr<detail::Transfer> transfer, uint64_t generation)
    : transfer_(std::move(transfer)), generation_(generation) {}

Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // The old response is released before its generation is overwritten. When both responses come
    // from one session the Transfer is the same object, and only the generation tells the old one
    // from the new. Without the self-assignment check, a response would release itself.
    if (transfer_) transfer_->release(generation_);
    transfer_ = std::move(other.transfer_);
    generation_ = other.generation_;
    status_ = other.status_;
    headers_ = std::move(other.headers_);
    content_length_ = other.content_length_;
    url_ = std::move(other.url_);
  }
  return *this;
}

Response::~Response() {
  // A moved-from response has no transfer and releases nothing.
  if (transfer_) transfer_->release(generation_);
}

Status Response::read_body(const BodySink& sink) {
  if (!transfer_) return fail(internal_error("http client: the response was moved"));
  return transfer_->read_body(generation_, sink);
}

Result<Response> Client::send(const Request& request, std::stop_token stop) const {
  // The temporary session ends with this statement; the response shares ownership of the Transfer,
  // so its body can still be read afterwards.
  return session().send(request, std::move(stop));
}

Session Client::session() const {
  // A default-built client still gives a session; the error comes from that session's send.
  if (!core_) return Session(nullptr);
  return Session(std::make_shared<detail::Transfer>(core_));
}

const ClientSettings* Client::settings() const { return core_ ? &core_->settings : nullptr; }

Result<Response> Session::send(const Request& request, std::stop_token stop) {
  if (!transfer_) return fail(internal_error("http client: not built"));
  return transfer_->start(request, std::move(stop));
}

namespace {

// Each kind of shared data has its own lock, picked by curl's index, so DNS lookups do not wait
// for the connection pool. The access mode is ignored because the unlock callback is not told it;
// every access is therefore exclusive.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<detail::ClientCore*>(user)->locks[static_cast<size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<detail::ClientCore*>(user)->locks[static_cast<size_t>(data)].unlock();
}

}  // namespace

Result<Client> build_client(ClientSettings settings) {
  // Curl's global set-up has to come before any other curl call, including curl_share_init below.
  TRY_VOID(detail::ensure_curl_global());
  if (!valid_header_value(settings.user_agent)) {
    return fail(internal_error("http client: the User-Agent is not a valid header value"));
  }
  auto core = std::make_shared<detail::ClientCore>();
  // Reads the certificate path while settings still holds it; the next line moves the settings
  // away.
  core->trust = TRY(detail::TrustStore::load(settings.extra_ca_file));
  core->settings = std::move(settings);

  core->share = curl_share_init();
  if (!core->share) return fail(internal_error("http client: cannot create the connection pool"));
  CURLSHcode rc = CURLSHE_OK;
  // The first failure sticks: later options are skipped and rc keeps the error to report. The lock
  // callbacks and their user pointer are set before any data is shared.
  auto set = [&](CURLSHoption option, auto value) {
    if (rc == CURLSHE_OK) rc = curl_share_setopt(core->share, option, value);
  };
  set(CURLSHOPT_LOCKFUNC, &lock_share);
  set(CURLSHOPT_UNLOCKFUNC, &unlock_share);
  set(CURLSHOPT_USERDATA, static_cast<void*>(core.get()));
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  if (rc != CURLSHE_OK) return fail(internal_error(fmt::format("http client: {}", curl_share_strerror(rc))));
  return Client(std::move(core));
}

Result<Client> build_api_client(std::string_view user_agent, bool https_only, const ClientOptions& options) {
  return build_client(api_client_settings(std::string(user_agent), https_only, options));
}

Result<Client> build_download_client(std::string_view user_agent, bool https_only, const ClientOptions& options) {
  return build_client(download_client_settings(std::string(user_agent), https_only, options));
}

}  // namespace tamberol::core::http
