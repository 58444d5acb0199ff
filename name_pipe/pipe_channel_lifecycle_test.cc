// Built with the address sanitizer: a loop thread that touched a channel or
// reader after its owner destroyed them would end this program.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#endif

#include "name_pipe/data_server_channel.h"
#include "name_pipe/pipe_channel.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "name_pipe/testing/pipe_test_env.h"

namespace {

using name_pipe_testing::PeerProcess;
using name_pipe_testing::PipeTest;
using name_pipe_testing::RecordingReader;
using name_pipe_testing::StartFrameServer;

class LifecycleTest : public PipeTest {
 protected:
  // A client channel connected to a frame pipe server peer.
  PipeChannel* Connect(PipeChannel::ReadCallback* reader, PeerProcess* peer) {
    if (!StartFrameServer(peer, "peer"))
      return nullptr;
    PipeChannel* channel = PipeChannel::CreatePipeChannel(false, 4096, reader);
    if (!channel || !channel->ConnectServer("peer") ||
        !peer->WaitFor("connected")) {
      DestroyPipeChannel(channel);
      return nullptr;
    }
    return channel;
  }
};

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (readdir(dir))
    ++count;
  closedir(dir);
  return count;
}

// Standard error led into a pipe for the life of the object; sanitizer
// reports still reach the real one.
class CapturedStderr {
 public:
  CapturedStderr() {
    if (pipe(fds_) == 0) {
      saved_ = dup(2);
      SetReportFd(saved_);
      dup2(fds_[1], 2);
    }
  }
  ~CapturedStderr() {
    SetReportFd(2);
    dup2(saved_, 2);
    close(saved_);
    close(fds_[0]);
    close(fds_[1]);
  }
  bool WaitForLine(const std::string& line) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (text_.find(line + "\n") == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      struct pollfd fd = {fds_[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&fd, 1, left.count()) <= 0)
        return false;
      char chunk[512];
      ssize_t n = read(fds_[0], chunk, sizeof(chunk));
      if (n <= 0)
        return false;
      text_.append(chunk, n);
    }
    return true;
  }

 private:
  static void SetReportFd(int fd) {
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_set_report_fd(
        reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
#endif
  }

  int fds_[2] = {-1, -1};
  int saved_ = -1;
  std::string text_;
};

TEST_F(LifecycleTest, ConnectServerFailsAtOnceWithoutAServer) {
  // Waiting out the limit would run past the test's own time-out.
  SetConnectWaitLimitForTesting(std::chrono::hours(1));
  std::ofstream(GetPipeNameFromServerName("plain_file")) << "x";
  // The longest name whose socket path fits, with a server on it: one
  // character more would be cut back to it.
  std::string fitting(107 - GetPipeNameFromServerName("").size(), 'n');
  PeerProcess peer;
  ASSERT_TRUE(StartFrameServer(&peer, fitting));

  const char* kNames[] = {"missing", "plain_file", "../escape", "a/b", ""};
  for (std::string name : kNames) {
    RecordingReader reader(RecordingReader::kKeep);
    PipeChannel* channel = PipeChannel::CreatePipeChannel(false, 4096, &reader);
    ASSERT_NE(channel, nullptr);
    EXPECT_FALSE(channel->ConnectServer(name)) << name;
    DestroyPipeChannel(channel);
  }

  RecordingReader reader(RecordingReader::kKeep);
  PipeChannel* cut = PipeChannel::CreatePipeChannel(false, 4096, &reader);
  EXPECT_FALSE(cut->ConnectServer(fitting + "n"));
  DestroyPipeChannel(cut);
  PipeChannel* fits = PipeChannel::CreatePipeChannel(false, 4096, &reader);
  EXPECT_TRUE(fits->ConnectServer(fitting));
  EXPECT_TRUE(peer.WaitFor("connected"));
  DestroyPipeChannel(fits);
}

TEST_F(LifecycleTest, WriteAfterCloseSendsNothing) {
  RecordingReader reader(RecordingReader::kKeep);
  PeerProcess peer;
  PipeChannel* channel = Connect(&reader, &peer);
  ASSERT_NE(channel, nullptr);
  channel->CloseHandle(0xFFFFFFFFu);
  const char kFrame[20] = {0, 0, 0, 0, 20};
  channel->Write(kFrame, sizeof(kFrame));
  std::string line;
  ASSERT_TRUE(peer.ReadLine(&line));
  EXPECT_EQ(line, "eof");
  channel->Exit();
  delete channel;
}

TEST_F(LifecycleTest, CloseHandleAfterTheReaderRefusedReturnsAndExitJoins) {
  RecordingReader reader(RecordingReader::kRefuse);
  PeerProcess peer;
  PipeChannel* channel = Connect(&reader, &peer);
  ASSERT_NE(channel, nullptr);
  peer.Send("raw 00");
  ASSERT_TRUE(reader.Wait([&] { return reader.errors == 1; }));
  // The loop has closed everything already: neither call may wait.
  channel->CloseHandle(0xFFFFFFFFu);
  channel->Exit();
  delete channel;
  EXPECT_TRUE(peer.WaitFor("eof"));
  EXPECT_EQ(reader.calls, 1);
}

// Test and reader meet here; it outlives the reader.
struct Gate {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> reader_deleted{false};
};

// Takes a flood of bytes, then blocks in one call until released and
// refuses, which makes the loop close and report ReadError.
class GatedReader : public PipeChannel::ReadCallback {
 public:
  explicit GatedReader(Gate* gate) : gate_(gate) {}
  bool InitPipeChannel() override { return false; }
  bool ReadData(fvector<char>* buffer) override {
    buffer->consume(buffer->size());
    if (++calls_ < 20)
      return true;
    gate_->entered = true;
    while (!gate_->release)
      std::this_thread::yield();
    ++calls_;  // the reader is still used after the wait
    return false;
  }
  void ReadError() override { ++errors_; }

 private:
  Gate* gate_;
  int calls_ = 0;
  int errors_ = 0;
};

// Whether thread `tid` of this process is waiting on a futex (a lock).
bool WaitsOnALock(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return in && number == SYS_futex;
}

template <typename Condition>
bool SpinUntil(Condition condition) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(LifecycleTest, DetachedLoopOutlivesItsChannelAndReader) {
  Gate gate;
  auto* reader = new GatedReader(&gate);
  PeerProcess peer;
  PipeChannel* channel = Connect(reader, &peer);
  ASSERT_NE(channel, nullptr);
  // Writes the peer does not read stay with libuv until the loop closes.
  peer.Send("pause");
  ASSERT_TRUE(peer.WaitFor("paused"));
  std::string message(1 << 16, 'w');
  for (int i = 0; i < 200; ++i)
    channel->Write(message.data(), message.size());
  peer.Send("flood");
  ASSERT_TRUE(SpinUntil([&] { return gate.entered.load(); }));

  // The reader is let go once CloseHandle waits for it (or, were it not to
  // wait, once the reader is gone).
  pid_t tid = gettid();
  std::thread releaser([&] {
    SpinUntil([&] { return gate.reader_deleted || WaitsOnALock(tid); });
    gate.release = true;
  });
  CapturedStderr captured;
  channel->CloseHandle(0);  // detaches the loop thread at once
  channel->Exit();
  delete channel;
  delete reader;
  gate.reader_deleted = true;
  releaser.join();
  // The detached thread ends by itself, having touched neither.
  EXPECT_TRUE(captured.WaitForLine("RunWork exit"));
  peer.Send("resume");
  EXPECT_TRUE(peer.WaitFor("eof"));
}

TEST_F(LifecycleTest, FailedBindingsLeaveNoDescriptorsOpen) {
  RecordingReader reader(RecordingReader::kKeep);
  // One channel first: what the process sets up once stays open.
  PipeChannel* first = PipeChannel::CreatePipeChannel(true, 4096, &reader);
  ASSERT_NE(first, nullptr);
  DestroyPipeChannel(first);
  // Names are drawn at random, so a binding is made to fail by a socket
  // folder that is missing, or whose place a plain file takes.
  const std::string file = folder_ + "/plain";
  std::ofstream(file) << "taken";
  const std::string kFolders[] = {folder_ + "/missing", file};
  int before = OpenDescriptors();
  for (const std::string& folder : kFolders) {
    SetPipeFolderForTesting(folder);
    for (int i = 0; i < 500; ++i) {
      PipeChannel* channel =
          PipeChannel::CreatePipeChannel(true, 4096, &reader);
      ASSERT_EQ(channel, nullptr) << folder;
    }
  }
  SetPipeFolderForTesting(folder_);
  // The file that was there stays.
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(LifecycleTest, SocketIsOwnerOnlyAndRemovedWithTheServer) {
  auto server =
      std::make_unique<Data_ServerChannel>(nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(server->InitPipeChannel());
  std::string path = GetPipeNameFromServerName(server->ServerName());
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  server.reset();
  EXPECT_NE(stat(path.c_str(), &st), 0);
}

}  // namespace
