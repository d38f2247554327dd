/*
 * Checks a parsed payload: first channel, version, sequence number and file count, then the path
 * and chunks of each file, and last the launch settings. The helpers answer with a short reason,
 * or with nothing when their rule holds, and validate_payload adds the offending path or section
 * and wraps it through invalid(). One LowerCaser serves the run. The lower-cased paths are
 * collected in a set during the file loop, and a second pass over them looks for names used both
 * as file and as directory.
 */
#include "core/manifest/rules.h"

#include <array>
#include <unordered_set>

#include <fmt/format.h>

#include "core/manifest/lowercase.h"
#include "core/semver/semver.h"
#include "core/text/utf8.h"

namespace tamberol::core::manifest {
namespace {

using Reason = std::optional<std::string_view>;

// retryable is cleared because the same manifest would break the same rule again.
Error invalid(std::string details) {
  Error e = integrity_error("manifest_invalid", std::move(details));
  e.retryable = false;
  return e;
}

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One to 32 characters, of which the first may not be a hyphen: "beta-2" passes, "-beta" and
// "Beta" do not.
bool valid_channel(std::string_view c) {
  if (c.empty() || c.size() > 32 || !is_lower_or_digit(c[0])) return false;
  for (char ch : c) {
    if (!is_lower_or_digit(ch) && ch != '-') return false;
  }
  return true;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool has_non_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// The device names that Windows resolves in any folder and with any extension, in lower case; the last
// three of each numbered family end in the superscript digits one, two and three.
constexpr std::array<std::string_view, 30> kReservedNames = {
    "con",  "prn",  "aux",  "nul",  "com0", "com1", "com2", "com3", "com4", "com5",
    "com6", "com7", "com8", "com9", "com\u00b9", "com\u00b2", "com\u00b3", "lpt0", "lpt1", "lpt2",
    "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9", "lpt\u00b9", "lpt\u00b2", "lpt\u00b3"};

Result<bool> is_reserved_name(std::string_view stem, const LowerCaser& lower_case) {
  for (std::string_view name : kReservedNames) {
    if (ascii_iequals(stem, name)) return true;
  }
  // The ASCII comparison has settled pure ASCII stems, so the ICU mapping runs just for stems with
  // other characters.
  if (!has_non_ascii(stem)) return false;
  const std::string lower = TRY(lower_case(stem));
  for (std::string_view name : kReservedNames) {
    if (lower == name) return true;
  }
  return false;
}

// Refuses both control ranges, 0x00 to 0x1f and 0x7f to 0x9f, and the punctuation that Windows
// does not allow in file names. The slash is absent because the path is split at it beforehand.
bool is_forbidden(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f)) return true;
  switch (cp) {
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

// Characters (Unicode scalar values) of well-formed UTF-8: the bytes that start a sequence.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) {
    // Continuation bytes have the form 10xxxxxx and are skipped: "é" is the two bytes c3 a9 and
    // counts once.
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80) ++n;
  }
  return n;
}

// The outer Result carries a failure of the lower-case mapping, the inner Reason a broken rule,
// and an empty Reason means the path is fine. The loop takes one component per round and ends at
// the one with no slash after it.
Result<Reason> path_fault(std::string_view path, const LowerCaser& lower_case) {
  if (path.empty() || path.size() > kMaxPathBytes) return Reason("length must be 1..=180 bytes");
  if (path[0] == '/') return Reason("must be relative");
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t slash = path.find('/', start);
    const std::string_view comp =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Catches "a//b" and also a trailing slash, since "a/" leaves an empty last component.
    if (comp.empty()) return Reason("empty component");
    if (comp == "." || comp == "..") return Reason("dot component");
    for (char32_t cp : text::decode_utf8(comp)) {
      if (is_forbidden(cp)) return Reason("forbidden character");
    }
    if (comp.back() == '.' || comp.back() == ' ') return Reason("component ends with a dot or space");
    // Windows looks at the part before the first dot and ignores spaces at its end, so "aux
    // .tar.gz" is cut to "aux" and refused.
    std::string_view stem = comp.substr(0, comp.find('.'));
    while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
    if (TRY(is_reserved_name(stem, lower_case))) return Reason("reserved Windows name");
    // Compared without regard to ASCII case and just for the first component: ".Tamberol/x" is
    // refused, "data/.tamberol" is not.
    if (first && ascii_iequals(comp, kMetadataDir)) return Reason("reserved launcher directory");
    if (slash == std::string_view::npos) return Reason();
    start = slash + 1;
  }
}

Reason chunk_fault(const FileEntry& file) {
  if (file.chunks.empty()) {
    if (file.size != 0) return "non-empty file without chunks";
    if (file.sha256 != sha256_of(std::string_view())) return "empty file with wrong hash";
    return std::nullopt;
  }
  // total is the offset at which the next chunk must start: sizes 10 and 5 need offsets 0 and 10
  // and a file size of 15. A gap, an overlap or a wrong order therefore fails the first test.
  uint64_t total = 0;
  for (const ChunkRef& c : file.chunks) {
    if (c.offset != total) return "chunks are not contiguous";
    if (c.size < 1 || c.size > kMaxChunkSize) return "chunk size out of range";
    // The size was bounded just above, so adding the overhead cannot wrap.
    if (c.csize < 1 || c.csize > c.size + kMaxCompressionOverhead) return "chunk csize out of range";
    // Tested by subtraction before the addition, because an unsigned sum would wrap silently.
    if (total > UINT64_MAX - c.size) return "size overflow";
    total += c.size;
  }
  if (total != file.size) return "chunk sizes do not sum to the file size";
  return std::nullopt;
}

bool valid_env_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxEnvKeyBytes) return false;
  const auto upper_or_underscore = [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!upper_or_underscore(key[0])) return false;
  for (char c : key) {
    if (!upper_or_underscore(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool bad_launch_value(std::string_view v) {
  // Arguments and environment entries reach a process as NUL-terminated strings, so an embedded
  // NUL would cut the value short. The length limit counts characters, not bytes.
  return v.find('\0') != std::string_view::npos || char_count(v) > kMaxLaunchValueChars;
}

}  // namespace

std::optional<std::string> validate_launch(const Payload& payload) {
  const Launch& launch = payload.launch;
  bool found = false;
  for (const FileEntry& f : payload.files) {
    // An exact byte comparison: "Game.exe" does not match a file listed as "game.exe".
    if (f.path == launch.exec) {
      found = true;
      break;
    }
  }
  if (!found) return "exec is not one of the files";
  if (launch.args.size() > kMaxLaunchEntries || launch.env.size() > kMaxLaunchEntries) {
    return "too many arguments or env entries";
  }
  for (const std::string& arg : launch.args) {
    if (bad_launch_value(arg)) return "argument is too long or contains NUL";
  }
  for (const auto& [key, value] : launch.env) {
    if (!valid_env_key(key)) return "invalid env key";
    // Tested after the key's form, which admits upper-case letters alone, so a case-sensitive
    // prefix test is enough.
    if (key.starts_with(kReservedEnvPrefix)) return "env key uses the reserved TAMBEROL_ prefix";
    if (bad_launch_value(value)) return "env value is too long or contains NUL";
  }
  return std::nullopt;
}

Status validate_payload(const Payload& payload) {
  if (!valid_channel(payload.channel)) return fail(invalid(fmt::format("channel {}", payload.channel)));
  if (!parse_semver(payload.version)) return fail(invalid(fmt::format("version {}", payload.version)));
  if (payload.seq < 1 || payload.seq > kMaxSeq) return fail(invalid(fmt::format("seq {}", payload.seq)));
  if (payload.files.size() > kMaxFiles) return fail(invalid(fmt::format("{} files", payload.files.size())));

  const LowerCaser lower_case;
  std::unordered_set<std::string> lowered;
  lowered.reserve(payload.files.size());
  std::vector<const std::string*> lowered_paths;
  lowered_paths.reserve(payload.files.size());
  for (const FileEntry& file : payload.files) {
    if (const Reason reason = TRY(path_fault(file.path, lower_case))) {
      return fail(invalid(fmt::format("path {}: {}", file.path, *reason)));
    }
    // Keyed by the lower-case form, so "Data/a.txt" and "data/A.txt" count as duplicates, as they
    // would on a file system that ignores case.
    auto [it, inserted] = lowered.insert(TRY(lower_case(file.path)));
    if (!inserted) return fail(invalid(fmt::format("duplicate path {}", file.path)));
    // Elements of an unordered_set keep their address when it rehashes, so these pointers hold as
    // long as nothing is erased.
    lowered_paths.push_back(&*it);
    if (const Reason reason = chunk_fault(file)) return fail(invalid(fmt::format("{}: {}", file.path, *reason)));
  }

  std::string prefix;
  // Runs after the file loop because the clashing file may be listed later: "a/b" can come before
  // "a". For "a/b/c" the prefixes "a" and "a/b" are looked up, but not the full path, which is in
  // the set itself.
  for (const std::string* path : lowered_paths) {
    for (size_t slash = path->find('/'); slash != std::string::npos; slash = path->find('/', slash + 1)) {
      prefix.assign(*path, 0, slash);
      if (lowered.contains(prefix)) return fail(invalid(fmt::format("{} is both a file and a directory", prefix)));
    }
  }

  if (auto reason = validate_launch(payload)) return fail(invalid(fmt::format("launch: {}", *reason)));
  return {};
}

}  // namespace tamberol::core::manifest
