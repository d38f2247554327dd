#pragma once

#include <span>
#include <string_view>

namespace tamberol::launcher::shell {

// One file compiled into the program: its exact path ("/index.html"), its Content-Type and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view mime;
  std::string_view bytes;
};

// A table of files made at build time, sorted by path, with the policy hashes ("'sha256-…'") of its
// script files.
struct EmbeddedTable {
  std::span<const EmbeddedFile> files;
  std::span<const std::string_view> script_hashes;

  // The file at exactly this path, or null.
  const EmbeddedFile* find(std::string_view path) const;
};

// The built page (web/dist). Each launcher executable links the table of the page it shows.
const EmbeddedTable& page_files();
// The shell's own files: the bridge script ("/bridge.js"), its relay to the native side ("/bridge-relay.js")
// and the window icons ("/icons/NxN.png").
const EmbeddedTable& shell_files();

}  // namespace tamberol::launcher::shell
