// Stands in for the launcher in the installer's tests, which start no window: it notes how it was started
// ($HOME/standin-runs.txt: its program, pid, session, standard streams, descriptors and the installer's
// variables), says that it came up as a launcher does once its window is shown, and then stays up for at
// most two minutes. A line "{version} {way}" in $HOME/standin-ways.txt makes the version in that folder
// fail instead: "silent" stays up without a word, "exit0" and "exit1" end at once with that code; or hand
// over as a second start of the launcher does: "handover", started with the installer's channel, says that
// it handed over to the launcher that runs and ends with 0 (started without one, it is that launcher). Built
// with TAMBEROL_STANDIN_SILENT it is always silent (a launcher that never shows its window). With --once
// it prints its program and ends with 0.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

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

// How this version was asked to behave.
std::string way_of(const fs::path& home, const std::string& version) {
#ifdef TAMBEROL_STANDIN_SILENT
  (void)home;
  (void)version;
  return "silent";
#else
  std::ifstream in(home / "standin-ways.txt");
  for (std::string v, way; in >> v >> way;) {
    if (v == version) return way;
  }
  return "up";
#endif
}

std::string env_or_none(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "none";
}

// The descriptors it holds above the standard streams, as "3,5" (none: "none").
std::string open_descriptors() {
  std::string list;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    // The iterator's own descriptor is the one whose link is this very folder listing.
    if (link_of(entry.path().c_str()).find("/proc/") != std::string::npos) continue;
    list += (list.empty() ? "" : ",") + name;
  }
  return list.empty() ? "none" : list;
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
  const std::string way = way_of(home, fs::path(exe).parent_path().filename().string());
  {
    const std::string fds = open_descriptors();
    std::ofstream out(fs::path(home) / "standin-runs.txt", std::ios::app);
    const ProcessIds ids = process_ids();
    out << "exe=" << exe << " pid=" << ids.pid << " sid=" << ids.session << " stdin=" << link_of("/proc/self/fd/0")
        << " stdout=" << link_of("/proc/self/fd/1") << " stderr=" << link_of("/proc/self/fd/2")
        << " fds=" << fds << " launcher_pid=" << env_or_none("TAMBEROL_LAUNCHER_PID")
        << " ready_fd=" << env_or_none("TAMBEROL_READY_FD") << " way=" << way << "\n";
  }
  if (way == "exit0") return 0;
  if (way == "handover") {
    if (const char* fd = std::getenv("TAMBEROL_READY_FD")) {
      (void)!::write(std::atoi(fd), "handed-over\n", 12);
      return 0;
    }
  }
  if (way == "exit1") return 1;
  if (way == "up") {
    if (const char* fd = std::getenv("TAMBEROL_READY_FD")) {
      const int channel = std::atoi(fd);
      (void)!::write(channel, "ready\n", 6);
      ::close(channel);
    }
  }
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
