// Holds the lock of one of the data folder's shared files (state.json, accounts.json, instances.json) in a
// process of its own, as another launcher in the middle of a change would.
//   shared_file_lock_holder FILE READY   takes FILE's lock, creates READY, holds the lock until stdin ends,
//                                        then ends the process without releasing anything itself
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "core/fsutil/shared_file.h"

int main(int argc, char** argv) {
  using namespace tamberol::core;
  if (argc < 3) return 2;
  auto lock = lock_shared_file(argv[1], std::chrono::minutes(1));
  if (!lock) {
    std::cout << error_text(lock.error()) << std::endl;
    return 1;
  }
  std::ofstream(argv[2]) << "held";
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::_Exit(0);  // no destructors: the system must free the lock
}
