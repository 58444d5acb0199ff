// A stand-in client for the updater's tests: records its arguments into
// $ZOR_STUB_RECORD (one per line, written whole by a rename; nothing when it
// is empty) and, with $ZOR_STUB_WAIT set, waits for a signal.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (std::getenv("ZOR_STUB_IGNORE_TERM"))
    signal(SIGTERM, SIG_IGN);
  if (const char* record = std::getenv("ZOR_STUB_RECORD"); record && *record) {
    std::string tmp = std::string(record) + ".part";
    if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
      for (int i = 0; i < argc; ++i)
        std::fprintf(f, "%s\n", argv[i]);
      std::fclose(f);
      std::rename(tmp.c_str(), record);
    }
  }
  if (std::getenv("ZOR_STUB_WAIT")) {
    for (;;)
      pause();
  }
  return 0;
}
