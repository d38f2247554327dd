// tamberol-devservice: the local operator service for development and tests.
#include <iostream>

#include <CLI/CLI.hpp>

#include "tools/devcerts/test_ca.h"
#include "tools/devservice/service.h"

namespace {

using namespace tamberol;
using namespace tamberol::devtools;

// Prefers the details over the message, and gives main the exit code for a failed step.
int fail_with(const core::Error& e) {
  std::cerr << "tamberol-devservice: " << (e.details.empty() ? e.message : e.details) << "\n";
  return 1;
}

}  // namespace

// Either writes a CA and exits, or serves until stopped. Exit code 1 is a step that failed, 2 a
// missing required option; CLI11_PARSE returns by itself for --help and bad arguments.
int main(int argc, char** argv) {
  CLI::App app{"Serves an operator tree over HTTPS on loopback, with fault injection and a request log."};
  ServiceOptions o;
  std::string make_ca, certs, log_file, config_file;
  app.add_option("--make-ca", make_ca, "Write a fresh test CA and server certificate into DIR and exit");
  app.add_option("--root", o.root, "The operator tree to serve");
  app.add_option("--certs", certs, "Folder with ca.pem, server.pem and server-key.pem (made when missing)");
  app.add_option("--host", o.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", o.port, "Port (0: any free port; the port is printed as the first line)")->capture_default_str();
  app.add_option("--log", log_file, "Append one JSON line per request to this file");
  app.add_option("--config", config_file, "JSON file with faults, accounts, update and status (see README)");
  app.add_option("--threads", o.threads, "Connection threads")->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  if (!make_ca.empty()) {
    auto ca = devcerts::make_test_ca(make_ca);
    if (!ca) return fail_with(ca.error());
    std::cout << ca->ca_cert.string() << "\n";
    return 0;
  }
  // Not marked as required in CLI11, because --make-ca works without either.
  if (o.root.empty() || certs.empty()) {
    std::cerr << "tamberol-devservice: --root and --certs are required (or --make-ca DIR)\n";
    return 2;
  }
  // A complete set is reused, so clients that trust its ca.pem still do after a restart. If one of
  // the four files is missing, all are made anew.
  auto ca = devcerts::find_test_ca(certs);
  if (!ca) {
    auto made = devcerts::make_test_ca(certs);
    if (!made) return fail_with(made.error());
    ca = std::move(*made);
  }
  o.cert = ca->server_cert;
  o.key = ca->server_key;
  // Stays unset without the option; an optional holding an empty path would count as a file to
  // open.
  if (!log_file.empty()) o.log_file = log_file;
  if (!config_file.empty()) o.config_file = config_file;

  auto service = DevService::create(std::move(o));
  if (!service) return fail_with(service.error());
  auto port = (*service)->bind();
  if (!port) return fail_with(port.error());
  // The socket is bound by now, so port 0 has become a real number. endl flushes, so a parent
  // process reading a pipe gets the line before run() blocks.
  std::cout << *port << std::endl;
  (*service)->run();
  return 0;
}
