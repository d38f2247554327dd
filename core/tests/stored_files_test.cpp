// The files the launcher reads back at every start, fed extreme numbers and values of the wrong type: each
// is either read exactly or refused as a whole, never crashes the reader and never half-loads.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/accounts/account_store.h"
#include "core/install/staging_marker.h"
#include "core/instances/registry.h"
#include "core/remote/cached_config.h"
#include "core/state/state.h"
#include "core/tests/support/temp_dir.h"

namespace tamberol::core {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kSha(64, 'a');

enum class Int { i64, u64, u32 };

// JSON number literals at and beyond the edges of the integer types.
const std::vector<std::string> kExtremes = {
    "0",   "-1", "4294967295", "4294967296", "9223372036854775807", "-9223372036854775808", "18446744073709551615",
    "18446744073709551616", "1e308", "-1e308", "1.5", "1.0",
};
// Values of other types in a number's place.
const std::vector<std::string> kNotNumbers = {R"("5")", "true", "null", "[]", "{}", "[5]"};

bool fits(Int type, const std::string& literal) {
  static const std::set<std::string> i64 = {"0",          "-1", "4294967295", "4294967296", "9223372036854775807",
                                            "-9223372036854775808"};
  static const std::set<std::string> u64 = {"0", "4294967295", "4294967296", "9223372036854775807",
                                            "18446744073709551615"};
  static const std::set<std::string> u32 = {"0", "4294967295"};
  switch (type) {
    case Int::i64: return i64.contains(literal);
    case Int::u64: return u64.contains(literal);
    case Int::u32: return u32.contains(literal);
  }
  // All three enumerators return above; this only gives the function a value on every path.
  return false;
}

// One integer member of a stored file: the file's text with the member set to a literal, and what the
// launcher's loader makes of that file (the member's value as read, none when the file was refused).
struct IntField {
  std::string name;
  Int type;
  std::function<std::optional<std::string>(const std::string& literal)> load;
};

// The comparison is between texts, so a number has to come back digit for digit.
// 9223372036854775807 rounded through a double would end in 808, and 4294967296 cut to 32 bits
// would read 0; both fail here. Out of range, only none will do, so a clamped value fails as well.
void expect_read_exactly_or_refused(const IntField& field) {
  for (const auto& literal : kExtremes) {
    SCOPED_TRACE(field.name + " = " + literal);
    const auto read = field.load(literal);
    if (fits(field.type, literal)) {
      EXPECT_EQ(read, literal);
    } else {
      EXPECT_EQ(read, std::nullopt);
    }
  }
  for (const auto& literal : kNotNumbers) {
    SCOPED_TRACE(field.name + " = " + literal);
    EXPECT_EQ(field.load(literal), std::nullopt);
  }
}

// Every document must be refused by the loader (false: it was taken as usable).
void expect_refused(const std::vector<std::string>& documents, const std::function<bool(const std::string&)>& usable) {
  for (const auto& doc : documents) {
    SCOPED_TRACE(doc);
    EXPECT_FALSE(usable(doc));
  }
}

// With the error_code form, a folder that does not exist gives an empty iteration and so counts as
// holding no copy, where the other form would throw.
bool quarantined(const fs::path& folder, std::string_view stem) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().filename().string().starts_with(fmt::format("{}.corrupt-", stem))) return true;
  }
  return false;
}

// --- state.json and build.json

std::string build_record_text(const std::string& seq = "1", const std::string& installed_at = "5") {
  // The numbers go in as raw JSON, so a caller can put any value in their place, such as [] or a
  // "5" with its own quotes. Doubled braces are fmt's way to write a single one.
  return fmt::format(R"({{"dir":"1.0.0_1","channel":"live","version":"1.0.0","seq":{},"manifest_sha256":"{}",)"
                     R"("installed_at":{}}})",
                     seq, kSha, installed_at);
}

std::string state_text(const std::string& schema = "1", const std::string& max_seq = "1",
                       const std::string& installed = build_record_text()) {
  // The arguments follow the order of the placeholders and not that of the parameters: max_seq is
  // the second parameter but the last member. `installed` is a whole JSON value, which lets a test
  // swap the record for an array or a string.
  return fmt::format(R"({{"schema":{},"install_id":"{}","channel":"live","channels":{{"live":{{"installed":{},)"
                     R"("previous":null,"max_seq":{}}}}}}})",
                     schema, kId, installed, max_seq);
}

// The state as loaded from this text; none when it was set aside and rebuilt.
std::optional<StateFile> load_state_text(const std::string& text) {
  // A new folder without any builds for each text, so a refused state cannot be filled in again
  // from build records.
  TempDir tmp;
  const DataDirs dirs = DataDirs::from_root(tmp.path());
  write_text(dirs.state_file(), text);
  auto loaded = load_state(dirs);
  EXPECT_TRUE(loaded) << error_text(loaded.error());
  // The id is what gives a refusal away: load_state succeeds then too, but the rebuilt state
  // carries a newly made id instead of kId.
  if (!loaded || loaded->second.install_id != kId) return std::nullopt;
  // What was read is also what is written back and read again.
  EXPECT_TRUE(save_state(dirs.state_file(), loaded->second));
  auto again = load_state(dirs);
  EXPECT_TRUE(again && again->second == loaded->second);
  return loaded->second;
}

// Loading has to succeed even for a bad record. The refusal shows as an empty inner optional, and
// the copy set aside on disk has to go with it.
std::optional<BuildRecord> load_record_text(const std::string& text) {
  TempDir tmp;
  write_text(tmp / "build.json", text);
  auto loaded = load_build_record(tmp / "build.json");
  EXPECT_TRUE(loaded);
  if (!loaded || !*loaded) {
    EXPECT_TRUE(quarantined(tmp.path(), "build"));
    return std::nullopt;
  }
  return **loaded;
}

// `load` gives what the loader made of the file with the member set to a literal (none when it was
// refused); `member` takes the number from it, as a member pointer or a function.
template <typename Load, typename Member>
IntField int_field(std::string name, Int type, Load load, Member member) {
  // Captures by value, because load and member live on in the std::function after this call
  // returns. std::invoke accepts a member pointer such as &BuildRecord::seq as well as a lambda,
  // and the number is turned back into text so that it can be compared with the literal.
  return IntField{std::move(name), type, [=](const std::string& l) -> std::optional<std::string> {
                    auto loaded = load(l);
                    if (!loaded) return std::nullopt;
                    return fmt::format("{}", std::invoke(member, *loaded));
                  }};
}

TEST(StoredFiles, StateNumbersAreReadExactlyOrTheFileIsRebuilt) {
  // Gives none both for a refused file and for a state whose live channel has no installed record.
  // The lambdas below hold this one by reference, which works because the fields are used up
  // within this test.
  auto installed = [](const std::optional<StateFile>& s) -> std::optional<BuildRecord> {
    if (!s || !s->channels.contains("live") || !s->channels.at("live").installed) return std::nullopt;
    return *s->channels.at("live").installed;
  };
  const std::vector<IntField> fields = {
      int_field("schema", Int::u32, [](const std::string& l) { return load_state_text(state_text(l)); },
                &StateFile::schema),
      int_field("max_seq", Int::u64, [](const std::string& l) { return load_state_text(state_text("1", l)); },
                [](const StateFile& s) { return s.channels.at("live").max_seq; }),
      int_field(
          "installed.seq", Int::u64,
          [&](const std::string& l) { return installed(load_state_text(state_text("1", "1", build_record_text(l)))); },
          &BuildRecord::seq),
      int_field(
          "installed.installed_at", Int::i64,
          [&](const std::string& l) {
            return installed(load_state_text(state_text("1", "1", build_record_text("1", l))));
          },
          &BuildRecord::installed_at),
  };
  for (const auto& f : fields) expect_read_exactly_or_refused(f);

  // The unchanged text has to load first; otherwise a mistake in the helpers could pass for a
  // refusal in every check below.
  ASSERT_TRUE(load_state_text(state_text()));
  // The record's members in order but without their names, which a reader that fills structs by
  // position would accept.
  const std::string record_as_array = fmt::format(R"(["1.0.0_1","live","1.0.0",1,"{}",5])", kSha);
  // The shapes are wrong at each depth: the whole document, the channel map, one channel, the
  // record and single strings. A record of the wrong shape has to bring down the whole state;
  // dropping just the record and keeping kId would count as usable.
  expect_refused(
      {
          fmt::format(R"([1,"{}","live",{{}}])", kId),  // the whole state as an array of its members
          "null",
          fmt::format(R"("{}")", kId),
          fmt::format(R"({{"install_id":"{}","channels":[]}})", kId),
          fmt::format(R"({{"install_id":"{}","channels":{{"live":[null,null,1]}}}})", kId),
          fmt::format(R"({{"install_id":"{}","channels":{{"live":"1.0.0_1"}}}})", kId),
          state_text("1", "1", record_as_array),
          state_text("1", "1", R"("1.0.0_1")"),
          R"({"install_id":7})",
          fmt::format(R"({{"install_id":"{}","channel":7}})", kId),
      },
      [](const std::string& doc) { return load_state_text(doc).has_value(); });
}

// The same record text as inside the state, now in a file of its own, where a refusal is checked
// by the set-aside build.json.
TEST(StoredFiles, BuildRecordNumbersAreReadExactlyOrTheRecordIsSetAside) {
  const std::vector<IntField> fields = {
      int_field("seq", Int::u64, [](const std::string& l) { return load_record_text(build_record_text(l)); },
                &BuildRecord::seq),
      int_field("installed_at", Int::i64,
                [](const std::string& l) { return load_record_text(build_record_text("1", l)); },
                &BuildRecord::installed_at),
  };
  for (const auto& f : fields) expect_read_exactly_or_refused(f);

  ASSERT_TRUE(load_record_text(build_record_text()));
  // The last two documents are complete but for one member of the wrong type, first dir and then
  // manifest_sha256, so that member alone has to be enough for the refusal.
  expect_refused(
      {
          fmt::format(R"(["1.0.0_1","live","1.0.0",1,"{}",5])", kSha),
          R"("1.0.0_1")",
          "{}",
          fmt::format(R"({{"dir":1,"channel":"live","version":"1.0.0","seq":1,"manifest_sha256":"{}",)"
                      R"("installed_at":5}})",
                      kSha),
          R"({"dir":"d","channel":"live","version":"1.0.0","seq":1,"manifest_sha256":7,"installed_at":5})",
      },
      [](const std::string& doc) { return load_record_text(doc).has_value(); });
}

// --- accounts.json

std::string account_text(const std::string& last_used = "5", const std::string& expires = "null",
                         const std::string& storage = R"("file")") {
  // Expiry and storage are raw JSON as well, so a string argument has to bring its own quotes, as
  // the default storage does.
  return fmt::format(R"({{"id":"a1","display_name":"Ann","last_used_at":{},"expires_at":{},"storage":{}}})", last_used,
                     expires, storage);
}

std::string accounts_text(const std::string& account = account_text()) {
  return fmt::format(R"({{"selected":"a1","accounts":[{}]}})", account);
}

// The accounts as loaded from this text; none when the file was set aside and the store started empty.
std::optional<std::vector<accounts::Account>> load_accounts_text(const std::string& text) {
  TempDir tmp;
  const DataDirs dirs = DataDirs::from_root(tmp.path());
  write_text(dirs.accounts_file(), text);
  auto store = accounts::load_accounts(
      dirs, accounts::AccountStoreOptions{.file_only = true, .keychain = nullptr, .clock = nullptr, .read = nullptr});
  // A store comes back in either case, so the copy on disk is what tells a refused file from a
  // valid one that lists no accounts.
  if (quarantined(tmp.path(), "accounts")) {
    // Nothing of a refused file may linger: neither an account nor the selected id, even where
    // that part of the text was well formed.
    EXPECT_TRUE(store->clone_accounts().empty());
    EXPECT_FALSE(store->selected_account_id());
    return std::nullopt;
  }
  return store->clone_accounts();
}

TEST(StoredFiles, AccountNumbersAreReadExactlyAndWrongTypesMakeTheFileUnusable) {
  expect_read_exactly_or_refused(int_field(
      "last_used_at", Int::i64,
      [](const std::string& l) {
        auto list = load_accounts_text(accounts_text(account_text(l)));
        // The size is checked before the first element is taken, because an empty list is a valid
        // load.
        return list && list->size() == 1 ? std::optional((*list)[0]) : std::nullopt;
      },
      &accounts::Account::last_used_at));

  ASSERT_TRUE(load_accounts_text(accounts_text()));
  // Leaving out `selected` and listing no accounts are both fine, so neither can be the cause of a
  // refusal below.
  ASSERT_TRUE(load_accounts_text(R"({"accounts":[]})"));
  // One wrong value refuses the file as a whole. null is accepted for expires_at, as the default
  // text shows, but not for storage or for the account list; the number 1600 and a time wrapped in
  // an array are no valid expiry.
  expect_refused(
      {
          R"(["a1",[]])",                                     // the file as an array of its members
          R"({"accounts":[["a1","Ann",5,null,"file"]]})",      // an account as an array of its members
          R"([null,[["a1","Ann",5,null,"file"]]])",
          R"({"accounts":{}})",
          R"({"accounts":[1]})",
          R"({"accounts":["a1"]})",
          R"({"accounts":null})",
          R"({"selected":1})",
          R"({"selected":["a1"]})",
          accounts_text(account_text("5", "1600")),
          accounts_text(account_text("5", R"(["2030-01-01T00:00:00Z"])")),
          accounts_text(account_text("5", "null", "1")),
          accounts_text(account_text("5", "null", "null")),
          accounts_text(account_text("5", "null", R"(["file"])")),
          R"({"accounts":[{"id":1,"display_name":"Ann","last_used_at":5,"storage":"file"}]})",
          R"({"accounts":[{"id":"a1","display_name":{},"last_used_at":5,"storage":"file"}]})",
          "\"accounts\"",
          "7",
      },
      [](const std::string& doc) { return load_accounts_text(doc).has_value(); });
}

// --- instances.json

constexpr int64_t kNow = 1'800'000'000'000;

// The default start equals kNow, an age of zero, so in the pid cases the pid alone decides.
std::string instance_text(const std::string& pid = "7", const std::string& started_at = "1800000000000") {
  return fmt::format(R"([{{"id":"i1","pid":{},"channel":"live","version":"1.0.0","build_dir":"1.0.0_1",)"
                     R"("account_id":null,"account_name":null,"started_at":{}}}])",
                     pid, started_at);
}

// `dropped` means that the file was read but its instance was judged to be over, `refused` that
// the file itself was set aside.
enum class Kept { yes, dropped, refused };

Kept load_instances_text(const std::string& text, int64_t now = kNow) {
  TempDir tmp;
  const DataDirs dirs = DataDirs::from_root(tmp.path());
  write_text(dirs.instances_file(), text);
  // The callback answers true for each pid, so the processes that happen to run on the test
  // machine play no part in the result.
  auto registry = load_instances_with(dirs, now, [](uint32_t) { return true; });
  // A refused file and a dropped instance both leave nothing running, so the set-aside copy has to
  // be looked for first.
  if (quarantined(tmp.path(), "instances")) {
    EXPECT_TRUE(registry->has_no_running_instances());
    return Kept::refused;
  }
  return registry->has_no_running_instances() ? Kept::dropped : Kept::yes;
}

// The age is now minus the start, and both ends can leave int64_t. 0 minus -9223372036854775808 is
// 2^63, one more than the type holds, and must count as too old. -9000000000000000000 minus
// 9223372036854775807 falls below the smallest value and must count as a start in the future,
// which is kept.
TEST(StoredFiles, InstanceStartTimesAtEveryExtremeAreJudgedWithoutOverflow) {
  // The limit is 72 hours, or 259200000 ms: 1800000000000 - 259200000 = 1799740800000, and an
  // instance of exactly that age is already dropped. A start of -1 is nothing special in itself:
  // at time 0 it is 1 ms old and kept.
  const struct {
    std::string started_at;
    int64_t now;
    Kept kept;
  } cases[] = {
      {"-9223372036854775808", kNow, Kept::dropped},  // now minus it overflows: older than any limit
      {"-9223372036854775807", kNow, Kept::dropped},
      {"-9223372036854775808", 0, Kept::dropped},
      {"-1", 0, Kept::yes},
      {"0", kNow, Kept::dropped},
      {"9223372036854775807", kNow, Kept::yes},  // in the future: a negative age
      {"9223372036854775807", -9'000'000'000'000'000'000, Kept::yes},
      {"1800000000000", kNow, Kept::yes},
      {"1799740800000", kNow, Kept::dropped},  // exactly 72 hours
      {"18446744073709551615", kNow, Kept::refused},
      {"1e308", kNow, Kept::refused},
      {"1.5", kNow, Kept::refused},
      {R"("1800000000000")", kNow, Kept::refused},
      {"null", kNow, Kept::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started_at + " at " + std::to_string(c.now));
    EXPECT_EQ(load_instances_text(instance_text("7", c.started_at), c.now), c.kept);
  }

  // 0 is a valid u32, so the file is read and only the instance is dropped. 4294967295 is the
  // largest that fits and is kept; one more refuses the whole file, as does 7.0 in spite of its
  // whole value.
  const struct {
    std::string pid;
    Kept kept;
  } pids[] = {
      {"0", Kept::dropped},          {"4294967295", Kept::yes},         {"4294967296", Kept::refused},
      {"-1", Kept::refused},         {"9223372036854775807", Kept::refused}, {"18446744073709551615", Kept::refused},
      {"1e308", Kept::refused},      {"7.0", Kept::refused},            {R"("7")", Kept::refused},
  };
  for (const auto& c : pids) {
    SCOPED_TRACE("pid " + c.pid);
    EXPECT_EQ(load_instances_text(instance_text(c.pid)), c.kept);
  }

  // The last two differ from a valid list by a number for id and a number for account_id. Their
  // start of 1 would get them dropped for age, so `refused` shows that the types are judged first.
  for (const auto& doc : std::vector<std::string>{
           "{}",
           R"([["i1",7,"live","1.0.0","1.0.0_1",null,null,1800000000000]])",
           "[1]",
           "[null]",
           R"([{"id":1,"pid":7,"channel":"live","version":"1.0.0","build_dir":"d","started_at":1}])",
           R"([{"id":"i1","pid":7,"channel":"live","version":"1.0.0","build_dir":"d","account_id":5,"started_at":1}])",
       }) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(load_instances_text(doc), Kept::refused);
  }
}

// --- staging.json

std::string marker_text(const std::string& seq, const std::string& done, const std::string& total,
                        const std::string& updated) {
  return fmt::format(R"({{"channel":"live","version":"1.0.0","seq":{},"manifest_sha256":"{}","bytes_done":{},)"
                     R"("bytes_total":{},"updated_at":{}}})",
                     seq, kSha, done, total, updated);
}

std::optional<StagingInfo> load_marker_text(const std::string& text) {
  TempDir tmp;
  write_text(staging_marker_path(tmp.path()), text);
  auto info = read_staging_marker(tmp.path());
  // The marker was written just above, so none can only mean that it was found unusable, and a
  // copy has to be left in .tamberol.
  if (!info) {
    EXPECT_TRUE(quarantined(tmp / ".tamberol", "staging"));
  }
  return info;
}

// One number varies while the others stay at 0 or 1. The reader does not weigh them against each
// other: a bytes_done of 18446744073709551615 beside a bytes_total of 0 has to come back as it
// stands.
TEST(StoredFiles, StagingMarkerNumbersAreReadExactlyOrTheMarkerIsSetAside) {
  const std::vector<IntField> fields = {
      int_field("seq", Int::u64, [](const std::string& l) { return load_marker_text(marker_text(l, "0", "0", "0")); },
                &StagingInfo::seq),
      int_field("bytes_done", Int::u64,
                [](const std::string& l) { return load_marker_text(marker_text("1", l, "0", "0")); },
                &StagingInfo::bytes_done),
      int_field("bytes_total", Int::u64,
                [](const std::string& l) { return load_marker_text(marker_text("1", "0", l, "0")); },
                &StagingInfo::bytes_total),
      int_field("updated_at", Int::i64,
                [](const std::string& l) { return load_marker_text(marker_text("1", "0", "0", l)); },
                &StagingInfo::updated_at),
  };
  for (const auto& f : fields) expect_read_exactly_or_refused(f);

  ASSERT_TRUE(load_marker_text(marker_text("1", "0", "0", "0")));
  // Besides the array, string and null documents, two are complete apart from one member: channel
  // as a number, and manifest_sha256 as an array.
  expect_refused(
      {
          fmt::format(R"(["live","1.0.0",1,"{}",0,0,0])", kSha),
          R"("live")",
          "null",
          fmt::format(R"({{"channel":1,"version":"1.0.0","seq":1,"manifest_sha256":"{}","bytes_done":0,)"
                      R"("bytes_total":0,"updated_at":0}})",
                      kSha),
          R"({"channel":"live","version":"1.0.0","seq":1,"manifest_sha256":[],"bytes_done":0,"bytes_total":0,)"
          R"("updated_at":0})",
      },
      [](const std::string& doc) { return load_marker_text(doc).has_value(); });
}

// --- cache/config-{channel}.json

std::optional<CachedConfig> load_cache_text(const std::string& text) {
  TempDir tmp;
  write_text(cached_config_path(tmp.path(), "live"), text);
  // The policy names the domain that the body's files_base_url lies under, so the configuration
  // inside is acceptable and a refusal comes from the form of the cache file around it.
  auto loaded = load_cached_config(tmp.path(), trust::UrlPolicy{{"tamberol.test"}, false}, "live");
  if (!loaded) {
    // The stem contains the channel passed above, so the two have to change together.
    EXPECT_TRUE(quarantined(tmp.path(), "config-live"));
    return std::nullopt;
  }
  return loaded->cached;
}

std::string cache_text(const std::string& fetched_at, const std::string& etag = "null") {
  // The body is a JSON document kept as a string inside another one. Passing it through dump()
  // adds the outer quotes and escapes the inner ones; pasted in raw, it would be an object, which
  // is refused below.
  const std::string body = R"({"schema":1,"channel":"live","files_base_url":"https://cdn.tamberol.test"})";
  return fmt::format(R"({{"etag":{},"fetched_at":{},"body":{}}})", etag, fetched_at,
                     nlohmann::json(body).dump());
}

// Only the form of the time is judged on loading: -1 and the smallest int64_t are read back like
// any other value.
TEST(StoredFiles, CachedConfigurationTimesAreReadExactlyOrTheCacheIsSetAside) {
  expect_read_exactly_or_refused(int_field(
      "fetched_at", Int::i64, [](const std::string& l) { return load_cache_text(cache_text(l)); },
      &CachedConfig::fetched_at));

  ASSERT_TRUE(load_cache_text(cache_text("5")));
  // A null etag is accepted, as the default text shows, but a null body is not, and neither is a
  // body given as an object instead of a string holding one.
  expect_refused(
      {
          R"([null,5,"{}"])",
          cache_text("5", "5"),
          cache_text("5", R"(["e"])"),
          R"({"etag":null,"fetched_at":5,"body":{"schema":1}})",
          R"({"etag":null,"fetched_at":5,"body":null})",
          "null",
      },
      [](const std::string& doc) { return load_cache_text(doc).has_value(); });
}

}  // namespace
}  // namespace tamberol::core

namespace tamberol::core {
namespace {

// What an odd machine can hold where one of these files belongs: a FIFO (which a plain open waits on for
// ever), a link to an endless device and a file far larger than any of them (sparse: it takes no room).
// Each counts as no usable file, at once, and nothing of it is set aside or followed.
TEST(StoredFiles, AFifoADeviceOrAHugeFileInTheirPlaceIsRefusedAtOnce) {
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } kinds[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a 6 GiB file", [](const fs::path& p) {
         write_text(p, "{");
         // The file grows by zero bytes after the "{", so its text is not valid JSON. The shift is
         // done in uint64_t because 6 * 2^30 = 6442450944 does not fit in 32 bits.
         fs::resize_file(p, uint64_t{6} << 30);
       }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const fs::path staging = tmp / "staging/1.0.0_1";
    // Neither mkfifo nor create_symlink makes parent folders, so each folder has to exist before
    // something is planted in it.
    fs::create_directories(staging / ".tamberol");
    kind.plant(staging_marker_path(staging));
    EXPECT_EQ(read_staging_marker(staging), std::nullopt);
    // symlink_status looks at the entry itself without following a link, so this shows that the
    // planted entry is still there, not merely that its target exists.
    EXPECT_TRUE(fs::exists(fs::symlink_status(staging_marker_path(staging))));
    EXPECT_FALSE(quarantined(staging / ".tamberol", "staging"));

    // Wrapped in a string_view because comparing the const char* with the literal would compare
    // addresses.
    if (std::string_view(kind.name) == "a 6 GiB file") continue;  // a regular file: read, refused as corrupt
    const auto cache = tmp / "cache";
    fs::create_directories(cache);
    kind.plant(cached_config_path(cache, "live"));
    EXPECT_EQ(load_cached_config(cache, trust::UrlPolicy{{"tamberol.test"}, false}, "live"), std::nullopt);
    const auto dirs = DataDirs::from_root(tmp / "root");
    fs::create_directories(dirs.root);
    kind.plant(dirs.state_file());
    auto state = load_state(dirs);
    // The state is handled more strictly than the marker and the cache, which simply count as
    // absent. Corrupt text would be rebuilt, but here load_state has to fail, and the details have
    // to name the file so that the user can find what is in the way.
    ASSERT_FALSE(state);
    EXPECT_NE(state.error().details.find("state.json"), std::string::npos) << error_text(state.error());
  }
}

}  // namespace
}  // namespace tamberol::core
