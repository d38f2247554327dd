#include "installer/modes/launcher_start.h"

#include <algorithm>
#include <array>
#include <string>

#include "app/config/update_handover.h"
#include "installer/platform/processes.h"

namespace tamberol::setup {
namespace {

namespace fs = std::filesystem;
namespace config = launcher::config;
namespace platform = core::platform;
using std::chrono::milliseconds;

constexpr milliseconds kEndGrace{5000};

std::string seconds_text(milliseconds d) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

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

enum class Heard { word, end_of_channel, nothing };

// Reads the channel until the word is complete, the launcher closes its end or the deadline passes.
OsResult<Heard> listen(const platform::File& channel, std::chrono::steady_clock::time_point deadline) {
  std::string heard;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    auto readable = channel.wait_readable(std::max(left, milliseconds(0)));
    if (!readable) return std::unexpected(readable.error());
    if (!*readable) return Heard::nothing;
    std::array<char, 64> buffer{};
    auto n = channel.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return Heard::end_of_channel;
    heard.append(buffer.data(), *n);
    if (heard.starts_with(config::kReadyWord)) return Heard::word;
    if (!config::kReadyWord.starts_with(heard)) return Heard::end_of_channel;  // not our launcher's word
  }
}

}  // namespace

platform::Environment environment_for_launcher(const platform::Environment& environment) {
  platform::Environment out = environment;
  std::erase_if(out, [](const auto& entry) {
    return entry.first == config::kLauncherPidVariable || entry.first == config::kReadyFdVariable;
  });
  return out;
}

void start_launcher(const SetupContext& context, std::string_view version) {
  (void)start_program(context, version, environment_for_launcher(context.environment), nullptr);
}

bool start_launcher_and_wait_until_up(const SetupContext& context, std::string_view version, milliseconds grace,
                                      bool end_if_silent) {
  auto ends = platform::File::connected_pair();
  if (!ends) {
    context.log.note("could not make the channel the launcher answers on: " + ends.error().text());
    return false;
  }
  auto& [ours, theirs] = *ends;
  platform::Environment environment = environment_for_launcher(context.environment);
  environment.emplace_back(config::kReadyFdVariable, "3");
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto started = start_program(context, version, std::move(environment), &theirs);
  if (!started) return false;
  // Only the launcher holds its end now: when it ends, the channel ends.
  (void)theirs.close();

  auto heard = listen(ours, deadline);
  if (!heard) {
    context.log.note("could not listen to the launcher " + std::string(version) + ": " + heard.error().text());
    return false;
  }
  if (*heard == Heard::word) {
    context.log.note("the launcher " + std::string(version) + " came up (its window is shown)");
    return true;
  }
  if (*heard == Heard::end_of_channel) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    auto exit = started->exit_within(std::max(left, milliseconds(0)));
    if (exit && *exit) {
      context.log.note("the launcher " + std::string(version) + " ended with " + describe_exit(**exit) +
                       " before it came up");
      return false;
    }
  }
  context.log.note("the launcher " + std::string(version) + " did not say that it came up within " + seconds_text(grace));
  if (end_if_silent) {
    auto ended = started->end_session(kEndGrace);
    context.log.note(ended ? "ended it (" + describe_exit(*ended) + ")" : "could not end it: " + ended.error().text());
  }
  return false;
}

}  // namespace tamberol::setup
