/*
 * Turns a folder of game files into a signed release inside an operator tree. publish_release
 * checks the options, lists the files in path order and has worker threads cut them into chunks,
 * stored compressed under their SHA-256. The resulting records become a JSON payload, which is
 * validated, signed and saved as a manifest named by its own hash. The channel's configuration and
 * the status document come last, so a failure before then returns with the configuration
 * untouched.
 */
#include "tools/publish/publisher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <zstd.h>

#include "core/base64/base64.h"
#include "core/hash/sha256.h"
#include "core/json/parse.h"
#include "core/manifest/rules.h"
#include "core/semver/semver.h"
#include "tools/publish/files.h"
#include "tools/publish/tree_layout.h"

namespace tamberol::devtools {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr uint64_t kMaxSeq = (uint64_t{1} << 53) - 1;
// Applies to the finished envelope, not the payload. Base64 turns 3 bytes into 4, so the payload
// itself has to stay somewhat under 6 MiB.
constexpr uint64_t kMaxManifestSize = 8 * 1024 * 1024;
constexpr size_t kMaxFiles = 100'000;
// Goes in front of the payload for signing and is not stored in the envelope, so a verifier must
// add the same bytes, newline included.
constexpr std::string_view kSigningPrefix = "tamberol-manifest-v1\n";

core::Error bad_input(std::string text) { return core::internal_error(std::move(text)); }

core::Error file_error(const fs::path& path, std::string_view what) {
  return core::internal_error(fmt::format("{}: {}", path.string(), what));
}

std::string hex_of(std::string_view bytes) { return core::to_hex(core::sha256_of(bytes)); }

bool valid_env_key(std::string_view k) {
  if (k.empty() || k.size() > 64 || k.starts_with("TAMBEROL_")) return false;
  if (!((k[0] >= 'A' && k[0] <= 'Z') || k[0] == '_')) return false;
  return std::all_of(k.begin(), k.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Runs before the game folder or the tree is touched. seq defaults to 0, so its lower bound forces
// the caller to choose one. A chunk size of 0 would make process_file read nothing and record each
// file as empty.
core::Status check_options(const PublishOptions& o) {
  if (!valid_channel_name(o.channel)) return core::fail(bad_input(fmt::format("channel {}: must be 1 to 32 of a-z, 0-9 and '-', not starting with '-'", o.channel)));
  if (!core::parse_semver(o.version)) return core::fail(bad_input(fmt::format("version {}: not a semantic version", o.version)));
  if (o.seq < 1 || o.seq > kMaxSeq) return core::fail(bad_input(fmt::format("seq {}: must be 1 to 2^53-1", o.seq)));
  if (o.chunk_size < 1 || o.chunk_size > kMaxChunkSize) return core::fail(bad_input(fmt::format("chunk size {}: must be 1 to {}", o.chunk_size, kMaxChunkSize)));
  if (o.exec.empty()) return core::fail(bad_input("the launch executable (--exec) is required"));
  for (const auto& [k, v] : o.env) {
    if (!valid_env_key(k)) return core::fail(bad_input(fmt::format("env key {}: must be A-Z, 0-9 and '_', not starting with a digit or TAMBEROL_", k)));
  }
  if (o.args.size() > 256 || o.env.size() > 256) return core::fail(bad_input("at most 256 arguments and 256 env entries"));
  return {};
}

struct SourceFile {
  std::string path;  // relative, '/'-separated
  fs::path full;
  bool executable = false;
};

core::Result<std::vector<SourceFile>> list_files(const PublishOptions& o) {
  std::error_code ec;
  if (!fs::is_directory(o.game_dir, ec)) return core::fail(file_error(o.game_dir, "not a folder"));
  std::vector<SourceFile> files;
  fs::recursive_directory_iterator it(o.game_dir, ec), end;
  if (ec) return core::fail(file_error(o.game_dir, ec.message()));
  for (; it != end; it.increment(ec)) {
    if (ec) return core::fail(file_error(o.game_dir, ec.message()));
    const fs::directory_entry& entry = *it;
    // Has to come before is_directory, which follows links: a link to a folder would otherwise be
    // skipped without an error.
    if (entry.is_symlink()) return core::fail(file_error(entry.path(), "symbolic links cannot be published"));
    if (entry.is_directory()) continue;
    if (!entry.is_regular_file()) return core::fail(file_error(entry.path(), "not a regular file"));
    SourceFile f;
    f.full = entry.path();
    f.path = fs::relative(entry.path(), o.game_dir).generic_string();
    if (f.path.size() > 180) return core::fail(file_error(entry.path(), "path longer than 180 bytes"));
    auto perms = entry.status().permissions();
    // One execute bit of the three is enough. The launch program is marked even when the build's
    // file system carries no such bits.
    f.executable = (perms & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none ||
                   f.path == o.exec;
    files.push_back(std::move(f));
  }
  // Directory iteration has no defined order, so sorting gives the manifest a stable file list.
  // The comparison is by bytes: a.txt precedes a/b because '.' is 0x2E and '/' is 0x2F.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  if (files.size() > kMaxFiles) return core::fail(bad_input(fmt::format("{} files: at most {}", files.size(), kMaxFiles)));
  // An empty folder fails here too. The match is on the exact text, so ./game does not find game.
  if (std::none_of(files.begin(), files.end(), [&](const SourceFile& f) { return f.path == o.exec; })) {
    return core::fail(bad_input(fmt::format("exec {} is not one of the files of {}", o.exec, o.game_dir.string())));
  }
  return files;
}

struct ChunkOut {
  std::string sha256;
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t csize = 0;
};

// The chunks follow each other without gaps, so their sizes add up to size. An empty file has no
// chunks and the hash of zero bytes.
struct FileOut {
  std::string sha256;
  uint64_t size = 0;
  std::vector<ChunkOut> chunks;
};

// What the workers share: the tree, and which chunks this run has already stored.
class ChunkStore {
 public:
  // Keeps only a reference to the layout, which must outlive the store.
  ChunkStore(const TreeLayout& layout, int level) : layout_(layout), level_(level) {}

  // Stores the chunk unless the tree already has a good copy; returns the stored size.
  core::Result<uint64_t> put(ZSTD_CCtx* cctx, ZSTD_DCtx* dctx, std::string_view data, const std::string& hex) {
    fs::path path = layout_.chunk_path(hex);
    // Lookup and write are not one locked step, so two workers with the same chunk may both
    // compress and write it; written_ still counts it once.
    if (auto existing = existing_size(dctx, path, data.size(), hex)) return *existing;
    std::string packed(ZSTD_compressBound(data.size()), '\0');
    size_t n = ZSTD_compressCCtx(cctx, packed.data(), packed.size(), data.data(), data.size(), level_);
    if (ZSTD_isError(n)) return core::fail(core::internal_error(fmt::format("zstd: {}", ZSTD_getErrorName(n))));
    packed.resize(n);
    TRY_VOID(write_file_atomic(path, packed));
    std::lock_guard lock(mu_);
    if (written_.insert(hex).second) ++written_count_;
    return n;
  }

  size_t written() const {
    std::lock_guard lock(mu_);
    return written_count_;
  }

 private:
  // A chunk already in the tree is kept when it decompresses to its name; its size is what the manifest
  // must announce (an earlier release may have used another compression level).
  static std::optional<uint64_t> existing_size(ZSTD_DCtx* dctx, const fs::path& path, size_t size, const std::string& hex) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto packed = read_whole_file(path);
    if (!packed) return std::nullopt;
    // The buffer has exactly the expected size: longer content makes zstd report an error, shorter
    // content fails n != size, and the hash catches the rest. Each of these counts as a miss, so
    // put writes the chunk anew.
    std::string plain(size, '\0');
    size_t n = ZSTD_decompressDCtx(dctx, plain.data(), plain.size(), packed->data(), packed->size());
    if (ZSTD_isError(n) || n != size || hex_of(plain) != hex) return std::nullopt;
    return packed->size();
  }

  const TreeLayout& layout_;
  int level_;
  // Guards written_ and written_count_ only, so compression and disk writes run in parallel. The
  // other members do not change after construction.
  mutable std::mutex mu_;
  std::set<std::string> written_;
  size_t written_count_ = 0;
};

// Reads the file once, feeding each block to the whole-file hash and to its own chunk. With 1 MiB
// chunks a file of 2.5 MiB gives offsets 0, 1048576 and 2097152, the last chunk holding 524288
// bytes.
core::Result<FileOut> process_file(const SourceFile& file, uint64_t chunk_size, ChunkStore& store, ZSTD_CCtx* cctx,
                                   ZSTD_DCtx* dctx) {
  std::ifstream in(file.full, std::ios::binary);
  if (!in) return core::fail(file_error(file.full, std::strerror(errno)));
  core::Sha256Hasher whole;
  FileOut out;
  std::string buf(chunk_size, '\0');
  while (true) {
    in.read(buf.data(), static_cast<std::streamsize>(chunk_size));
    auto got = static_cast<size_t>(in.gcount());
    // A short read at the end of the file sets the fail and eof bits as a matter of course, so
    // only bad() tells a real read error.
    if (in.bad()) return core::fail(file_error(file.full, "read failed"));
    // Reached by an empty file, and by one whose length is a multiple of the chunk size.
    if (got == 0) break;
    std::string_view data(buf.data(), got);
    whole.update(data);
    ChunkOut c;
    c.sha256 = hex_of(data);
    c.offset = out.size;
    c.size = got;
    c.csize = TRY(store.put(cctx, dctx, data, c.sha256));
    out.size += got;
    out.chunks.push_back(std::move(c));
    if (got < chunk_size) break;
  }
  out.sha256 = core::to_hex(whole.finish());
  return out;
}

// Chunks every file on a few threads; the results keep the files' order.
core::Result<std::vector<FileOut>> process_files(const std::vector<SourceFile>& files, const PublishOptions& o,
                                                 ChunkStore& store) {
  // hardware_concurrency may return 0, which the clamp raises to 1; 16 processors give 8. A number
  // set by the caller is not capped at 8.
  unsigned jobs = o.jobs != 0 ? o.jobs : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  jobs = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(files.size())));
  // Sized before the threads start, and each worker writes only the slots whose index it drew, so
  // no lock is needed. A slot stays empty when a failure stopped the work before its file was
  // begun.
  std::vector<std::optional<core::Result<FileOut>>> results(files.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    // A zstd context serves one thread at a time, so each worker has its own and reuses it from
    // file to file.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    for (size_t i = next++; i < files.size() && !failed; i = next++) {
      results[i] = process_file(files[i], o.chunk_size, store, cctx, dctx);
      if (!*results[i]) failed = true;
    }
    ZSTD_freeCCtx(cctx);
    ZSTD_freeDCtx(dctx);
  };
  {
    // The jthreads join at the end of this block, so the results are complete before they are read
    // below.
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < jobs; ++t) threads.emplace_back(work);
  }
  std::vector<FileOut> out;
  out.reserve(files.size());
  for (auto& r : results) {
    if (r && !*r) return core::fail(r->error());
    if (!r) return core::fail(core::internal_error("a file was not processed"));
    out.push_back(std::move(**r));
  }
  return out;
}

std::string now_rfc3339() {
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::time(nullptr)));
}

// Replaces top-level members with those of extras; a "release" object is merged one level deeper.
void merge_extras(ojson& doc, const ojson& extras) {
  for (const auto& [k, v] : extras.items()) {
    // With extras of {"release": {"notes": "x"}, "news": []}, only notes changes inside release,
    // while news is replaced whole. A release that is not an object replaces the whole member.
    if (k == "release" && v.is_object() && doc[k].is_object()) {
      for (const auto& [rk, rv] : v.items()) doc[k][rk] = rv;
    } else {
      doc[k] = v;
    }
  }
}

}  // namespace

// The payload travels as Base64, so the exact signed bytes survive any reformatting of the JSON
// around them.
std::string sign_manifest(std::string_view payload, const SigningKey& key) {
  std::string message;
  message.reserve(kSigningPrefix.size() + payload.size());
  message.append(kSigningPrefix).append(payload);
  auto sig = sign_detached(key, std::span(reinterpret_cast<const unsigned char*>(message.data()), message.size()));
  ojson envelope = {{"format", "tamberol-manifest"},
                    {"version", 1},
                    {"key_id", key.key_id},
                    {"payload", core::base64_encode(payload)},
                    {"signature", core::base64_encode(sig)}};
  return envelope.dump(2);
}

core::Result<PublishResult> publish_release(const PublishOptions& o, const SigningKey& key) {
  TRY_VOID(check_options(o));
  TreeLayout layout = TRY(TreeLayout::make(o.tree, o.base_url));
  std::vector<SourceFile> files = TRY(list_files(o));
  ChunkStore store(layout, o.zstd_level);
  std::vector<FileOut> outs = TRY(process_files(files, o, store));

  PublishResult result;
  // Keyed by hash, so a repeated chunk is downloaded once: two files that are each the same
  // 1,000,000-byte chunk, stored in 300,000 bytes, add 2,000,000 to install_size but 300,000 to
  // download_size.
  std::map<std::string, uint64_t> distinct;
  ojson file_list = ojson::array();
  for (size_t i = 0; i < files.size(); ++i) {
    ojson chunks = ojson::array();
    for (const auto& c : outs[i].chunks) {
      chunks.push_back({{"sha256", c.sha256}, {"offset", c.offset}, {"size", c.size}, {"csize", c.csize}});
      distinct.emplace(c.sha256, c.csize);
    }
    file_list.push_back({{"path", files[i].path},
                         {"size", outs[i].size},
                         {"sha256", outs[i].sha256},
                         {"executable", files[i].executable},
                         {"chunks", std::move(chunks)}});
    result.install_size += outs[i].size;
  }
  for (const auto& [hex, csize] : distinct) result.download_size += csize;
  result.files = files.size();
  result.chunks = distinct.size();
  result.chunks_written = store.written();

  ojson launch = {{"exec", o.exec}, {"args", o.args}, {"env", ojson::object()}};
  for (const auto& [k, v] : o.env) launch["env"][k] = v;
  ojson payload = {{"channel", o.channel}, {"platform", o.platform}, {"version", o.version}, {"seq", o.seq}};
  // No clock is read for the payload: a creation time would change the manifest's hash on each
  // run, so it enters only when the caller gives one.
  if (o.created_at) payload["created_at"] = *o.created_at;
  payload["launch"] = std::move(launch);
  payload["files"] = std::move(file_list);

  // The launcher's own rules decide what may be published.
  std::string payload_text = payload.dump();
  // Parses the dumped text rather than checking the JSON object, so the rules are applied to the
  // very bytes that get signed.
  auto parsed = core::json::parse_as<core::manifest::Payload>(payload_text);
  if (!parsed) return core::fail(bad_input(fmt::format("payload: {}", parsed.error().text())));
  if (auto ok = core::manifest::validate_payload(*parsed); !ok) return core::fail(bad_input(ok.error().details));
  result.manifest = sign_manifest(payload_text, key);
  if (result.manifest.size() > kMaxManifestSize) {
    return core::fail(bad_input(fmt::format("manifest of {} bytes is over the 8 MiB limit", result.manifest.size())));
  }
  result.manifest_size = result.manifest.size();
  // The hash covers the envelope as written, signature included. It names the file and goes into
  // the configuration, so the bytes must not change after this point.
  result.manifest_sha256 = hex_of(result.manifest);
  result.manifest_path = layout.manifest_path(result.manifest_sha256);
  TRY_VOID(write_file_atomic(result.manifest_path, result.manifest));

  ojson release = {{"version", o.version}, {"seq", o.seq}};
  if (o.published_at) release["published_at"] = *o.published_at;
  release["notes"] = o.notes.value_or("");
  release["platforms"] = {{o.platform,
                           {{"manifest_sha256", result.manifest_sha256},
                            {"manifest_size", result.manifest_size},
                            {"download_size", result.download_size},
                            {"install_size", result.install_size}}}};
  release["required"] = o.required;
  ojson config = {{"schema", 1},
                  {"channel", o.channel},
                  {"files_base_url", layout.base_url()},
                  {"poll_interval_secs", 600},
                  {"download", {{"concurrency", o.concurrency.value_or(64)}}},
                  {"maintenance", {{"active", false}, {"message", nullptr}}}};
  if (o.login_url) config["auth"] = {{"login_url", *o.login_url}};
  config["release"] = std::move(release);
  config["news"] = ojson::array();
  config["links"] = ojson::array();
  // Comes after the publisher's own members so that extras win. The merge stops one level into
  // release: extras with release.platforms replace the whole map built above, this build's entry
  // included.
  merge_extras(config, o.config_extras);
  result.config_path = layout.config_path(o.channel);
  TRY_VOID(write_file_atomic(result.config_path, config.dump(2)));

  // The explicit ojson(nullptr) gives both branches one type; an unknown player count is written
  // as null, not 0.
  ojson status = {{"online", o.online}, {"players", o.players ? ojson(*o.players) : ojson(nullptr)},
                  {"updated_at", o.status_updated_at.empty() ? now_rfc3339() : o.status_updated_at}};
  result.status_path = layout.status_path(o.channel);
  TRY_VOID(write_file_atomic(result.status_path, status.dump(2)));
  return result;
}

}  // namespace tamberol::devtools
