// The trees a test reads from: ctest sets LORVAN_BUILD_DIR and
// LORVAN_SOURCE_DIR for every test (cmake/LorvanTest.cmake).
//
//   std::ifstream in(SourceDir() + "/README.md");
//   ChildProcess client({ClientProgram(), ...});
#ifndef LORVAN_BASE_TESTING_BUILD_PATHS_H_
#define LORVAN_BASE_TESTING_BUILD_PATHS_H_

#include <cstdlib>
#include <string>

namespace lorvan {

// The build tree, or `unset` when the variable is not set (a test run by
// hand).
inline std::string BuildDir(const std::string& unset = "") {
  const char* dir = std::getenv("LORVAN_BUILD_DIR");
  return dir ? dir : unset;
}

// The source tree, or `unset` when the variable is not set.
inline std::string SourceDir(const std::string& unset = "") {
  const char* dir = std::getenv("LORVAN_SOURCE_DIR");
  return dir ? dir : unset;
}

// The built client's program in its bundle; without LORVAN_BUILD_DIR, the
// bundle in the working folder.
inline std::string ClientProgram() {
  return BuildDir(".") + "/Lorvan.app/Contents/MacOS/Lorvan";
}

}  // namespace lorvan

#endif  // LORVAN_BASE_TESTING_BUILD_PATHS_H_
