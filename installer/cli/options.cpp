/*
 * Turns the installer's command line into Options and works out which process a passive run waits
 * for. parse_options first collects the flags in whatever order they come and only then checks
 * which of them go together, so the checks see the complete set. launcher_to_wait_for reads a pid
 * from text and falls back to the parent process when the text names none.
 */
#include "installer/cli/options.h"

#include <charconv>

#include "app/config/update_handover.h"

namespace tamberol::setup {

namespace config = launcher::config;

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  bool passive = false;
  bool uninstall = false;
  bool version = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == config::kPassiveFlag) {
      passive = true;
    } else if (arg == config::kExpectedVersionFlag) {
      // The next argument is taken as the version whatever it looks like, and the increment below
      // keeps the loop from reading it as a flag.
      if (i + 1 == args.size() || args[i + 1].empty()) return fail(std::string(arg) + " takes a version");
      options.expected_version = std::string(args[++i]);
    } else if (arg == "--uninstall") {
      uninstall = true;
    } else if (arg == "--remove-data") {
      options.remove_data = true;
    } else if (arg == "--allow-downgrade") {
      options.allow_downgrade = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg == "--help" || arg == "-h") {
      // Help wins at once: later arguments are not looked at and the combination checks are
      // skipped. An unknown argument before it has already failed.
      options.mode = Mode::help;
      return options;
    } else {
      return fail("Unknown argument " + std::string(arg));
    }
  }
  // "--passive" counts as one argument, the version flag and its value as two more. Comparing
  // counts also turns away repeats, such as "--passive --passive".
  const size_t passive_args = options.expected_version ? 3 : 1;
  if (passive && args.size() > passive_args) return fail("--passive takes no other argument than " + std::string(config::kExpectedVersionFlag));
  if (options.expected_version && !passive) return fail(std::string(config::kExpectedVersionFlag) + " goes with --passive");
  if (version && args.size() > 1) return fail("--version takes no other argument");
  if (options.remove_data && !uninstall) return fail("--remove-data goes with --uninstall");
  if (options.allow_downgrade && uninstall) return fail("--allow-downgrade goes with an install");
  // The checks above leave at most one of these three set, so their order does not matter; with
  // none set the mode stays install.
  if (passive) options.mode = Mode::passive;
  if (uninstall) options.mode = Mode::uninstall;
  if (version) options.mode = Mode::version;
  return options;
}

Result<uint32_t> launcher_to_wait_for(const std::optional<std::string>& named, uint32_t parent, uint32_t max_pid) {
  if (!named || named->empty()) return parent;
  const char* end = named->data() + named->size();
  uint64_t pid = 0;
  // For an unsigned type from_chars accepts digits only, so "-5", "+5" and " 5" all fail to parse
  // and lead to the parent.
  const auto [at, ec] = std::from_chars(named->data(), end, pid);
  // The range is checked before the fallback, so that a number too large even for 64 bits is
  // reported and not taken for plain garbage. With max_pid 4194304, "4194305" fails, while "12x"
  // and "0" give the parent.
  if (ec == std::errc::result_out_of_range || (ec == std::errc() && at == end && pid > max_pid)) {
    return fail(std::string(config::kLauncherPidVariable) + "=" + *named + " is above the largest process id, " +
                std::to_string(max_pid));
  }
  if (ec != std::errc() || at != end || pid == 0) return parent;
  // The cast loses nothing: pid is at most max_pid here, which is itself 32 bits wide.
  return static_cast<uint32_t>(pid);
}

std::string usage_text(std::string_view program_name) {
  const std::string name(program_name);
  return "Usage:\n"
         "  " + name + "                              install the Tamberol launcher for you\n"
         "  " + name + " --allow-downgrade            install it over a newer version\n"
         "  " + name + " --uninstall                  remove it (your games, accounts and logs stay)\n"
         "  " + name + " --uninstall --remove-data    remove it and the launcher's data, sign-ins and window state\n"
         "  " + name + " --version                    print the launcher version this installer carries\n";
}

}  // namespace tamberol::setup
