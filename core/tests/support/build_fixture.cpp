/*
 * Builds are assembled in memory: each file is cut into chunks that are hashed and compressed,
 * while the payload and two maps keyed by chunk digest are filled side by side. Signing serializes
 * the payload at the time of the call, so a test can alter it first and still get a matching
 * signature. Writing a build to disk goes through the plain map, so every chunk digest in the
 * payload must be a key there.
 */
#include "core/tests/support/build_fixture.h"

#include <zstd.h>

#include <gtest/gtest.h>

#include "core/fsutil/files.h"
#include "core/tests/support/manifest_signing.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::testing {

std::string zstd_compress(const std::string& plain, bool declare_size) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
  // With the flag at 0 the frame header omits the content size, even though the whole input
  // arrives in a single call.
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  size_t n = 0;
  if (declare_size) {
    n = ZSTD_compress2(cctx, out.data(), out.size(), plain.data(), plain.size());
  } else {
    // Streaming without a pledged size leaves the frame's content size undeclared.
    ZSTD_inBuffer in{plain.data(), plain.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    n = ZSTD_compressStream2(cctx, &o, &in, ZSTD_e_end);
    // On success the streaming call returns what is left to flush, not the length written, so the
    // length comes from the output position.
    n = ZSTD_isError(n) ? n : o.pos;
  }
  ZSTD_freeCCtx(cctx);
  EXPECT_FALSE(ZSTD_isError(n));
  out.resize(n);
  return out;
}

std::string pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // The + 1 keeps seed 0 from starting the xorshift at zero, a state it could never leave; seed 0
  // starts at 1.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x & 0xff);
  }
  return s;
}

BuildFixture make_build(const std::vector<FixtureFile>& files, uint64_t chunk_size, const std::string& version,
                        uint64_t seq) {
  BuildFixture b;
  b.payload.channel = "live";
  b.payload.platform = "linux-x86_64";
  b.payload.version = version;
  b.payload.seq = seq;
  b.payload.launch.exec = files.empty() ? "" : files.front().path;
  for (const auto& f : files) {
    core::manifest::FileEntry e;
    e.path = f.path;
    e.size = f.content.size();
    e.sha256 = core::sha256_of(std::string_view(f.content));
    e.executable = f.executable;
    // chunk_size must be above zero or the loop would not advance. Ten bytes with chunk_size 4
    // give offsets 0, 4 and 8 with sizes 4, 4 and 2; an empty file gets no chunks.
    for (uint64_t off = 0; off < f.content.size(); off += chunk_size) {
      const std::string piece = f.content.substr(off, chunk_size);
      core::manifest::ChunkRef c;
      c.sha256 = core::sha256_of(std::string_view(piece));
      c.offset = off;
      c.size = piece.size();
      // Equal pieces, within a file or across files, share one stored entry and are compressed
      // once, yet each occurrence still gets its own ChunkRef.
      auto [it, fresh] = b.compressed.try_emplace(c.sha256);
      if (fresh) {
        it->second = zstd_compress(piece);
        b.plain[c.sha256] = piece;
      }
      c.csize = it->second.size();
      e.chunks.push_back(c);
    }
    b.payload.files.push_back(std::move(e));
  }
  return b;
}

// Each call generates a new key and verifies against that key alone. A failed verification is
// reported as a test failure and yields null.
std::shared_ptr<const core::manifest::VerifiedManifest> BuildFixture::manifest() const {
  const auto key = TestSigningKey::generate();
  const std::string bytes = signed_bytes(key);
  const std::vector<core::trust::TrustedKey> keys{key.trusted()};
  auto verified = core::manifest::verify_manifest(bytes, core::sha256_of(std::string_view(bytes)), keys);
  if (!verified) {
    ADD_FAILURE() << core::error_text(verified.error());
    return nullptr;
  }
  return std::make_shared<const core::manifest::VerifiedManifest>(std::move(*verified));
}

std::string BuildFixture::signed_bytes(const TestSigningKey& key) const {
  return sign_manifest(key, payload_json(payload).dump());
}

void BuildFixture::write_to(const std::filesystem::path& folder) const {
  for (const auto& f : payload.files) {
    std::string content;
    // Chunks are joined in list order without consulting their offsets; a digest missing from the
    // map makes at() throw.
    for (const auto& c : f.chunks) content += plain.at(c.sha256);
    write_text(core::join_manifest_path(folder, f.path), content);
  }
}

}  // namespace tamberol::testing
