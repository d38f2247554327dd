/*
 * Reads the /proc/self/exe link; a failed read gives an empty path, not an exception.
 */
#include "app/shell/handover/running_program.h"

#include <system_error>

namespace tamberol::launcher::shell {

std::filesystem::path running_program() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : program;
}

}  // namespace tamberol::launcher::shell
