// Drives the install engine as the launcher would, one job per process, for the benchmark script.
//
//   tamberol-bench-engine install --root R --config FILE --ca CA --key-file PUB [--stop-after-percent P]
//   tamberol-bench-engine repair  --root R --config FILE --ca CA --key-file PUB
//   tamberol-bench-engine damage  --root R --percent P --seed S --key-file PUB
//   tamberol-bench-engine facts   --tree T --from FILE --to FILE --key-file PUB
//
// install and repair print the outcome, and on standard error when each phase and step began (seconds
// from the start), which shows where a scenario's time goes; damage and facts print JSON the report uses.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/accounts/account_store.h"
#include "core/config/parse_config.h"
#include "core/engine/engine.h"
#include "core/fsutil/files.h"
#include "core/http/client.h"
#include "core/install/install_job.h"
#include "core/install/repair.h"
#include "core/instances/registry.h"
#include "core/log/log.h"
#include "core/manifest/verify.h"
#include "core/platform/target.h"
#include "core/state/state.h"
#include "core/trust/keys.h"

namespace fs = std::filesystem;
using namespace tamberol::core;

namespace {

// Starts at argv[2] because argv[1] is the verb. Names keep their leading dashes, a repeated name
// keeps its last value, and a name without a value is dropped: in "install --root R --ca" argc is
// 5, so i = 2 stores --root and i = 4 ends the loop.
std::map<std::string, std::string> options(int argc, char** argv) {
  std::map<std::string, std::string> o;
  for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  return o;
}

// Being noreturn, it lets must() and the other callers use a value right after the failed case
// without a further branch. std::exit does not unwind the stack, so locals of the callers are not
// destroyed.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// Takes the result by value so that the content can be moved out, which also serves types that
// cannot be copied. An error ends the process, with `what` naming the step that failed.
template <typename T>
T must(Result<T> r, const char* what) {
  if (!r) die(fmt::format("{}: {}", what, error_text(r.error())));
  return std::move(*r);
}

// One entry that cannot be turned into a key ends the run; it is not skipped.
std::vector<trust::TrustedKey> keys_from(const fs::path& pub) {
  auto text = read_file(pub);
  if (!text) die("cannot read " + pub.string());
  std::vector<trust::TrustedKey> keys;
  for (const auto& entry : trust::parse_key_list(*text)) keys.push_back(must(trust::trusted_key_from(entry), "key"));
  return keys;
}

// Used both to parse the configuration and to set up the engine, so that the two judge URLs by the
// same rules.
trust::UrlPolicy policy() { return trust::UrlPolicy{{"localhost"}, false}; }

// Parsed for the "live" channel, the same name that run_job passes to the engine and damage()
// looks up in the state.
std::shared_ptr<const RemoteConfig> config_from(const fs::path& file) {
  auto text = read_file(file);
  if (!text) die("cannot read " + file.string());
  return std::make_shared<const RemoteConfig>(must(parse_config(*text, "live", policy()), "configuration"));
}

// Builds an engine on the data folder given by --root. The folders are created before the state is
// loaded from them, and a failure at any step ends the process. A missing --root or --key-file
// makes at() throw, which main reports as bad arguments.
std::shared_ptr<Engine> make(const std::map<std::string, std::string>& o) {
  const DataDirs dirs = DataDirs::from_root(o.at("--root"));
  if (auto r = create_data_dirs(dirs); !r) die(error_text(r.error()));
  auto [state_path, state] = must(load_state(dirs), "state");
  const std::string ua = http::user_agent("0.0.0-bench", platform::kPlatformKey);
  // Without --ca the path stays empty. Both HTTP clients below get these same options.
  const http::ClientOptions client_options{o.count("--ca") ? fs::path(o.at("--ca")) : fs::path()};
  // The values are matched to the fields by position, so their order must follow the declaration
  // of EngineSetup. The accounts are loaded in file-only mode, which keeps load_accounts from
  // reaching for the system's credential store during a benchmark.
  EngineSetup setup{dirs,
                    state_path,
                    std::move(state),
                    accounts::load_accounts(dirs, accounts::AccountStoreOptions{true, nullptr, nullptr, nullptr}),
                    "0.0.0-bench",
                    std::string(platform::kPlatformKey),
                    policy(),
                    keys_from(o.at("--key-file")),
                    false,
                    "https://localhost",
                    load_instances(dirs),
                    must(http::build_api_client(ua, true, client_options), "api client"),
                    must(http::build_download_client(ua, true, client_options), "download client"),
                    nullptr};
  return must(make_engine(std::move(setup)), "engine");
}

// The job runs on the calling thread while one helper thread watches the phases and, on request, a
// second one cancels at a given percentage. They share progress, cancel and done, which live in
// this frame or are owned by it, so both helpers must be joined before it returns.
int run_job(const std::string& verb, const std::map<std::string, std::string>& o) {
  auto engine = make(o);
  auto config = config_from(o.at("--config"));
  auto progress = std::make_shared<TaskProgress>();
  runtime::CancelToken cancel;
  std::atomic<bool> done{false};
  std::thread stopper;
  if (auto it = o.find("--stop-after-percent"); it != o.end()) {
    // Parsed before any thread starts: a bad number throws here, and unwinding past a std::thread
    // that is still joinable would terminate the process.
    const uint64_t percent = std::stoull(it->second);
    stopper = std::thread([&, percent] {
      while (!done) {
        const uint64_t total = TaskProgress::get(progress->download_total);
        // A total of 0 means there is nothing to measure against yet; without that test 0 >= 0
        // would cancel at once. Multiplying instead of dividing keeps the comparison in whole
        // numbers: with a total of 1000 and 30 percent, it cancels once 300 is reached, as 300 *
        // 100 >= 1000 * 30.
        if (total > 0 && TaskProgress::get(progress->download_done) * 100 >= total * percent) {
          cancel.cancel();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  const auto started = std::chrono::steady_clock::now();
  // Holds its own copy of the start time, so copies of it can be handed to the job and used from
  // another thread. The length is passed to printf because a string_view need not end in a null
  // byte.
  auto mark = [started](std::string_view what) {
    const std::chrono::duration<double> at = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "%7.3f s  %.*s\n", at.count(), static_cast<int>(what.size()), what.data());
  };
  // Samples the phase every 2 ms, so a shorter phase can go unreported and a time can be late by
  // about that much. `last` starts empty, which makes the first phase seen count as a change.
  std::thread phases([&] {
    std::optional<TaskPhase> last;
    while (!done) {
      const TaskPhase now = progress->current_phase();
      if (now != last) mark(phase_text(now));
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  JobOptions job;
  job.on_step = mark;
  int rc = 0;
  // Both the result and an error text go to standard output, apart from the timing lines; the exit
  // code tells them apart. The else branch means repair, since main passes no other verb.
  if (verb == "install") {
    auto r = install_or_update(engine, "live", config, progress, cancel, job);
    std::printf("%s\n", r ? ("installed " + r->version).c_str() : error_text(r.error()).c_str());
    rc = r ? 0 : 1;
  } else {
    auto r = repair_build(engine, "live", config, progress, cancel, job);
    if (r) {
      std::printf("repaired=%d missing=%zu damaged=%zu\n", r->repaired ? 1 : 0, r->report.missing.size(),
                  r->report.damaged.size());
    } else {
      std::printf("%s\n", error_text(r.error()).c_str());
    }
    rc = r ? 0 : 1;
  }
  mark("done");
  // Must come before the joins: the phase thread has no other way out of its loop, and the stopper
  // needs it when its percentage is never reached. A stopper that has already cancelled and
  // returned still has to be joined.
  done = true;
  phases.join();
  if (stopper.joinable()) stopper.join();
  return rc;
}

// Breaks a share of the installed files in three ways and reports the compressed size of their chunks.
int damage(const std::map<std::string, std::string>& o) {
  const DataDirs dirs = DataDirs::from_root(o.at("--root"));
  auto [path, state] = must(load_state(dirs), "state");
  // The damage is based on the recorded install of the live channel, so an install into this root
  // has to come first.
  const auto record = state.channels.at("live").installed.value();
  const auto keys = keys_from(o.at("--key-file"));
  auto manifest = must(manifest::load_build_manifest(dirs, keys, record), "manifest");
  const unsigned percent = static_cast<unsigned>(std::stoul(o.at("--percent")));
  uint64_t seed = std::stoull(o.at("--seed"));
  size_t damaged = 0;
  uint64_t chunk_bytes = 0;
  std::set<std::string> counted;
  for (const auto& f : manifest->payload().files) {
    // The draw depends just on the seed and the order of files in the manifest, so a run can be
    // repeated. It is made before the size test, so an empty file uses one up too. The high bits
    // are taken because the low bits of such a generator repeat after short periods. With 10
    // percent, draws 0 to 9 hit and 10 to 99 skip.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    if ((seed >> 33) % 100 >= percent || f.size == 0) continue;
    const fs::path p = join_manifest_path(dirs.builds / record.dir, f.path);
    // Counts the files hit so far, not the files looked at, so the three kinds take turns: the
    // first is removed, the second cut to half its size, the third altered in place, the fourth
    // removed again.
    switch (damaged % 3) {
      case 0: fs::remove(p); break;
      case 1: fs::resize_file(p, f.size / 2); break;
      // Alters one byte in the middle and leaves the size as it was, so comparing sizes cannot
      // reveal this damage; the content has to be read. The offset is inside the file since empty
      // files were skipped: size 1 gives offset 0, size 5 gives offset 2.
      default: {
        auto file = platform::File::open(p, platform::OpenOptions::read_write());
        char c = 0;
        (void)file->read_at(std::span<char>(&c, 1), f.size / 2);
        c = static_cast<char>(c ^ 0x5A);
        (void)file->write_at(std::span<const char>(&c, 1), f.size / 2);
      }
    }
    ++damaged;
    for (const auto& c : f.chunks) {
      // A chunk that occurs in several damaged files is counted once. All chunks of a hit file are
      // added, even where a single byte was changed.
      if (counted.insert(to_hex(c.sha256)).second) chunk_bytes += c.csize;
    }
  }
  std::printf("{\"files_damaged\": %zu, \"damaged_chunk_bytes\": %llu}\n", damaged,
              static_cast<unsigned long long>(chunk_bytes));
  return 0;
}

// The configuration names the manifest by its hash, the hash gives the file name in the tree, and
// the bytes are then verified against that hash and the keys. The payload is returned by value
// because the verified manifest is a temporary.
manifest::Payload payload_of(const fs::path& tree, const fs::path& config_file,
                             const std::vector<trust::TrustedKey>& keys) {
  auto config = config_from(config_file);
  auto build = platform_build_for(*config, platform::kPlatformKey);
  if (!build) die("no build in " + config_file.string());
  auto bytes = read_file(tree / "files/manifests" / (to_hex(build->build.manifest_sha256) + ".json"));
  if (!bytes) die("manifest missing from the tree");
  return must(manifest::verify_manifest(*bytes, build->build.manifest_sha256, keys), "manifest").payload();
}

// Size of the build and the compressed bytes an update from one release to the next must fetch.
int facts(const std::map<std::string, std::string>& o) {
  const auto keys = keys_from(o.at("--key-file"));
  const auto from = payload_of(o.at("--tree"), o.at("--from"), keys);
  const auto to = payload_of(o.at("--tree"), o.at("--to"), keys);
  // Chunks are compared by hash over the whole build, so data that merely moved to another file
  // does not count as changed.
  std::set<std::string> old_chunks;
  for (const auto& f : from.files) {
    for (const auto& c : f.chunks) old_chunks.insert(to_hex(c.sha256));
  }
  uint64_t build_bytes = 0;
  uint64_t changed = 0;
  std::set<std::string> seen;
  for (const auto& f : to.files) {
    build_bytes += f.size;
    for (const auto& c : f.chunks) {
      const auto hex = to_hex(c.sha256);
      // Counts a chunk when the old build lacks it and it was not counted before. With old chunks
      // A and B and new files made of A, C and C, D, the sum is C + D. build_bytes, in contrast,
      // takes in each file at full size.
      if (!old_chunks.count(hex) && seen.insert(hex).second) changed += c.csize;
    }
  }
  std::printf("{\"files\": %zu, \"build_bytes\": %llu, \"changed_chunk_bytes\": %llu}\n", to.files.size(),
              static_cast<unsigned long long>(build_bytes), static_cast<unsigned long long>(changed));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: tamberol-bench-engine install|repair|damage|facts OPTIONS");
  const std::string verb = argv[1];
  const auto o = options(argc, argv);
  // The engine's own log lines go to standard error, so a slow or failed scenario can be read back.
  log::shared_sinks()->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  // Catches what at() and the number parsers throw for missing or malformed options. Failed engine
  // calls do not come this way, since must() exits directly. An unknown verb falls through to the
  // last line.
  try {
    if (verb == "install" || verb == "repair") return run_job(verb, o);
    if (verb == "damage") return damage(o);
    if (verb == "facts") return facts(o);
  } catch (const std::exception& e) {
    die(std::string("bad arguments: ") + e.what());
  }
  die("unknown command " + verb);
}
