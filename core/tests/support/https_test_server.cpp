#include "core/tests/support/https_test_server.h"

#include <gtest/gtest.h>

namespace tamberol::testing {

HttpsTestServer::HttpsTestServer(const devcerts::TestCa& ca)
    : server_(std::make_unique<httplib::SSLServer>(ca.server_cert.c_str(), ca.server_key.c_str())) {
  EXPECT_TRUE(server_->is_valid()) << "the test server cannot use its certificate";
  // Many parallel clients: more workers and requests per connection than the library's defaults (8, 5).
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_max_count(10000);
  // An idle kept-alive connection delays stop() by up to this long while its client lives.
  server_->set_keep_alive_timeout(5);
  // Headers and body go out in separate writes; with Nagle's algorithm each answer would wait for an ACK.
  server_->set_tcp_nodelay(true);
}

HttpsTestServer::~HttpsTestServer() { stop(); }

void HttpsTestServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  ASSERT_GT(port_, 0) << "the test server cannot bind";
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() before the accept loop runs would be lost and leave the thread running for ever.
  while (!server_->is_running()) std::this_thread::yield();
}

void HttpsTestServer::stop() {
  release();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpsTestServer::wait_released() {
  std::unique_lock lock(mutex_);
  released_cv_.wait(lock, [this] { return released_; });
}

void HttpsTestServer::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

}  // namespace tamberol::testing
