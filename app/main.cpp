#include <cstdio>

int main() {
  std::printf("Tamberol %s: the core library is built; the launcher window is not part of this build yet.\n",
              TAMBEROL_VERSION);
  return 0;
}
