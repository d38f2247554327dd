#include "installer/cli/options.h"

#include <charconv>

namespace tamberol::setup {

Result<Options> parse_options(std::span<const std::string_view> args) {
  Options options;
  bool passive = false;
  bool uninstall = false;
  for (std::string_view arg : args) {
    if (arg == "--passive") {
      passive = true;
    } else if (arg == "--uninstall") {
      uninstall = true;
    } else if (arg == "--remove-data") {
      options.remove_data = true;
    } else if (arg == "--allow-downgrade") {
      options.allow_downgrade = true;
    } else if (arg == "--help" || arg == "-h") {
      options.mode = Mode::help;
      return options;
    } else {
      return fail("Unknown argument " + std::string(arg));
    }
  }
  if (passive && args.size() > 1) return fail("--passive takes no other argument");
  if (options.remove_data && !uninstall) return fail("--remove-data goes with --uninstall");
  if (options.allow_downgrade && uninstall) return fail("--allow-downgrade goes with an install");
  if (passive) options.mode = Mode::passive;
  if (uninstall) options.mode = Mode::uninstall;
  return options;
}

uint32_t launcher_to_wait_for(const std::optional<std::string>& named, uint32_t parent) {
  if (!named) return parent;
  uint32_t pid = 0;
  const char* end = named->data() + named->size();
  const auto [at, ec] = std::from_chars(named->data(), end, pid);
  if (ec != std::errc() || at != end || pid == 0) return parent;
  return pid;
}

std::string usage_text(std::string_view program_name) {
  const std::string name(program_name);
  return "Usage:\n"
         "  " + name + "                              install the Tamberol launcher for you\n"
         "  " + name + " --allow-downgrade            install it over a newer version\n"
         "  " + name + " --uninstall                  remove it (your games, accounts and logs stay)\n"
         "  " + name + " --uninstall --remove-data    remove it and the launcher's data, sign-ins and window state\n";
}

}  // namespace tamberol::setup
