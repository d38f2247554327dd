/*
 * Deletes a folder tree through the error-code overload, so file-system failures come back as a
 * Status, not an exception.
 */
#include "core/engine/remove_tree.h"

namespace tamberol::core {

Status remove_dir_tree(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  if (!ec || ec == std::errc::no_such_file_or_directory) return {};
  return fail(io_error(platform::OsError::from_error_code(ec), path.string()));
}

}  // namespace tamberol::core
