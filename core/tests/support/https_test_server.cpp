#include "core/tests/support/https_test_server.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace tamberol::testing {

namespace {

bool run(const std::string& command) {
  const std::string quiet = command + " >/dev/null 2>&1";
  return std::system(quiet.c_str()) == 0;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  TestCertificates certs{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const auto ca_key = dir / "ca.key";
  const auto csr = dir / "server.csr";
  const auto ext = dir / "server.ext";
  {
    std::ofstream out(ext);
    out << "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.localhost\n"
           "basicConstraints=critical,CA:FALSE\n"
           "keyUsage=critical,digitalSignature\n"
           "extendedKeyUsage=serverAuth\n";
  }
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const bool ok =
      run("openssl req -x509 " + ec + " -keyout " + quoted(ca_key) + " -out " + quoted(certs.ca_file) +
          " -days 2 -subj '/CN=Tamberol Test CA'" +
          " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
      run("openssl req " + ec + " -keyout " + quoted(certs.key_file) + " -out " + quoted(csr) +
          " -subj '/CN=localhost'") &&
      run("openssl x509 -req -in " + quoted(csr) + " -CA " + quoted(certs.ca_file) + " -CAkey " + quoted(ca_key) +
          " -CAcreateserial -days 2 -extfile " + quoted(ext) + " -out " + quoted(certs.cert_file));
  EXPECT_TRUE(ok) << "openssl could not make the test certificates in " << dir;
  return certs;
}

HttpsTestServer::HttpsTestServer(const TestCertificates& certs)
    : server_(std::make_unique<httplib::SSLServer>(certs.cert_file.c_str(), certs.key_file.c_str())) {
  EXPECT_TRUE(server_->is_valid()) << "the test server cannot use its certificate";
  // Many parallel clients: more workers and longer keep-alive than the library's defaults (8 and 5).
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_max_count(10000);
  server_->set_keep_alive_timeout(2);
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
