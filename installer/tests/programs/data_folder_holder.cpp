// Takes the data folder's in-use lock the way the launcher does at its start, and keeps it as a running
// launcher does: a launcher that is not the installed one (a development build, a copy) in the installer's
// tests, which start no window.
//   data_folder_holder ROOT NOTES   appends "waiting" to NOTES when the lock is not free at once, then "held"
//                                   once it is ("held without the lock" when the mark is unusable, or
//                                   "failed: {error}"), and stays up for at most two minutes
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/fsutil/data_folder_lock.h"

namespace {

void note(const char* file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  using namespace tamberol::core;
  if (argc < 3) return 2;
  auto held = hold_data_folder(argv[1], std::chrono::milliseconds(0));
  if (!held && held.error().code == "data_folder_busy") {
    note(argv[2], "waiting");
    held = hold_data_folder(argv[1]);
  }
  if (!held) {
    note(argv[2], "failed: " + error_text(held.error()));
    return 1;
  }
  note(argv[2], held->unlocked_because() ? "held without the lock" : "held");
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
