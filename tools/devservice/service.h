#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "core/errors/error.h"
#include "tools/devservice/faults.h"
#include "tools/devservice/request_log.h"
#include "tools/devservice/service_config.h"

namespace tamberol::devtools {

struct ServiceOptions {
  std::filesystem::path root;  // the operator tree: URL paths are paths below it
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::filesystem::path cert;
  std::filesystem::path key;
  std::optional<std::filesystem::path> log_file;
  std::optional<std::filesystem::path> config_file;
  // Each open connection holds a thread while it is kept alive: enough for 256 download workers, the API
  // client and a few idle connections.
  size_t threads = 320;
};

// Control paths live under this prefix, which the launcher never asks for.
inline constexpr std::string_view kAdminPrefix = "/__devservice/";

class DevService {
 public:
  static core::Result<std::unique_ptr<DevService>> create(ServiceOptions options);
  ~DevService();

  // Binds the listening socket; gives the port.
  core::Result<int> bind();
  // Serves until stop() is called.
  void run();
  void stop();

 private:
  struct Answer;
  explicit DevService(ServiceOptions options);

  void install_routes();
  void handle(const httplib::Request& req, httplib::Response& res);
  void handle_admin(const httplib::Request& req, httplib::Response& res);
  Answer resolve(const httplib::Request& req, RequestRecord& record);
  Answer serve_file(const httplib::Request& req);
  Answer sign_in(const httplib::Request& req, RequestRecord& record);
  Answer update_feed(const httplib::Request& req);
  Answer installer();
  std::optional<Answer> status_document(const httplib::Request& req);
  void send(Answer answer, const std::optional<FaultRule>& fault, std::shared_ptr<RequestRecord> record,
            httplib::Response& res);
  core::Status load_config(const nlohmann::json& doc);
  ServiceConfig config_copy();
  std::string etag_for(const std::filesystem::path& path, const std::string& content);

  ServiceOptions options_;
  httplib::SSLServer server_;
  RequestLog log_;
  FaultBook faults_;
  std::mutex mu_;  // guards config_ and etags_
  ServiceConfig config_;
  struct EtagEntry {
    uintmax_t size;
    std::filesystem::file_time_type mtime;
    std::string etag;
  };
  std::map<std::string, EtagEntry> etags_;
  int port_ = 0;
};

}  // namespace tamberol::devtools
