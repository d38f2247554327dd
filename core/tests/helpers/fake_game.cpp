// A stand-in game for the launch tests. It reports what it was started with and exits with the code
// given as its first argument. Arguments: CODE [WAIT_FOR_FILE] [ARGS...]
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  const int code = argc > 1 ? std::atoi(argv[1]) : 0;
  std::printf("args:");
  for (int i = 1; i < argc; ++i) std::printf(" [%s]", argv[i]);
  std::printf("\n");
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "TAMBEROL_", 9) == 0 || std::strncmp(*e, "GAME_", 5) == 0) std::printf("env: %s\n", *e);
  }
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) std::printf("cwd: %s\n", cwd);
  // Every descriptor this process holds, except the one reading the folder.
  DIR* d = opendir("/proc/self/fd");
  std::string fds;
  if (d) {
    const int own = dirfd(d);
    while (dirent* ent = readdir(d)) {
      if (ent->d_name[0] == '.') continue;
      if (std::atoi(ent->d_name) == own) continue;
      fds += std::string(" ") + ent->d_name;
    }
    closedir(d);
  }
  std::printf("fds:%s\n", fds.c_str());
  std::fprintf(stderr, "stderr line\n");
  std::fflush(stdout);
  if (argc > 2 && argv[2][0] != '\0') {
    while (access(argv[2], F_OK) != 0) usleep(2000);
  }
  return code;
}
