// Takes the install lock of a data folder in a process of its own, for the lock tests.
//   install_lock_holder try ROOT          exit 0 when the lock was granted, 3 when busy, 1 otherwise
//   install_lock_holder hold ROOT READY   takes the lock, creates READY, holds the lock until stdin ends,
//                                         then ends the process without releasing anything itself
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "core/engine/install_lock.h"

int main(int argc, char** argv) {
  using namespace tamberol::core;
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  auto lock = acquire_install_lock(argv[2]);
  if (!lock) {
    std::cout << error_text(lock.error()) << std::endl;
    return lock.error().code == "busy" ? 3 : 1;
  }
  if (mode == "hold" && argc >= 4) {
    std::ofstream(argv[3]) << "held";
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    std::_Exit(0);  // no destructors: the system must free the lock
  }
  return 0;
}
