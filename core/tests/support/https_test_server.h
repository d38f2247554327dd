#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "tools/devcerts/test_ca.h"

namespace tamberol::testing {

// An HTTPS server on 127.0.0.1 with a port of its own, serving the server certificate of a test CA:
// register handlers on routes(), then start().
class HttpsTestServer {
 public:
  explicit HttpsTestServer(const devcerts::TestCa& ca);
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  httplib::Server& routes() { return *server_; }
  void start();
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:{port}{path}"
  std::string url(std::string_view path) const;

  // For handlers that keep a response open: blocks until release() or stop().
  void wait_released();
  void release();

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
};

}  // namespace tamberol::testing
