#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/error.h"

namespace tamberol::devcerts {

// The PEM files of a test CA and of a server certificate it signed.
struct TestCa {
  std::filesystem::path ca_cert;      // "ca.pem": what clients trust
  std::filesystem::path ca_key;       // "ca-key.pem"
  std::filesystem::path server_cert;  // "server.pem"
  std::filesystem::path server_key;   // "server-key.pem"
  std::string ca_cert_pem;            // the same certificate as text
};

// Host names the server certificate always names, besides 127.0.0.1 and ::1.
const std::vector<std::string>& default_server_names();

// Makes a fresh CA key and certificate and a server certificate signed by it for 127.0.0.1, ::1, the
// default names and extra_names, and writes the four PEM files into dir (created when missing; existing
// files are replaced). Keys are P-256; certificates are valid from a day ago for ten years.
core::Result<TestCa> make_test_ca(const std::filesystem::path& dir,
                                  const std::vector<std::string>& extra_names = {});

// The paths make_test_ca uses in dir, when all four files are already there.
std::optional<TestCa> find_test_ca(const std::filesystem::path& dir);

}  // namespace tamberol::devcerts
