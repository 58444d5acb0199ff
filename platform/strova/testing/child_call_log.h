// Runs calls of a stand-in in a fresh child process whose environment
// variable `file_variable` names a temporary file, and answers the lines
// the stand-in appended to that file.
#ifndef LORVAN_PLATFORM_STROVA_TESTING_CHILD_CALL_LOG_H_
#define LORVAN_PLATFORM_STROVA_TESTING_CHILD_CALL_LOG_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace strova_testing {

inline std::vector<std::string> CallLogOfChild(
    const char* file_variable,
    const std::function<void()>& calls) {
  char path[] = "/tmp/stand_in_call_log_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0)
    return {};
  close(fd);
  pid_t child = fork();
  EXPECT_GE(child, 0);
  if (child == 0) {
    setenv(file_variable, path, 1);
    calls();
    _exit(0);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  unlink(path);
  return lines;
}

}  // namespace strova_testing

#endif  // LORVAN_PLATFORM_STROVA_TESTING_CHILD_CALL_LOG_H_
