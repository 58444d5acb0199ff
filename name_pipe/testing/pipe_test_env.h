// Test support used with either build of the pipe library (header only, so
// the address-sanitizer tests link one copy): a private socket folder per
// test and a log of the owners' callbacks.
#ifndef LORVAN_NAME_PIPE_TESTING_PIPE_TEST_ENV_H_
#define LORVAN_NAME_PIPE_TESTING_PIPE_TEST_ENV_H_

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "name_pipe/pipe_channel.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"

namespace name_pipe_testing {

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = temp_.str();
    ASSERT_FALSE(folder_.empty());
    SetPipeFolderForTesting(folder_);
  }
  void TearDown() override {
    SetPipeFolderForTesting("/tmp");
    SetConnectWaitLimitForTesting(std::chrono::seconds(15));
  }

  lorvan::TempDir temp_{"name_pipe_test"};
  std::string folder_;
};

// Records "login", "logout", "exit" and "error" in the order the channel's
// loop thread reports them.
class CallbackLog {
 public:
  static void Login(void* log) { static_cast<CallbackLog*>(log)->Add("login"); }
  static void Logout(void* log) {
    static_cast<CallbackLog*>(log)->Add("logout");
  }
  static void Exit(void* log) { static_cast<CallbackLog*>(log)->Add("exit"); }
  static void Error(void* log) { static_cast<CallbackLog*>(log)->Add("error"); }

  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }

  // True once `event` has been seen `count` times.
  bool WaitFor(const std::string& event,
               size_t count = 1,
               std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, [&] {
      return static_cast<size_t>(
                 std::count(events_.begin(), events_.end(), event)) >= count;
    });
  }

  std::vector<std::string> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::thread::id> threads_;
};

// A reader that records what the channel hands it.
class RecordingReader : public PipeChannel::ReadCallback {
 public:
  enum Mode {
    kKeep,        // consumes nothing
    kConsumeAll,  // consumes everything
    kRefuse,      // returns false
  };
  explicit RecordingReader(Mode mode, bool keep_copies = true)
      : mode_(mode), keep_copies_(keep_copies) {}

  bool InitPipeChannel() override { return false; }
  bool ReadData(fvector<char>* buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls;
    if (keep_copies_)
      reads.emplace_back(buffer->data(), buffer->size());
    held = buffer->size();
    capacity = buffer->capacity();
    changed_.notify_all();
    if (mode_ == kConsumeAll)
      buffer->consume(buffer->size());
    return mode_ != kRefuse;
  }
  void ReadError() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++errors;
    changed_.notify_all();
  }

  // Waits until `condition` (called under the lock) holds.
  template <typename Condition>
  bool Wait(Condition condition,
            std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, bound, condition);
  }

  // Guarded by the lock; read them inside Wait or once the channel is gone.
  int calls = 0;
  int errors = 0;
  size_t held = 0;
  size_t capacity = 0;
  std::vector<std::string> reads;

 private:
  const Mode mode_;
  const bool keep_copies_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// `program` on the socket of server `name`, once it printed `ready`.
inline bool StartPeerOn(PeerProcess* peer,
                        const std::string& program,
                        const std::string& name,
                        const char* ready,
                        const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {program, GetPipeNameFromServerName(name)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return peer->Start(argv) && peer->WaitFor(ready);
}

// The frame pipe's server peer listening under `name`.
inline bool StartFrameServer(PeerProcess* peer,
                             const std::string& name,
                             const std::vector<std::string>& extra = {}) {
  return StartPeerOn(peer, FramePipeServerProgram(), name, "listening", extra);
}

// The board-data pipe's client peer connected to the server `name`.
inline bool StartDataClient(PeerProcess* peer,
                            const std::string& name,
                            const std::vector<std::string>& extra = {}) {
  return StartPeerOn(peer, BoardDataClientProgram(), name, "connected", extra);
}

// The peers' checksum of frame data, written again here.
inline std::string Fnv1aHex(const char* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= static_cast<unsigned char>(data[i]);
    hash *= 1099511628211ull;
  }
  char text[17];
  snprintf(text, sizeof(text), "%016llx",
           static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace name_pipe_testing

#endif  // LORVAN_NAME_PIPE_TESTING_PIPE_TEST_ENV_H_
