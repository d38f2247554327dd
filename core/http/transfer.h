#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include <curl/curl.h>

#include "core/errors/error.h"
#include "core/http/client.h"
#include "core/http/trust_store.h"

namespace tamberol::core::http::detail {

// What every copy of a client shares: its settings and the pool of connections, TLS sessions and DNS
// answers behind one share handle.
struct ClientCore {
  ClientSettings settings;
  std::optional<TrustStore> trust;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ClientCore() = default;
  ClientCore(const ClientCore&) = delete;
  ClientCore& operator=(const ClientCore&) = delete;
  ~ClientCore();
};

// One easy handle driven through a multi handle of its own, so that a waiting transfer can be woken at
// once from another thread when its stop token fires. Requests run one after the other on it.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  explicit Transfer(std::shared_ptr<const ClientCore> core);
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Sends the request and waits for the head of the final response.
  Result<Response> start(const Request& request, std::stop_token stop);
  Status read_body(uint64_t generation, const BodySink& sink);
  // The response of this generation is gone: abort its transfer when it is still running.
  void release(uint64_t generation);

 private:
  enum class Until { head, end };

  Status check(const Request& request) const;
  Status configure(const Request& request);
  // Forgets what came back for the previous address: a new exchange starts.
  void reset_exchange();
  // Sends one request to url_ and waits for the head of its answer.
  Status exchange_head(const Request& request);
  // The address a redirect leads to when the client's redirect policy lets the request follow it, else
  // unexpected_redirect naming the target. Nothing has been sent to it either way.
  Result<std::string> redirect_target(std::string_view location) const;
  // Ends the current exchange, reading a short body to its end so that its connection can be reused.
  void finish_redirect();
  Status drive(Until until);
  void detach();
  void end_header_block();
  // A failure of the transfer, named after the phase it happened in.
  Error failure(RequestFailure::Kind kind, std::string cause) const;
  Error failure_of(RequestFailure::Kind kind, std::string text, std::string cause, long status = 0) const;
  Error curl_failure(CURLcode code) const;

  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);

  std::shared_ptr<const ClientCore> core_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  uint64_t generation_ = 0;

  // The request in flight; url_ is the address of the current exchange (a redirect target after a redirect).
  std::string url_;
  std::string body_;
  curl_slist* header_list_ = nullptr;
  std::stop_token stop_;
  // The end of the whole request's time (all its redirects), when the client limits it.
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool attached_ = false;
  bool open_ = false;  // a response of this generation may still read its body

  // What has come back.
  long block_status_ = 0;
  Headers headers_;
  bool head_done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  bool connected_ = false;
  std::chrono::steady_clock::time_point last_data_;
  std::string early_body_;  // body bytes that arrived with the head, before a sink was given
  const BodySink* sink_ = nullptr;
  std::optional<Error> sink_error_;
  std::optional<Error> deferred_error_;
  std::array<char, CURL_ERROR_SIZE> errbuf_{};
};

// Initialises the transport library once per process.
Status ensure_curl_global();

}  // namespace tamberol::core::http::detail
