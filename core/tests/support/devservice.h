#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

// The local operator service (tamberol-devservice) as a child process of the test, serving a fresh,
// empty tree under a fresh test CA on a free port of 127.0.0.1. The child dies with the thread that
// started it (so a crashed test leaves no service behind): start it from the test's own thread.
//
//   DevService svc;                                   // fails the test if it cannot start
//   publish_test_release(svc.tree(), svc.origin(), ...);
//   svc.set_faults({{{"path", "/chunks/*"}, {"kind", "drop"}, {"after_bytes", 100}, {"count", 1}}});
//   ... run the client with svc.ca_file() as its CA ...
//   for (auto& r : svc.requests("/chunks/*")) EXPECT_EQ(r["status"], 200);
class DevService {
 public:
  // config: the service's runtime configuration (faults, accounts, update, status), see the README.
  explicit DevService(const nlohmann::json& config = nlohmann::json::object());
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }
  // "https://{host}:{port}"; the certificate names localhost, cdn/api/login/updates/files/other.localhost
  // and 127.0.0.1.
  std::string origin(std::string_view host = "cdn.localhost") const;
  const std::filesystem::path& tree() const { return tree_; }
  const std::filesystem::path& ca_file() const { return ca_file_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // The request log, one JSON object per answered request in the order they finished; with a pattern,
  // only the requests whose path matches it ('*' any run of characters, '?' one). Waits (a bounded
  // time) until no request is in flight, so a request the test has seen answered is in the log.
  std::vector<nlohmann::json> requests(std::string_view path_pattern = "*") const;
  void clear_requests() const;

  // Replaces the sections given (faults, accounts, update, status, login_path); fault counters restart.
  void configure(const nlohmann::json& config) const;
  void set_faults(const nlohmann::json& faults) const { configure({{"faults", faults}}); }

  // Stops the child (also done by the destructor).
  void stop();

 private:
  std::string control(std::string_view method, std::string_view path, const std::string& body) const;

  TempDir dir_;
  std::filesystem::path tree_;
  std::filesystem::path ca_file_;
  int pid_ = -1;
  int port_ = 0;
};

// The devservice's glob rule, for filtering log records the same way.
bool path_matches(std::string_view pattern, std::string_view path);

}  // namespace tamberol::testing
