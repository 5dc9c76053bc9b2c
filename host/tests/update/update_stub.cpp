// A stand-in for the installed executable in the Windows update tests: says which build it is, then,
// with "wait", runs until its standard input closes, so a test can replace it while it runs.

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  std::printf("%s\n", VOCARO_STUB_BUILD);
  std::fflush(stdout);
  if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
    while (std::getchar() != EOF) {
    }
  }
  return 0;
}
