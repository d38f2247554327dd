#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/hash/sha256.h"
#include "core/json/record.h"

namespace tamberol::core::manifest {

// One piece of a file as stored on the server: zstd-compressed, named by the digest of its plain bytes.
struct ChunkRef {
  Sha256 sha256{};      // of the bytes after decompression
  uint64_t offset = 0;  // of the first byte in the file
  uint64_t size = 0;    // after decompression
  uint64_t csize = 0;   // as stored on the server

  bool operator==(const ChunkRef&) const = default;
};

struct FileEntry {
  std::string path;  // relative, '/'-separated
  uint64_t size = 0;
  Sha256 sha256{};
  bool executable = false;
  std::vector<ChunkRef> chunks;  // in file order, tiling the file

  bool operator==(const FileEntry&) const = default;
};

struct Launch {
  std::string exec;  // the path of one of the files
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // ordered by key

  bool operator==(const Launch&) const = default;
};

// The build that a signed manifest describes.
struct Payload {
  std::string channel;
  std::string platform;
  std::string version;
  uint64_t seq = 0;
  std::string created_at;  // as written, not interpreted
  Launch launch;
  std::vector<FileEntry> files;  // in manifest order

  bool operator==(const Payload&) const = default;
};

// Readers for the JSON reader: objects (unknown members skipped) or arrays of the values in declaration
// order.
json::ReadError read(const json::Value& v, ChunkRef& out);
json::ReadError read(const json::Value& v, FileEntry& out);
json::ReadError read(const json::Value& v, Launch& out);
json::ReadError read(const json::Value& v, Payload& out);

}  // namespace tamberol::core::manifest
