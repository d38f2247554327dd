// Stands in for the launcher in the installer's tests, which start no window: it notes how it was started
// ($HOME/standin-runs.txt: its program, pid, session and standard streams) and then stays up, as a
// launcher does, for at most two minutes. With --once it prints its program and ends with 0.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string link_of(const char* path) {
  std::error_code ec;
  auto target = fs::read_symlink(path, ec);
  return ec ? std::string("?") : target.string();
}

struct ProcessIds {
  std::string pid;
  std::string session;
};

// From /proc/self/stat: the pid first, the session the fourth field after the command name's parenthesis.
ProcessIds process_ids() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ProcessIds ids;
  ids.pid = stat.substr(0, stat.find(' '));
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, ppid, pgrp;
  fields >> state >> ppid >> pgrp >> ids.session;
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string exe = link_of("/proc/self/exe");
  if (argc > 1 && std::string(argv[1]) == "--once") {
    std::cout << exe << "\n";
    return 0;
  }
  const char* home = std::getenv("HOME");
  if (!home) return 1;
  {
    std::ofstream out(fs::path(home) / "standin-runs.txt", std::ios::app);
    const ProcessIds ids = process_ids();
    out << "exe=" << exe << " pid=" << ids.pid << " sid=" << ids.session << " stdin=" << link_of("/proc/self/fd/0")
        << " stdout=" << link_of("/proc/self/fd/1") << " stderr=" << link_of("/proc/self/fd/2") << "\n";
  }
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
