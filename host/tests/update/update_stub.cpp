// A stand-in for the installed executable in the Windows update tests: says which build it is, then,
// with "wait", runs until its standard input closes, so a test can hold it running. Started with
// VOCARO_STUB_STARTED set (as an installer that restarts the app leaves it), it also notes its start there.

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  std::printf("%s\n", VOCARO_STUB_BUILD);
  std::fflush(stdout);
  if (const char* note = std::getenv("VOCARO_STUB_STARTED")) {
    if (std::FILE* f = std::fopen(note, "ab")) {
      std::fprintf(f, "%s started\n", VOCARO_STUB_BUILD);
      std::fclose(f);
    }
  }
  if (argc > 1 && std::strcmp(argv[1], "wait") == 0) {
    while (std::getchar() != EOF) {
    }
  }
  return 0;
}
