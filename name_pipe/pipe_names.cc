#include "name_pipe/pipe_names.h"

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

std::string GenerateRandomServerName(unsigned long pid,
                                     std::minstd_rand& generator) {
  char name[512];
  snprintf(name, sizeof(name), "%lu_%lld", pid,
           static_cast<long long>(generator()));
  return name;
}

std::string GenerateRandomServerName() {
  static std::minstd_rand generator;
  return GenerateRandomServerName(static_cast<unsigned long>(getpid()),
                                  generator);
}

std::string GetPipeNameFromServerName(const std::string& name) {
  return Folder() + "/np." + name;
}

bool IsConnectableServerName(const std::string& name) {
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
