// A private folder for one test, removed with everything in it when the
// object goes.
//
//   TempDir dir;
//   ASSERT_FALSE(dir.path().empty());
//   WriteFile(dir.path() / "a.txt", ...);
#ifndef LORVAN_BASE_TESTING_TEMP_DIR_H_
#define LORVAN_BASE_TESTING_TEMP_DIR_H_

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace lorvan {

class TempDir {
 public:
  // Made under the system's temporary folder, named after `prefix`; path()
  // is empty when it could not be made.
  explicit TempDir(std::string_view prefix = "lorvan") {
    std::string pattern = (std::filesystem::temp_directory_path() /
                           (std::string(prefix) + "-XXXXXX"))
                              .string();
    if (mkdtemp(pattern.data()))
      path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path as a string, for code that builds paths by concatenation.
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace lorvan

#endif  // LORVAN_BASE_TESTING_TEMP_DIR_H_
