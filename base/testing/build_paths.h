// The trees a test reads from: ctest sets LORVAN_BUILD_DIR and
// LORVAN_SOURCE_DIR for every test (cmake/LorvanTest.cmake).
//
//   std::ifstream in(SourceDir() + "/README.md");
//   ChildProcess client({ClientProgram(), ...});
#ifndef LORVAN_BASE_TESTING_BUILD_PATHS_H_
#define LORVAN_BASE_TESTING_BUILD_PATHS_H_

#include <cstdlib>
#include <string>
#include <vector>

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

// The environment of a client a test starts on `display` (empty: none):
// no service is asked for anything, its folders are under `home`, and
// `origin` (when given) may reach the engine.
inline std::vector<std::string> ClientEnv(const std::string& display,
                                          const std::string& home,
                                          const std::string& origin = "") {
  std::vector<std::string> env = {"DISPLAY=" + display,
                                  "WAYLAND_DISPLAY=",
                                  "LORVAN_CLICK_REPORT_HOST=",
                                  "LORVAN_UPDATE_HOST=",
                                  "LORVAN_DOMAIN_CONF_HOSTS=",
                                  "XDG_CACHE_HOME=" + home + "/cache",
                                  "XDG_DATA_HOME=" + home + "/data",
                                  "XDG_RUNTIME_DIR=" + home};
  if (!origin.empty())
    env.push_back("LORVAN_ALLOWED_ORIGINS=" + origin);
  return env;
}

}  // namespace lorvan

#endif  // LORVAN_BASE_TESTING_BUILD_PATHS_H_
