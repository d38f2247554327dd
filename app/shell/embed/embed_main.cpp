// tamberol-embed: writes a C++ source file holding files as an EmbeddedTable (app/shell/page/embedded.h).
//   tamberol-embed OUT.cpp FUNCTION [--dir DIR] [KEY=FILE ...]
// --dir adds every file under DIR as "/" + its relative path; KEY=FILE adds one file under KEY. Every
// file ending in ".js" is a script: its policy hash is listed in the table. A file whose type is not
// known fails the build, so nothing is ever served with a guessed type.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/base64/base64.h"
#include "core/hash/sha256.h"

namespace {

namespace fs = std::filesystem;

std::optional<std::string> mime_of(const std::string& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".png", "image/png"},
      {".webp", "image/webp"},               {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},                {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},              {".woff", "font/woff"},
      {".ogg", "audio/ogg"},                 {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
  };
  auto it = types.find(fs::path(path).extension().string());
  if (it == types.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string c_string(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::cerr << "tamberol-embed: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: tamberol-embed OUT.cpp FUNCTION [--dir DIR] [KEY=FILE ...]");
  const fs::path out_path = argv[1];
  const std::string function = argv[2];
  std::map<std::string, fs::path> files;  // key -> source, sorted by key
  for (int i = 3; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      fs::path dir = argv[++i];
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_regular_file()) files["/" + fs::relative(it->path(), dir).generic_string()] = it->path();
      }
      if (ec) return fail(dir.string() + ": " + ec.message());
      continue;
    }
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || arg[0] != '/') return fail("expected KEY=FILE with KEY starting with '/': " + arg);
    files[arg.substr(0, eq)] = arg.substr(eq + 1);
  }
  if (files.empty()) return fail("no files to embed");

  std::ostringstream src;
  src << "// Made by tamberol-embed at build time; do not edit.\n"
         "#include \"app/shell/page/embedded.h\"\n\n"
         "namespace tamberol::launcher::shell {\nnamespace {\n\n";
  std::vector<std::string> entries;
  std::vector<std::string> hashes;
  size_t index = 0;
  for (const auto& [key, source] : files) {
    if (key.find('"') != std::string::npos || key.find('\\') != std::string::npos) return fail("bad file name " + key);
    auto mime = mime_of(key);
    if (!mime) return fail("no content type known for " + key);
    auto bytes = read_file(source);
    if (!bytes) return fail("cannot read " + source.string());
    src << "constexpr char file_" << index << "[] =";
    static const char* digits = "0123456789abcdef";
    for (size_t pos = 0; pos < bytes->size(); pos += 64) {
      src << "\n    \"";
      for (size_t j = pos; j < std::min(bytes->size(), pos + 64); ++j) {
        auto b = static_cast<unsigned char>((*bytes)[j]);
        src << "\\x" << digits[b >> 4] << digits[b & 15];
      }
      src << "\"";
    }
    if (bytes->empty()) src << " \"\"";
    src << ";\n";
    entries.push_back("    {" + c_string(key) + ", " + c_string(*mime) + ", std::string_view(file_" + std::to_string(index) +
                      ", " + std::to_string(bytes->size()) + ")},\n");
    if (fs::path(key).extension() == ".js") {
      const tamberol::core::Sha256 digest = tamberol::core::sha256_of(*bytes);
      hashes.push_back("'sha256-" + tamberol::core::base64_encode(std::span<const uint8_t>(digest)) + "'");
    }
    ++index;
  }
  src << "\nconstexpr EmbeddedFile files[] = {\n";
  for (const auto& e : entries) src << e;
  src << "};\n\n";
  if (hashes.empty()) {
    src << "constexpr std::span<const std::string_view> hashes;\n";
  } else {
    src << "constexpr std::string_view hashes[] = {\n";
    for (const auto& h : hashes) src << "    " << c_string(h) << ",\n";
    src << "};\n";
  }
  src << "\n}  // namespace\n\nconst EmbeddedTable& " << function
      << "() {\n  static const EmbeddedTable table{files, hashes};\n  return table;\n}\n\n"
         "}  // namespace tamberol::launcher::shell\n";

  // Written only when changed, so an unchanged page does not rebuild the program.
  std::string text = src.str();
  if (auto old = read_file(out_path); old && *old == text) return 0;
  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) return fail("cannot write " + out_path.string());
  return 0;
}
