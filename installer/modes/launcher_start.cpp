/*
 * Starts a launcher from its version folder and, when asked, learns over a connected pair of
 * descriptors whether it came up. start_launcher_and_listen makes the pair, starts the program
 * with one end, closes its own copy of that end and lets listen() read the other until a word, an
 * end or the deadline. The raw result is then turned into a LauncherAnswer and a log line. One
 * deadline covers the start, the listening and the wait for an exit.
 */
#include "installer/modes/launcher_start.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "app/config/update_handover.h"
#include "installer/platform/processes.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace config = launcher::config;
namespace platform = core::platform;
using std::chrono::milliseconds;

// Used for each of two steps: a launcher that handed over gets this long to end by itself, and
// end_session is then given the same time again.
constexpr milliseconds kEndGrace{5000};

// Goes by the version folder and not through `current`, so a rollback can start the earlier
// version even when the link could not be switched back. Both outcomes are logged here, which lets
// start_launcher drop the result.
OsResult<StartedProgram> start_program(const SetupContext& context, std::string_view version,
                                       platform::Environment environment, const platform::File* channel) {
  const fs::path program = context.layout.version_dir(version) / kProgramName;
  auto started = StartedProgram::start(program, {}, context.layout.home, environment, channel);
  if (started) {
    context.log.note("started " + program.string() + " (pid " + std::to_string(started->pid()) + ")");
  } else {
    context.log.note("could not start " + program.string() + ": " + started.error().text());
  }
  return started;
}

// What the channel showed, before it is judged: other_bytes and nothing both end as
// LauncherAnswer::failed, and end_of_channel needs a look at the process first.
enum class Heard { ready, handed_over, other_bytes, end_of_channel, nothing };

struct Listened {
  Heard heard;
  std::string bytes;
};

// Reads the channel until a word is complete, the bytes can begin no word, the launcher closes its end or
// the deadline passes.
OsResult<Listened> listen(const platform::File& channel, std::chrono::steady_clock::time_point deadline) {
  // Collects over several reads, since a word may arrive in pieces.
  std::string heard;
  for (;;) {
    // Worked out anew in each round, so that bytes trickling in do not extend the wait.
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    auto readable = channel.wait_readable(std::max(left, milliseconds(0)));
    if (!readable) return std::unexpected(readable.error());
    // Also the result when a word was begun but not finished in time; the bytes then hold its
    // beginning.
    if (!*readable) return Listened{Heard::nothing, heard};
    std::array<char, 64> buffer{};
    auto n = channel.read(buffer);
    if (!n) return std::unexpected(n.error());
    // Zero bytes mean that the other end is closed. A launcher that closes after part of a word
    // has said something, so that counts as other bytes and not as a silent end.
    if (*n == 0) return Listened{heard.empty() ? Heard::end_of_channel : Heard::other_bytes, heard};
    heard.append(buffer.data(), *n);
    // Whatever follows a complete word in the same read is ignored.
    if (heard.starts_with(config::kReadyWord)) return Listened{Heard::ready, heard};
    if (heard.starts_with(config::kHandedOverWord)) return Listened{Heard::handed_over, heard};
    // The test the other way round: as long as the bytes are the beginning of a word, the loop
    // reads on.
    if (!config::kReadyWord.starts_with(heard) && !config::kHandedOverWord.starts_with(heard)) {
      return Listened{Heard::other_bytes, heard};
    }
  }
}

// Bytes from another program, fit for one line of the log.
std::string printable(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    // Escaped as well, so that a backslash or quote from the launcher cannot be mistaken for one
    // added here.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      // The byte 0x1b, for example, is written as \x1b, so control characters do not reach whoever
      // views the log.
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return "\"" + out + "\"";
}

// After it handed over it ends on its own; one that lingers is ended, so that nothing runs from its folder.
void await_end_after_hand_over(const SetupContext& context, StartedProgram& started, std::string_view version) {
  auto exit = started.exit_within(kEndGrace);
  // The result wraps an optional: a failed wait and a launcher still running both fall through to
  // end_session.
  if (exit && *exit) {
    context.log.note("the launcher " + std::string(version) + " handed over to the launcher that was running and ended (" +
                     describe_exit(**exit) + ")");
    return;
  }
  auto ended = started.end_session(kEndGrace);
  context.log.note("the launcher " + std::string(version) + " handed over to the launcher that was running but did not end: " +
                   (ended ? "ended it (" + describe_exit(*ended) + ")" : "could not end it: " + ended.error().text()));
}

}  // namespace

std::string seconds_text(milliseconds d) {
  // Fractions are cut off, not rounded: 1500 ms gives "1 s", and four hours give "14400 s".
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

platform::Environment environment_for_launcher(const platform::Environment& environment) {
  // Filters a copy; the context's own environment keeps the variables.
  platform::Environment out = environment;
  std::erase_if(out, [](const auto& entry) { return config::is_handover_variable(entry.first); });
  return out;
}

void start_launcher(const SetupContext& context, std::string_view version) {
  (void)start_program(context, version, environment_for_launcher(context.environment), nullptr);
}

LauncherAnswer start_launcher_and_listen(const SetupContext& context, std::string_view version, milliseconds grace,
                                         bool end_if_failed) {
  const std::string name = "the launcher " + std::string(version);
  auto ends = platform::File::connected_pair();
  if (!ends) {
    context.log.note("could not make the channel the launcher answers on: " + ends.error().text());
    return LauncherAnswer::failed;
  }
  auto& [ours, theirs] = *ends;
  platform::Environment environment = environment_for_launcher(context.environment);
  environment.emplace_back(config::kReadyFdVariable, "3");
  // Taken before the start, so the time the start needs counts against the grace.
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto started = start_program(context, version, std::move(environment), &theirs);
  if (!started) return LauncherAnswer::failed;
  // Only the launcher holds its end now: when it ends, the channel ends.
  (void)theirs.close();

  auto listened = listen(ours, deadline);
  if (!listened) {
    context.log.note("could not listen to " + name + ": " + listened.error().text());
    return LauncherAnswer::failed;
  }
  switch (listened->heard) {
    case Heard::ready:
      context.log.note(name + " came up (its window is shown)");
      return LauncherAnswer::came_up;
    case Heard::handed_over:
      await_end_after_hand_over(context, *started, version);
      return LauncherAnswer::handed_over;
    case Heard::end_of_channel: {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      // A closed channel does not prove an end, as a program can close a descriptor and run on.
      // The exit gets what is left of the grace: with 30 s and a channel closed after 10 s, up to
      // 20 s.
      auto exit = started->exit_within(std::max(left, milliseconds(0)));
      if (exit && *exit) {
        context.log.note(name + " ended with " + describe_exit(**exit) + " before it came up");
        return LauncherAnswer::ended;
      }
      // It closed its end and runs on: silent for the whole grace.
      context.log.note(name + " did not say that it came up within " + seconds_text(grace));
      break;
    }
    case Heard::other_bytes:
      context.log.note(name + " said " + printable(listened->bytes) + " on its channel, which is no word of a launcher");
      break;
    case Heard::nothing:
      context.log.note(name + " did not say that it came up within " + seconds_text(grace));
      break;
  }
  // Reached after silence, other bytes or a closed channel without a seen exit. A passive update
  // passes true for the new version, so that it does not keep running from a folder about to be
  // removed, and false for the restored one, which may just be slow and is left to the player.
  if (end_if_failed) {
    auto ended = started->end_session(kEndGrace);
    context.log.note(ended ? "ended it (" + describe_exit(*ended) + ")" : "could not end it: " + ended.error().text());
  }
  return LauncherAnswer::failed;
}

}  // namespace tamberol::setup
