/*
 * Runs the service binary as a child process and steers it over HTTPS. The constructor prepares
 * the tree, certificates and config file, forks, learns the port from the child's stdout through a
 * pipe, and then probes the service once. Setup problems become test failures, not exceptions, and
 * leave no child running, so a test can check running() before going on. Log reads and
 * configuration changes all pass through one control helper, which needs the port and the CA file
 * set during construction.
 */
#include "core/tests/support/devservice.h"

#include <csignal>
#include <cstring>
#include <chrono>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "tools/devcerts/test_ca.h"
#include "tools/devservice/faults.h"

namespace tamberol::testing {

namespace fs = std::filesystem;

namespace {

fs::path service_binary() { return fs::path(TAMBEROL_BINARY_DIR) / "tools" / "devservice" / "tamberol-devservice"; }

// Reads the first line the child prints (its port), waiting at most `limit`.
std::string read_first_line(int fd, std::chrono::milliseconds limit) {
  // Stays empty if nothing arrives. On a timeout or end of file the partial text is returned, and
  // anything read past the newline is dropped.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    // The remaining time is worked out afresh on each pass, so output arriving in small pieces
    // cannot stretch the total wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[64];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

}  // namespace

bool path_matches(std::string_view pattern, std::string_view path) { return devtools::glob_match(pattern, path); }

DevService::DevService(const nlohmann::json& config) {
  tree_ = dir_.path() / "tree";
  fs::create_directories(tree_);
  auto ca = devcerts::make_test_ca(dir_.path() / "certs");
  if (!ca) {
    ADD_FAILURE() << "test CA: " << ca.error().details;
    return;
  }
  ca_file_ = ca->ca_cert;
  fs::path config_file = dir_.path() / "service-config.json";
  write_text(config_file, config.dump(2));

  std::vector<std::string> args = {service_binary().string(), "--root",  tree_.string(),
                                   "--certs",                 (dir_.path() / "certs").string(),
                                   "--log",                   (dir_.path() / "requests.jsonl").string(),
                                   "--config",                config_file.string()};
  // Built before the fork because allocating memory in the child is not async-signal-safe. The
  // pointers refer into args, which must stay unchanged until exec.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  // Close-on-exec keeps both pipe ends out of other programs this process may start; the copy dup2
  // makes on stdout does not carry the flag, so it survives exec.
  if (pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come. The child then has
    // a different parent, and it exits here.
    if (getppid() != parent) _exit(127);
    dup2(out[1], STDOUT_FILENO);
    close_range(3, ~0U, 0);  // nothing of the test's but stdin, stdout and stderr
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its write end, or a child that dies early would not produce end of file
  // and the read would last the full 30 seconds.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  pid_ = pid;
  std::string line = read_first_line(out[0], std::chrono::seconds(30));
  close(out[0]);
  try {
    // stoi throws on an empty or non-numeric line, so a child that exits or stays silent ends up
    // in the handler, which stops it.
    port_ = std::stoi(line);
  } catch (const std::exception&) {
    ADD_FAILURE() << "tamberol-devservice did not report its port (got \"" << line << "\"); binary "
                  << service_binary();
    stop();
    return;
  }
  // The socket listens once the port is printed; one control request makes sure TLS is being served.
  if (control("GET", "ready", "").rfind("ok", 0) != 0) {
    ADD_FAILURE() << "tamberol-devservice on port " << port_ << " does not answer";
    stop();
  }
}

DevService::~DevService() { stop(); }

// Asks with SIGTERM and polls 500 times at 10 ms, about 5 seconds, before using SIGKILL. Both
// paths reap the child and reset pid_, so a later call, such as the destructor's, returns at once.
void DevService::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string DevService::origin(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_);
}

// Any method other than GET or PUT is sent as POST. A transport error gives an empty string, while
// a status other than 200 is reported but its body is still returned.
std::string DevService::control(std::string_view method, std::string_view path, const std::string& body) const {
  // Without a port the constructor has already reported a failure, so this adds no second one.
  if (port_ <= 0) return {};
  httplib::SSLClient client("127.0.0.1", port_);
  client.set_ca_cert_path(ca_file_.c_str());
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(10, 0);
  std::string target = "/__devservice/" + std::string(path);
  httplib::Result res = method == "GET"   ? client.Get(target.c_str())
                        : method == "PUT" ? client.Put(target.c_str(), body, "application/json")
                                          : client.Post(target.c_str(), body, "application/json");
  if (!res) {
    ADD_FAILURE() << "devservice control " << method << " " << target << ": " << httplib::to_string(res.error());
    return {};
  }
  if (res->status != 200) ADD_FAILURE() << "devservice control " << target << ": " << res->status << " " << res->body;
  return res->body;
}

std::vector<nlohmann::json> DevService::requests(std::string_view pattern) const {
  std::vector<nlohmann::json> out;
  // The 5 second wait requested here must stay below the client's 10 second read timeout, or a
  // busy service would show up as a transport error.
  std::istringstream lines(control("GET", "log?wait_ms=5000", ""));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    // With exceptions turned off, a malformed line yields a discarded value, so one bad line is
    // reported and the rest are still read.
    nlohmann::json rec = nlohmann::json::parse(line, nullptr, false);
    if (rec.is_discarded()) {
      ADD_FAILURE() << "bad request log line: " << line;
      continue;
    }
    if (path_matches(pattern, rec.value("path", ""))) out.push_back(std::move(rec));
  }
  return out;
}

void DevService::clear_requests() const { control("POST", "log/clear", ""); }

void DevService::configure(const nlohmann::json& config) const { control("PUT", "config", config.dump()); }

}  // namespace tamberol::testing
