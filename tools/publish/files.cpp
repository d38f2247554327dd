#include "tools/publish/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <sodium.h>

#include "tools/publish/encoding.h"

namespace tamberol::devtools {

namespace fs = std::filesystem;

core::Error file_error(const fs::path& path, std::string_view what) {
  return core::internal_error(fmt::format("{}: {}", path.string(), what));
}

core::Result<std::string> read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return core::fail(file_error(path, std::strerror(errno)));
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return core::fail(file_error(path, "read failed"));
  return out;
}

core::Status write_file_atomic(const fs::path& path, std::string_view bytes, bool secret) {
  std::error_code ec;
  if (path.has_parent_path()) {
    fs::create_directories(path.parent_path(), ec);
    if (ec) return core::fail(file_error(path.parent_path(), ec.message()));
  }
  unsigned char noise[4];
  randombytes_buf(noise, sizeof noise);
  fs::path tmp = path;
  tmp += fmt::format(".{}.tmp", hex_lower(noise));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return core::fail(file_error(tmp, std::strerror(errno)));
    if (secret) fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      fs::remove(tmp, ec);
      return core::fail(file_error(tmp, "write failed"));
    }
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return core::fail(file_error(path, ec.message()));
  }
  return {};
}

}  // namespace tamberol::devtools
