/*
 * Runs one HTTP request at a time on a libcurl easy handle and follows redirects itself. For each
 * hop, start has exchange_head configure the handle and drive it until the head is in, while
 * on_header and on_body, called from curl_multi_perform, fill in the status, headers and early
 * body bytes. The response start returns carries a generation number; read_body, given that
 * number, hands over the early bytes and drives the rest into the sink. A new start raises the
 * generation, which cuts older responses off from the handle.
 */
#include "core/http/transfer.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/url/url.h"

namespace tamberol::core::http::detail {

namespace {

using Clock = std::chrono::steady_clock;
using Kind = RequestFailure::Kind;

bool starts_with_ignore_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equals_ignore_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "HTTP/1.1 200 OK" gives 200.
long parse_status_line(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  // At most three characters are read, so "2000" gives 200. Text that is not a number gives 0,
  // which start treats as neither a redirect nor an error status.
  const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + std::min<size_t>(rest.size(), 3), code);
  return ec == std::errc() ? code : 0;
}

bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED: return true;
    default: return false;
  }
}

// libcurl calls this while setting up a TLS connection. user is the ClientCore set as
// CURLOPT_SSL_CTX_DATA, and its trust must hold a value by then.
CURLcode on_ssl_ctx(CURL*, void* ssl_ctx, void* user) {
  static_cast<const ClientCore*>(user)->trust->install(static_cast<SSL_CTX*>(ssl_ctx));
  return CURLE_OK;
}

// Answers whose Location names the address to ask next (304 only revalidates what the client has).
bool is_redirect(long status) { return status >= 300 && status < 400 && status != 304; }

// A redirect answer's body is read to its end up to this size, so that its connection can be reused.
constexpr curl_off_t kRedirectBodyDrain = 64 * 1024;

// A redirect target as error details show it: without credentials, query and fragment (they may carry a
// secret); a Location that does not parse, as the server sent it up to its query, without control bytes.
std::string shown_target(const url::Url& target) {
  std::string shown = target.scheme() + "://" + target.hostname();
  if (target.port()) shown += fmt::format(":{}", *target.port());
  return shown + target.pathname();
}

std::string shown_location(std::string_view location) {
  std::string shown(location.substr(0, location.find('?')));
  for (char& c : shown) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return shown;
}

// The request sent to a redirect target: a POST answered with 301 or 302, and anything but HEAD answered
// with 303, is asked again as a GET without its body; other answers keep the method and body.
void follow_method(Request& hop, long status) {
  // A PUT answered with 302 stays a PUT with its body; the same PUT answered with 303 becomes a
  // GET.
  const bool as_get = status == 303 ? hop.method != "HEAD" : (status == 301 || status == 302) && hop.method == "POST";
  if (!as_get) return;
  hop.method = "GET";
  hop.body.reset();
  hop.headers.remove("Content-Type");
}

// Run by the stop callback, possibly on another thread. curl_multi_wakeup is made for that: it
// ends a curl_multi_poll that is waiting elsewhere, and drive then sees the stop request.
struct Wake {
  CURLM* multi;
  void operator()() const noexcept { curl_multi_wakeup(multi); }
};

}  // namespace

// Concurrent first callers wait for the single initialisation. Its code is kept, so after a
// failure later calls report the same error and do not try again.
Status ensure_curl_global() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail(internal_error(fmt::format("http client: {}", curl_easy_strerror(code))));
  return {};
}

// Each Transfer holds a shared_ptr to its core and cleans up its easy handle before letting go of
// it, so no transfer still uses the share here.
ClientCore::~ClientCore() {
  if (share) curl_share_cleanup(share);
}

// Creating either handle can fail and leave it null, which start reports. Without
// max_idle_per_host the bound is 1 << 20, that is 1048576 connections.
Transfer::Transfer(std::shared_ptr<const ClientCore> core)
    : core_(std::move(core)), easy_(curl_easy_init()), multi_(curl_multi_init()) {
  if (multi_) {
    // The pool is the share handle's; this bounds how many idle connections it keeps.
    const long keep = core_->settings.max_idle_per_host ? static_cast<long>(*core_->settings.max_idle_per_host)
                                                        : 1L << 20;
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, keep);
  }
}

// The easy handle leaves the multi handle before either is cleaned up, and the header list is
// freed last because the easy handle refers to it until then.
Transfer::~Transfer() {
  detach();
  if (multi_) curl_multi_cleanup(multi_);
  if (easy_) curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

// attached_ turns a repeated call into a no-op, so error paths may call this without knowing
// whether drive already did. Removing an unfinished transfer aborts it.
void Transfer::detach() {
  if (attached_) {
    curl_multi_remove_handle(multi_, easy_);
    attached_ = false;
  }
}

// A stale generation is ignored, so a response dropped late cannot abort the request that replaced
// it. sink_ points at the caller's object and must be cleared before read_body returns.
void Transfer::release(uint64_t generation) {
  if (generation == generation_) {
    open_ = false;
    detach();
    sink_ = nullptr;
    early_body_.clear();
  }
}

// head_done_ picks the wording, so a failure counts as one of the body as soon as the head is
// complete.
Error Transfer::failure(Kind kind, std::string cause) const {
  return failure_of(kind, head_done_ ? fmt::format("error reading the body of {}", url_)
                                     : fmt::format("error sending request for {}", url_),
                    std::move(cause));
}

Error Transfer::failure_of(Kind kind, std::string text, std::string cause, long status) const {
  RequestFailure f;
  f.kind = kind;
  f.text = std::move(text);
  f.url = url_;
  if (!cause.empty()) f.causes.push_back(std::move(cause));
  f.status = status;
  return request_error(f);
}

Error Transfer::curl_failure(CURLcode code) const {
  // errbuf_ holds libcurl's more detailed message when it wrote one. reset_exchange empties it
  // before each hop, so a text left from an earlier exchange is not reported.
  std::string cause = errbuf_[0] != '\0' ? std::string(errbuf_.data()) : std::string(curl_easy_strerror(code));
  // libcurl uses this code for a connect that ran out of time too, so that counts as a timeout and
  // not as a connect failure.
  if (code == CURLE_OPERATION_TIMEDOUT) return failure(Kind::timeout, std::move(cause));
  if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT ||
      is_tls_failure(code)) {
    return failure(Kind::connect, std::move(cause));
  }
  return failure(Kind::other, std::move(cause));
}

Status Transfer::check(const Request& request) const {
  const bool https = starts_with_ignore_case(request.url, "https://");
  const bool http = starts_with_ignore_case(request.url, "http://");
  if (!https && !(http && !core_->settings.https_only)) return fail(failure(Kind::other, "URL scheme is not allowed"));
  // The method must be a token like a header name: a space or line break in it would change the
  // request line.
  if (!valid_header_name(request.method)) return fail(failure(Kind::other, "invalid request method"));
  for (const auto& [name, value] : request.headers.fields()) {
    if (!valid_header_name(name)) return fail(failure(Kind::other, "invalid header name"));
    // The value itself stays out of the error: it may be a secret.
    if (!valid_header_value(value)) {
      return fail(failure(Kind::other, fmt::format("header {} has a control character in its value", name)));
    }
  }
  return {};
}

// Sets the handle up afresh for each hop, so that an option such as CURLOPT_NOBODY from an earlier
// HEAD does not carry over. url_ and body_ must already hold this hop's values, because the
// options point into them.
Status Transfer::configure(const Request& request) {
  const ClientSettings& s = core_->settings;
  CURL* e = easy_;
  curl_easy_reset(e);
  // The reset comes before the free so that the handle no longer points at the old header list.
  curl_slist_free_all(header_list_);
  header_list_ = nullptr;

  const char* protocols = s.https_only ? "https" : "http,https";
  CURLcode rc = CURLE_OK;
  // After the first failure rc keeps its code and further options are skipped, so one check at the
  // end is enough.
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, url_.c_str());
  set(CURLOPT_SHARE, core_->share);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, errbuf_.data());
  set(CURLOPT_USERAGENT, s.user_agent.c_str());
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, protocols);
  // Redirects are followed here, one exchange at a time, so that every target is checked before any
  // request (and any header of it) goes there.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
  // To libcurl 0 means no limit, so a deadline already reached is passed as 1 instead. Each hop
  // gets what is left: of 30 s with 12 s used, 18000 ms.
  long timeout_ms = 0;
  if (deadline_) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
    timeout_ms = static_cast<long>(std::max<long long>(left, 1));
  }
  set(CURLOPT_TIMEOUT_MS, timeout_ms);
  set(CURLOPT_MAXAGE_CONN, static_cast<long>(s.idle_timeout.count()));
  if (s.max_idle_per_host) set(CURLOPT_MAXCONNECTS, static_cast<long>(*s.max_idle_per_host));
  set(CURLOPT_TCP_NODELAY, s.tcp_nodelay ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // The client's own trust store replaces the bundle the transport would read for every connection.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &on_ssl_ctx);
  set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(core_.get()));
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(this));
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(this));

  const std::string& method = request.method;
  if (method == "GET" && !request.body) {
    set(CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD" && !request.body) {
    set(CURLOPT_NOBODY, 1L);
  } else {
    // To libcurl a DELETE without a body is a GET under another name, and a GET with a body is a
    // POST whose name is put back here.
    if (method != "POST") set(CURLOPT_CUSTOMREQUEST, method.c_str());
    // libcurl does not copy this data, so body_ must stay unchanged until the exchange ends. A
    // POST without a body comes here too, since setting the fields is what makes it a POST; it
    // sends length 0.
    if (request.body || method == "POST") {
      set(CURLOPT_POSTFIELDS, body_.data());
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    }
  }

  // No "Expect: 100-continue" round trip for bodies: they are small and the server reads them at once.
  header_list_ = curl_slist_append(header_list_, "Expect:");
  for (const auto& [name, value] : request.headers.fields()) {
    // "Name;" is how the transport sends a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // On failure curl_slist_append returns null and leaves the old list as it was, so header_list_
    // keeps it to be freed later.
    curl_slist* grown = curl_slist_append(header_list_, line.c_str());
    if (!grown) return fail(internal_error("http client: out of memory"));
    header_list_ = grown;
  }
  set(CURLOPT_HTTPHEADER, header_list_);
  if (rc != CURLE_OK) return fail(internal_error(fmt::format("http client: {}", curl_easy_strerror(rc))));
  return {};
}

// url_, stop_, deadline_ and generation_ are left alone: they are set by start and outlast a
// single answer.
void Transfer::reset_exchange() {
  head_done_ = false;
  finished_ = false;
  result_ = CURLE_OK;
  connected_ = false;
  block_status_ = 0;
  headers_.clear();
  early_body_.clear();
  sink_ = nullptr;
  sink_error_.reset();
  deferred_error_.reset();
  errbuf_[0] = '\0';
}

Status Transfer::exchange_head(const Request& request) {
  // Earlier hops may have used up the time; failing here sends nothing more. deadline_ is set only
  // when request_timeout is, so the message can read its value.
  if (deadline_ && Clock::now() >= *deadline_) {
    return fail(failure(Kind::timeout, fmt::format("operation timed out after {} ms",
                                                   core_->settings.request_timeout->count())));
  }
  body_ = request.body.value_or(std::string());
  TRY_VOID(configure(request));
  if (CURLMcode mc = curl_multi_add_handle(multi_, easy_); mc != CURLM_OK) {
    return fail(internal_error(fmt::format("http client: {}", curl_multi_strerror(mc))));
  }
  // Set only once the add has succeeded, so that detach never removes a handle that was not added.
  attached_ = true;
  last_data_ = Clock::now();
  if (auto driven = drive(Until::head); !driven) {
    detach();
    return driven;
  }
  return {};
}

Result<std::string> Transfer::redirect_target(std::string_view location) const {
  const auto refuse = [&](std::string shown, std::string_view reason) {
    return fail(failure_of(Kind::redirect, fmt::format("error sending request for {}", url_),
                           fmt::format("redirect to {} refused: {}", shown, reason)));
  };
  auto base = url::Url::parse(url_);
  if (!base) return refuse(shown_location(location), url::parse_error_text(base.error()));
  auto target = base->join(location);
  if (!target) return refuse(shown_location(location), url::parse_error_text(target.error()));
  if (auto reason = trust::redirect_refusal(core_->settings.redirect_policy, *target)) {
    return refuse(shown_target(*target), *reason);
  }
  // check sees only the first address, so https_only has to be applied again to each redirect
  // target.
  if (core_->settings.https_only && target->scheme() != "https") {
    return refuse(shown_target(*target), "scheme must be https");
  }
  std::string href = target->href();
  // A fragment names a part of the answer; it is never sent.
  if (target->fragment()) href.resize(href.rfind('#'));
  return href;
}

// length stays -1 when the answer names none, as with a chunked body. Such a body, or one over
// 65536 bytes, is cut off by detach if still running. Drained bytes land in early_body_, as no
// sink is set, and are dropped here.
void Transfer::finish_redirect() {
  curl_off_t length = -1;
  const bool short_body = curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                          length >= 0 && length <= kRedirectBodyDrain;
  // A failure here only costs the connection; the stop token is looked at by the caller.
  if (!finished_ && short_body) (void)drive(Until::end);
  detach();
  early_body_.clear();
}

Result<Response> Transfer::start(const Request& request, std::stop_token stop) {
  // The previous response is shut off before anything can fail: with the generation raised, its
  // read_body gives an error and its release does nothing, even when this request is then refused.
  open_ = false;
  detach();
  ++generation_;
  url_ = request.url;
  reset_exchange();

  if (stop.stop_requested()) return fail(cancelled_error());
  TRY_VOID(check(request));
  if (!easy_ || !multi_) return fail(internal_error("http client: cannot create a transfer handle"));
  stop_ = std::move(stop);
  const ClientSettings& s = core_->settings;
  deadline_.reset();
  if (s.request_timeout) deadline_ = Clock::now() + *s.request_timeout;

  // The request is copied only once a redirect changes what is sent.
  std::optional<Request> redirected;
  const Request* hop = &request;
  for (long followed = 0;; ++followed) {
    TRY_VOID(exchange_head(*hop));
    if (!is_redirect(block_status_)) break;
    if (request.redirects == Redirects::refuse) {
      detach();
      return fail(failure_of(
          Kind::redirect, fmt::format("error sending request for {}", url_),
          fmt::format("HTTP {} redirect refused: this request follows no redirects", block_status_)));
    }
    const auto location = headers_.get("Location");
    if (!location) break;  // nothing to follow: the answer is the response
    // followed counts the redirects already taken: with max_redirects 3, the third is followed
    // (followed is 2) and the fourth refused (followed is 3).
    if (followed >= s.max_redirects) {
      detach();
      return fail(failure_of(Kind::redirect, fmt::format("error sending request for {}", url_),
                             fmt::format("more than {} redirects", s.max_redirects)));
    }
    // location is a view into headers_, which reset_exchange clears, so the target becomes a
    // string of its own first.
    auto next = redirect_target(*location);
    if (!next) {
      detach();
      return fail(std::move(next).error());
    }
    const long status = block_status_;
    finish_redirect();
    if (stop_.stop_requested()) return fail(cancelled_error());
    // The copy is made at the first redirect and changed by later ones, so a POST turned into a
    // GET by a 302 stays a GET when a 307 follows.
    if (!redirected) hop = &redirected.emplace(request);
    follow_method(*redirected, status);
    redirected->url = std::move(*next);
    url_ = redirected->url;
    reset_exchange();
  }

  if (request.error_for_status && block_status_ >= 400) {
    detach();
    return fail(failure_of(Kind::status, fmt::format("HTTP status {} for {}", block_status_, url_), "", block_status_));
  }

  open_ = true;
  // shared_from_this needs a Transfer that a shared_ptr already owns; otherwise it throws.
  Response response(shared_from_this(), generation_);
  response.status_ = block_status_;
  response.headers_ = headers_;
  curl_off_t length = -1;
  if (hop->method == "HEAD" || block_status_ == 204 || block_status_ == 304) {
    response.content_length_ = 0;  // these answers have no body, whatever length they name
  } else if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    response.content_length_ = static_cast<uint64_t>(length);
  }
  char* effective = nullptr;
  curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective);
  response.url_ = effective ? effective : url_;
  return response;
}

Status Transfer::read_body(uint64_t generation, const BodySink& sink) {
  if (generation != generation_) {
    return fail(internal_error("http client: the response's session sent another request"));
  }
  if (!open_) return fail(internal_error("http client: the body was read already"));
  if (stop_.stop_requested()) {
    release(generation);
    return fail(cancelled_error());
  }
  sink_ = &sink;
  // Bytes that came with the head go first, so the sink gets the body in order. If it refuses
  // them, its error ends the read and the transfer is aborted.
  if (!early_body_.empty()) {
    const std::string early = std::move(early_body_);
    early_body_.clear();
    if (auto taken = sink(early); !taken) {
      release(generation);
      return taken;
    }
  }
  Status result = finished_ ? Status{} : drive(Until::end);
  // The answer may have ended, even badly, while start waited for the head. That failure comes out
  // here, after the sink has had the bytes that did arrive.
  if (result && deferred_error_) result = fail(std::move(*deferred_error_));
  release(generation);
  return result;
}

// Alternates between letting libcurl work and waiting, until the head is in, the transfer ends or
// something fails. Each failure detaches the handle first; a return with only the head in leaves
// it attached for read_body to continue.
Status Transfer::drive(Until until) {
  std::optional<std::stop_callback<Wake>> wake;
  // The callback's destructor runs on each return and waits for a call in progress on another
  // thread, so Wake cannot touch multi_ after drive is over.
  if (stop_.stop_possible()) wake.emplace(stop_, Wake{multi_});
  const auto read_timeout = core_->settings.read_timeout;
  for (;;) {
    if (stop_.stop_requested()) {
      detach();
      return fail(cancelled_error());
    }
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) {
      detach();
      return fail(failure(Kind::other, curl_multi_strerror(mc)));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
        finished_ = true;
        // Copied out now because msg does not survive removing the handle from multi_.
        result_ = msg->data.result;
      }
    }
    // Tested before finished_, because a refusing sink also ends the transfer, with a write error
    // that would hide the sink's own.
    if (sink_error_) {
      detach();
      Error e = std::move(*sink_error_);
      sink_error_.reset();
      return fail(std::move(e));
    }
    if (finished_) {
      detach();
      if (result_ != CURLE_OK) {
        // A body that failed right after its head is the body read's failure, as if it came later.
        if (until == Until::head && head_done_) {
          deferred_error_ = curl_failure(result_);
          return {};
        }
        return fail(curl_failure(result_));
      }
      head_done_ = true;
      return {};
    }
    if (until == Until::head && head_done_) return {};

    const auto now = Clock::now();
    if (!connected_) {
      curl_socket_t socket = CURL_SOCKET_BAD;
      if (curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
        // Connecting has its own limit; the wait for data starts once the connection stands.
        connected_ = true;
        last_data_ = now;
      }
    }
    // on_header and on_body move last_data_ on, so read_timeout bounds each silence and not the
    // whole body: with 5 s, pieces arriving every 4 s never reach it.
    const auto deadline = last_data_ + read_timeout;
    if (now >= deadline) {
      detach();
      return fail(failure(Kind::timeout, fmt::format("operation timed out: no data for {} ms", read_timeout.count())));
    }
    // Rounding up, with 1 ms as the least, keeps the loop from spinning on zero waits just before
    // the deadline: 0.3 ms left waits 1 ms. Socket activity or a wake-up ends the wait sooner.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 60'000)), nullptr);
  }
}

// An interim answer such as 103 is followed by another header block, so the wait goes on; the next
// status line clears the interim fields.
void Transfer::end_header_block() {
  const long status = block_status_;
  if (status >= 100 && status < 200) return;
  head_done_ = true;
}

// libcurl passes one complete header line per call, not null-terminated. Returning anything but n
// would abort the transfer.
size_t Transfer::on_header(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->last_data_ = Clock::now();
  if (t->head_done_) return n;  // trailers of a chunked body
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->headers_.clear();
    t->block_status_ = parse_status_line(line);
  } else if (line.empty()) {
    t->end_header_block();
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers_.empty()) {
    // An obsolete folded line continues the previous field's value.
    t->headers_.extend_last(trim_ows(line));
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    // Only the first colon splits, so a value may hold more: "Host: a:80" gives "Host" and "a:80".
    t->headers_.add(std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1))));
  }
  return n;
}

size_t Transfer::on_body(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->last_data_ = Clock::now();
  t->head_done_ = true;
  // No sink is set while start waits for a head or drains a redirect; a piece arriving then is
  // kept for read_body or dropped by finish_redirect.
  if (!t->sink_) {
    t->early_body_.append(data, n);
    return n;
  }
  if (auto taken = (*t->sink_)(std::string_view(data, n)); !taken) {
    t->sink_error_ = std::move(taken).error();
    return 0;  // makes the transport stop with a write error, which the sink's error replaces
  }
  return n;
}

}  // namespace tamberol::core::http::detail
