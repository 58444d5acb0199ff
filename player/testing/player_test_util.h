// Small helpers of the player's tests.
#ifndef LORVAN_PLAYER_TESTING_PLAYER_TEST_UTIL_H_
#define LORVAN_PLAYER_TESTING_PLAYER_TEST_UTIL_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "player/base/page_message.h"

namespace player_testing {

// Binary mode keeps line endings as stored. A file that cannot be opened reads as an empty string,
// so it looks the same as an empty file.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps every message posted to it.
class RecordingPoster : public player::PagePoster {
 public:
  void PostPageMessage(const player::PageMessage& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(message);
  }
  // Returns a copy made under the lock, so a test can walk it while other threads keep posting.
  std::vector<player::PageMessage> messages() const {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<player::PageMessage> messages_;
};

}  // namespace player_testing

#endif  // LORVAN_PLAYER_TESTING_PLAYER_TEST_UTIL_H_
