// Verification of manifests with as many files as a build may have.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/base64/base64.h"
#include "core/hash/sha256.h"
#include "core/manifest/rules.h"
#include "core/manifest/verify.h"

namespace {

using namespace tamberol::core;

// A signed manifest of n files of one chunk each, with paths of a few folder levels and mixed case.
struct Fixture {
  std::string bytes;
  std::vector<trust::TrustedKey> keys;

  explicit Fixture(size_t n) {
    if (sodium_init() < 0) std::abort();
    trust::Ed25519PublicKey pk{};
    std::array<uint8_t, 64> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    keys.push_back(trust::TrustedKey{trust::key_id_of(pk), pk});

    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    // Every file and chunk shares this digest. No chunk data exists behind it, as verify_manifest
    // is given only the manifest bytes, their hash and the keys.
    const std::string digest = to_hex(sha256_of(std::string_view("x")));
    for (size_t i = 0; i < n; ++i) {
      // The trailing index makes each path unique while the folders repeat: i = 100 gives
      // Content/Area4/Zone3/Asset_100.pak.
      files.push_back({{"path", fmt::format("Content/Area{}/Zone{}/Asset_{}.pak", i % 16, i % 97, i)},
                       {"size", 1000},
                       {"sha256", digest},
                       {"chunks", {{{"sha256", digest}, {"offset", 0}, {"size", 1000}, {"csize", 800}}}}});
    }
    // The launch entry names the path built for i = 0, so it refers to a listed file only when n
    // is at least 1.
    nlohmann::ordered_json payload = {{"channel", "live"},
                                      {"platform", "windows-x86_64"},
                                      {"version", "1.0.0"},
                                      {"seq", 1},
                                      {"launch", {{"exec", "Content/Area0/Zone0/Asset_0.pak"}}},
                                      {"files", std::move(files)}};
    const std::string text = payload.dump();
    // The signature covers the prefix followed by exactly this text, and the envelope carries the
    // same text in Base64. Both must come from the one dump, since a payload serialized
    // differently would no longer match the signature.
    const std::string message = std::string(manifest::kSigningPrefix) + text;
    std::array<uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                         sk.data());
    nlohmann::ordered_json env = {{"format", manifest::kEnvelopeFormat},
                                  {"version", 1},
                                  {"key_id", keys[0].key_id},
                                  {"payload", base64_encode(text)},
                                  {"signature", base64_encode(std::span<const uint8_t>(sig))}};
    // The benchmarks hash these exact bytes, indentation included, so they must not be reformatted
    // afterwards.
    bytes = env.dump(2);
  }
};

void BM_VerifyManifest(benchmark::State& state) {
  const Fixture f(static_cast<size_t>(state.range(0)));
  // Building, signing and hashing the fixture stay outside the loop and are not timed.
  const Sha256 digest = sha256_of(std::string_view(f.bytes));
  for (auto _ : state) {
    auto m = manifest::verify_manifest(f.bytes, digest, f.keys);
    if (!m) state.SkipWithError(error_text(m.error()).c_str());
    benchmark::DoNotOptimize(m);
  }
  // The byte count uses the iterations actually run, which lets the library report throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes.size()));
  state.counters["manifest_bytes"] = static_cast<double>(f.bytes.size());
}
// Each Arg arrives as state.range(0), here the number of files in the manifest.
BENCHMARK(BM_VerifyManifest)->Arg(1'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_ValidatePayload(benchmark::State& state) {
  const Fixture f(static_cast<size_t>(state.range(0)));
  // Verification runs once, untimed, to obtain a parsed payload, so the loop measures the rule
  // checks alone. On failure the function returns before the loop, because m would hold no payload
  // to dereference.
  const auto m = manifest::verify_manifest(f.bytes, sha256_of(std::string_view(f.bytes)), f.keys);
  if (!m) {
    state.SkipWithError(error_text(m.error()).c_str());
    return;
  }
  for (auto _ : state) {
    auto r = manifest::validate_payload(m->payload());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ValidatePayload)->Arg(1'000)->Arg(20'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
