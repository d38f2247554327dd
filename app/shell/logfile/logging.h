#pragma once

#include <filesystem>
#include <optional>

namespace tamberol::launcher::shell {

// The program's logging: level info, standard output, and with a data root the file "launcher.log" in
// its "logs" folder (5 MiB per file, five rotated files kept), time stamps in local time.
void start_logging(const std::optional<std::filesystem::path>& data_root);

}  // namespace tamberol::launcher::shell
