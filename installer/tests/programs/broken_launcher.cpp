// A launcher build that cannot start: it ends at once with an error, as a launcher does whose start fails
// (the self-update's rollback is tested with it).
#include <cstdio>

int main() {
  std::fputs("tamberol: this build cannot start\n", stderr);
  return 1;
}
