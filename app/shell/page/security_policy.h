#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tamberol::launcher::shell {

// The Content-Security-Policy header sent with every file of the page. The page talks to the native side
// only through the script message handler, which is no network request, so connect-src allows nothing.
// Images may also come from data: URLs and from the operators' file host: file_host is an https
// origin ("https://files.example.com[:port]"); anything else is left out with a warning.
std::string content_security_policy(std::string_view file_host, std::span<const std::string_view> script_hashes);

}  // namespace tamberol::launcher::shell
