#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/errors/error.h"
#include "core/http/headers.h"
#include "core/trust/url_policy.h"

// Blocking HTTPS requests for threads. A small request:
//
//   auto response = TRY(client.send(Request::get(url).header("If-None-Match", etag), stop));
//   if (response.status() == 304) ...
//   std::string body = TRY(read_body_limited(std::move(response), limit, "configuration"));
//
// A download worker keeps one Session for all its requests and streams each body into its own buffer:
//
//   Session session = client.session();
//   Response response = TRY(session.send(Request::get(chunk_url), stop));
//   if (response.content_length() > csize) ...
//   TRY_VOID(response.read_body([&](std::string_view piece) -> Status { ...append or refuse... }));
namespace tamberol::core::http {

namespace detail {
struct ClientCore;
class Transfer;
}  // namespace detail

// "TamberolLauncher/{version} ({platform key})", sent with every request of the launcher's clients.
std::string user_agent(std::string_view version, std::string_view platform_key);

// How a client talks to servers. Durations of none mean no limit.
struct ClientSettings {
  std::string user_agent;
  bool https_only = true;
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest wait for further data of a response (its head included).
  std::chrono::milliseconds read_timeout{20'000};
  // Whole request, from sending to the end of the body.
  std::optional<std::chrono::milliseconds> request_timeout{30'000};
  // Idle connections are kept this long for reuse.
  std::chrono::seconds idle_timeout{60};
  // How many idle connections are kept for reuse; none means no limit. The client talks to few hosts, so
  // this bounds the idle connections of each host.
  std::optional<uint32_t> max_idle_per_host;
  bool tcp_nodelay = true;
  long max_redirects = 10;
  // Where redirects may lead: a target must pass this policy (scheme, allowlisted host) before anything
  // is sent to it, else the request fails with unexpected_redirect. The default allowlist is empty, so a
  // client built without one follows no redirect.
  trust::UrlPolicy redirect_policy = {};
  // A PEM file of further certificate authorities trusted beside the system's (a test CA, the local
  // operator service's). Empty: the system's only. Server certificates are always verified.
  std::filesystem::path extra_ca_file;
};

// What start-up may add to the built-in client settings.
struct ClientOptions {
  std::filesystem::path extra_ca_file;
  // The engine's URL policy: the one redirects of the client's requests must stay within.
  trust::UrlPolicy redirect_policy = {};
};

// Settings of the client for small requests that must answer quickly (configuration, status, sign-in).
ClientSettings api_client_settings(std::string user_agent, bool https_only, const ClientOptions& options = {});
// Settings of the client for manifests and chunks: longer reads, no whole-request limit, a large pool.
ClientSettings download_client_settings(std::string user_agent, bool https_only,
                                        const ClientOptions& options = {});

// Whether a redirect answer is followed (within the client's redirect policy and limit) or refused as an
// error.
enum class Redirects { follow, refuse };

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;  // beyond the client's own (User-Agent)
  std::optional<std::string> body;
  Redirects redirects = Redirects::follow;
  // A status of 400 or more becomes the request's error (as the status mapping gives it).
  bool error_for_status = false;

  static Request get(std::string url);
  static Request post(std::string url, std::string content_type, std::string body);
  Request& header(std::string name, std::string value) &;
  Request&& header(std::string name, std::string value) &&;
};

// Receives the body piece by piece as it arrives; an error stops the transfer and is returned as is.
using BodySink = std::function<Status(std::string_view piece)>;

// A response whose head has arrived; its body is read on demand (read_body), at most once. Dropping it
// without reading aborts the transfer.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  long status() const { return status_; }
  const Headers& headers() const { return headers_; }
  std::optional<std::string_view> header(std::string_view name) const { return headers_.get(name); }
  // The body length that the response announces, when it announces one.
  std::optional<uint64_t> content_length() const { return content_length_; }
  // The address that answered, after any redirects.
  const std::string& url() const { return url_; }

  // Hands every body piece to the sink in order, then succeeds at the end of the body. A transport failure
  // gives request_error, a cancellation of the request's stop token cancelled_error.
  Status read_body(const BodySink& sink);

 private:
  friend class detail::Transfer;
  Response(std::shared_ptr<detail::Transfer> transfer, uint64_t generation);

  std::shared_ptr<detail::Transfer> transfer_;
  uint64_t generation_ = 0;
  long status_ = 0;
  Headers headers_;
  std::optional<uint64_t> content_length_;
  std::string url_;
};

class Session;

// A shared client handle: copies share one connection pool (connections, TLS sessions, DNS answers) and
// may be used from many threads at once.
class Client {
 public:
  Client() = default;  // sends nothing: every request fails

  // Sends a request on a handle of its own and returns once the response head has arrived. Stopping the
  // token aborts the transfer at once with cancelled_error, also while the body is read.
  Result<Response> send(const Request& request, std::stop_token stop = {}) const;

  // A reusable handle for the requests of one thread (a download worker's).
  Session session() const;

  const ClientSettings* settings() const;

 private:
  friend Result<Client> build_client(ClientSettings settings);
  explicit Client(std::shared_ptr<const detail::ClientCore> core) : core_(std::move(core)) {}
  std::shared_ptr<const detail::ClientCore> core_;
};

// One transport handle reused by consecutive requests of one thread. A new request ends the previous
// response of the same session; a session must not be used by two threads at once.
class Session {
 public:
  Result<Response> send(const Request& request, std::stop_token stop = {});

 private:
  friend class Client;
  explicit Session(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}
  std::shared_ptr<detail::Transfer> transfer_;
};

Result<Client> build_client(ClientSettings settings);
Result<Client> build_api_client(std::string_view user_agent, bool https_only, const ClientOptions& options = {});
Result<Client> build_download_client(std::string_view user_agent, bool https_only,
                                     const ClientOptions& options = {});

}  // namespace tamberol::core::http
