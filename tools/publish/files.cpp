/*
 * Reads and writes whole files through the core helpers, adding the path to a read error.
 */
#include "tools/publish/files.h"

#include "core/fsutil/files.h"

namespace tamberol::devtools {

core::Result<std::string> read_whole_file(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return core::fail(core::io_error(text.error(), path.string()));
  return std::move(*text);
}

core::Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes, bool secret) {
  // 0600 keeps a secret file to its owner; 0644 lets other accounts read it.
  return core::atomic_write(path, bytes, secret ? 0600 : 0644);
}

}  // namespace tamberol::devtools
