/*
 * Makes server names, turns them into socket paths and checks names before a connect. The folder
 * and the connect wait sit in function-local statics that the test setters overwrite through
 * references, without a lock.
 */
#include "name_pipe/pipe_names.h"

#include <sys/random.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include "base/name_check.h"

namespace {

std::string& Folder() {
  static std::string folder = "/tmp";
  return folder;
}

std::chrono::milliseconds& ConnectWait() {
  static std::chrono::milliseconds wait = std::chrono::seconds(15);
  return wait;
}

}  // namespace

// Advances the caller's generator, so equal seeds give equal sequences of names.
std::string GenerateRandomServerName(unsigned long pid,
                                     std::minstd_rand& generator) {
  char name[512];
  snprintf(name, sizeof(name), "%lu_%lld", pid,
           static_cast<long long>(generator()));
  return name;
}

// The number part in the generator's range (1 to 2^31 - 2), drawn from the
// kernel: a default-seeded generator gives every process the same names.
std::string GenerateRandomServerName() {
  uint32_t random = 0;
  do {
    // Repeats until all four bytes are filled, as a failed or short call leaves no usable value.
    while (getrandom(&random, sizeof random, 0) !=
           static_cast<ssize_t>(sizeof random)) {
    }
    // Keeps 31 bits. Redrawing the two values outside the range, rather than folding them in,
    // leaves the others equally likely.
    random &= 0x7fffffffu;
  } while (random == 0 || random == 0x7fffffffu);
  char name[64];
  snprintf(name, sizeof(name), "%lu_%lu", static_cast<unsigned long>(getpid()),
           static_cast<unsigned long>(random));
  return name;
}

std::string GetPipeNameFromServerName(const std::string& name) {
  return Folder() + "/np." + name;
}

bool IsConnectableServerName(const std::string& name) {
  // Strictly less, because the terminating null needs one byte of sun_path.
  return lorvan::IsSafeName(name) &&
         GetPipeNameFromServerName(name).size() < sizeof(sockaddr_un::sun_path);
}

std::chrono::milliseconds ConnectWaitLimit() {
  return ConnectWait();
}

void SetPipeFolderForTesting(const std::string& folder) {
  Folder() = folder;
}

void SetConnectWaitLimitForTesting(std::chrono::milliseconds limit) {
  ConnectWait() = limit;
}
