/*
 * Maps a release's documents and chunks to paths in an operator tree. TreeLayout::make checks the
 * download location and mirrors its URL path below the tree as the files root; the path methods
 * then only join names and check nothing, so callers validate channel names first.
 */
#include "tools/publish/tree_layout.h"

#include <fmt/format.h>

namespace tamberol::devtools {

namespace fs = std::filesystem;

core::Result<TreeLayout> TreeLayout::make(fs::path tree, std::string_view base_url) {
  auto bad = [&](std::string_view why) {
    return core::fail(core::internal_error(fmt::format("download location {}: {}", base_url, why)));
  };
  constexpr std::string_view scheme = "https://";
  if (!base_url.starts_with(scheme)) return bad("must start with https://");
  if (base_url.find_first_of("?#") != std::string_view::npos) return bad("query and fragment are not allowed");
  std::string_view rest = base_url.substr(scheme.size());
  size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (host.empty() || host.find('@') != std::string_view::npos) return bad("needs a host and no credentials");
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  while (path.ends_with('/')) path.remove_suffix(1);

  TreeLayout layout;
  layout.tree_ = tree;
  layout.files_root_ = tree;
  size_t pos = 0;
  // pos stands on the '/' before the next component. For the path /files/live, next is 6 and gives
  // "files", then no slash is left and "live" ends the loop.
  while (pos < path.size()) {
    size_t next = path.find('/', pos + 1);
    std::string_view comp = path.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1);
    // A double slash yields an empty component, and ".." would lead the files root out of the
    // tree.
    if (comp.empty() || comp == "." || comp == "..") return bad("bad path component");
    layout.files_root_ /= std::string(comp);
    if (next == std::string_view::npos) break;
    pos = next;
  }
  // Rebuilt from the trimmed path, so text starting with '/' can be appended without doubling the
  // slash.
  layout.base_url_ = std::string(base_url.substr(0, scheme.size() + host.size())) + std::string(path);
  return layout;
}

fs::path TreeLayout::chunk_path(std::string_view hex) const {
  // The first two hex digits pick a subfolder, which spreads the chunks over up to 256 folders:
  // ab12... goes to chunks/ab/ab12....zst.
  return files_root_ / "chunks" / std::string(hex.substr(0, 2)) / fmt::format("{}.zst", hex);
}

fs::path TreeLayout::manifest_path(std::string_view hex) const {
  return files_root_ / "manifests" / fmt::format("{}.json", hex);
}

fs::path TreeLayout::status_path(std::string_view channel) const {
  return files_root_ / "status" / fmt::format("{}.json", channel);
}

fs::path TreeLayout::config_path(std::string_view channel) const {
  // Uses tree_, not files_root_, so the place does not move with the download location. It has to
  // match config_url_path.
  return tree_ / "v1" / "config" / std::string(channel);
}

std::string config_url_path(std::string_view channel) { return fmt::format("/v1/config/{}", channel); }

// The name becomes a file name and a URL segment, so leaving out '/' and '.' also keeps it inside
// its folder.
bool valid_channel_name(std::string_view c) {
  if (c.empty() || c.size() > 32 || c[0] == '-') return false;
  for (char ch : c) {
    if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-')) return false;
  }
  return true;
}

}  // namespace tamberol::devtools
