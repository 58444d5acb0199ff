/*
 * Tests whole writes to descriptors and atomic file replacement against the real kernel, using
 * pipes, socket pairs, device nodes and a temporary directory. Two of the descriptor tests run one
 * body over both a pipe and a socket, because the writer picks its system call by descriptor type.
 * The file tests check contents, permission bits, errno and the directory listing, where a
 * leftover temporary would show up as an extra name. Signal actions, the umask and the file size
 * limit belong to the whole process, so a test that changes one sets it again before later checks
 * depend on it.
 */
#include "base/file_util.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/scoped_fd.h"
#include "base/testing/temp_dir.h"

namespace lorvan {
namespace {

namespace fs = std::filesystem;

// Both ends of a pipe or of a stream socket pair.
struct Channel {
  const char* name;
  ScopedFd read_end, write_end;
};

std::vector<Channel> Channels() {
  std::vector<Channel> channels;
  int p[2];
  if (pipe2(p, O_CLOEXEC) == 0)
    channels.push_back({"pipe", ScopedFd(p[0]), ScopedFd(p[1])});
  int s[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) == 0)
    channels.push_back({"socket", ScopedFd(s[0]), ScopedFd(s[1])});
  // A failed pipe2 or socketpair only leaves its entry out, so without this count the loops over
  // the result could pass with one kind untested.
  EXPECT_EQ(channels.size(), 2u);
  return channels;
}

// A signal handler gets no context argument, so the count has to be global; it is atomic because
// the handler changes it while the test reads and resets it.
std::atomic<int> g_interruptions{0};
void CountInterruption(int) {
  g_interruptions++;
}

// Signals without SA_RESTART hit the writer while the full pipe or socket
// blocks it, so writes end early (short) or fail with EINTR; every byte
// still arrives once, in order.
TEST(WriteFullyTest, CarriesOnAfterShortWritesAndSignals) {
  // The empty braces also zero sa_flags, which leaves SA_RESTART off. With that flag the kernel
  // would resume a blocked write by itself and EINTR would not be seen.
  struct sigaction action {
  }, old_action;
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &old_action), 0);
  std::string data(4 << 20, '\0');
  // Within a 4096-byte block the pattern repeats, but each block is shifted by one: byte 0 is 0
  // and byte 4096 is 1, as 28672 is a multiple of 256. A lost or doubled block therefore changes
  // the data.
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 + i / 4096);

  for (Channel& c : Channels()) {
    g_interruptions = 0;
    // Taken outside the lambda, where it names the thread that will block in the write; inside, it
    // would name the reader.
    pthread_t writer = pthread_self();
    std::string received;
    std::thread reader([&] {
      char chunk[4096];
      for (;;) {
        ssize_t n = read(c.read_end.get(), chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          return;
        received.append(chunk, static_cast<size_t>(n));
        if (received.size() < data.size())
          pthread_kill(writer, SIGUSR1);
      }
    });
    EXPECT_TRUE(WriteFully(c.write_end.get(), data)) << c.name;
    // The reader only returns at end of file, so the write end must be closed before the join or
    // the join would wait forever.
    c.write_end.reset();
    reader.join();
    EXPECT_GT(g_interruptions.load(), 0) << c.name;
    EXPECT_EQ(received.size(), data.size()) << c.name;
    EXPECT_TRUE(received == data) << c.name;
  }
  sigaction(SIGUSR1, &old_action, nullptr);
}

TEST(WriteFullyTest, GoneReaderIsAnErrorNotASignal) {
  // SIGPIPE has its default action here: raised, it would end the test.
  for (Channel& c : Channels()) {
    c.read_end.reset();
    errno = 0;
    EXPECT_FALSE(WriteFully(c.write_end.get(), "lost")) << c.name;
    EXPECT_EQ(errno, EPIPE) << c.name;
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << c.name;
  }
}

TEST(WriteFullyTest, FailuresAreReported) {
  ScopedFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ScopedFd read_only(open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(full && read_only);
  // The three cases fail at different points: the full device and the read-only descriptor pass
  // fstat and fail in write, while -1 already fails in fstat.
  const struct {
    int fd;
    int error;
  } kCases[] = {{full.get(), ENOSPC}, {read_only.get(), EBADF}, {-1, EBADF}};
  for (const auto& c : kCases) {
    errno = 0;
    EXPECT_FALSE(WriteFully(c.fd, "x")) << c.error;
    EXPECT_EQ(errno, c.error);
  }
  // Empty data succeeds before the descriptor is even looked at, so the full device does not
  // matter.
  EXPECT_TRUE(WriteFully(full.get(), ""));
}

class WriteFileAtomicallyTest : public ::testing::Test {
 protected:
  // With an empty dir_, dir_ / "data" would be plain "data" and the tests would write into the
  // current directory.
  void SetUp() override { ASSERT_FALSE(temp_.path().empty()); }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Directory order is unspecified, so the names are sorted for comparison. Names starting with a
  // dot are listed too, which is what exposes a leftover temporary.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before dir_, which is initialised from it.
  TempDir temp_{"file_util_test"};
  const fs::path dir_ = temp_.path();
};

TEST_F(WriteFileAtomicallyTest, NewFileGetsItsModeAndOldReadersKeepTheOld) {
  fs::path file = dir_ / "settings";
  // This umask would cut 0640 down to 0600 if the mode were only given at creation, so finding
  // 0640 proves it was set explicitly.
  mode_t old_umask = umask(077);
  EXPECT_TRUE(WriteFileAtomically(file, "first", 0640));
  umask(old_umask);
  EXPECT_EQ(Read(file), "first");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // Replaced, not written over: an open reader still has the old text.
  ScopedFd reader(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  std::string second(100000, 's');
  EXPECT_TRUE(WriteFileAtomically(file, second));
  EXPECT_EQ(Read(file), second);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  char old[16] = {};
  // The descriptor still refers to the replaced file, so it yields the 5 bytes of "first" and not
  // the start of the 100000 new ones.
  EXPECT_EQ(read(reader.get(), old, sizeof(old)), 5);
  EXPECT_STREQ(old, "first");
  EXPECT_EQ(Names(), std::vector<std::string>{"settings"});
}

// Failures that root meets too; the old file stays and no temporary is
// left behind.
TEST_F(WriteFileAtomicallyTest, FailureKeepsTheOldFile) {
  fs::path file = dir_ / "data";
  ASSERT_TRUE(WriteFileAtomically(file, "old"));
  fs::create_directory(dir_ / "folder");
  ASSERT_TRUE(WriteFileAtomically(dir_ / "folder" / "inside", "kept"));

  // A file size limit makes the write stop half-way (EFBIG).
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit;
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // Only the soft limit is lowered; with the hard limit unchanged, an unprivileged process can
  // raise it again afterwards.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  errno = 0;
  // The first write comes back short at 4096 of the 10000 bytes. The next one fails with EFBIG,
  // and would end the process if SIGXFSZ were not ignored.
  EXPECT_FALSE(WriteFileAtomically(file, std::string(10000, 'n')));
  EXPECT_EQ(errno, EFBIG);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_EQ(Read(file), "old");

  // The target is a folder: the rename fails.
  errno = 0;
  EXPECT_FALSE(WriteFileAtomically(dir_ / "folder", "new"));
  // This is the rename's errno, which has to survive the unlink that removes the temporary.
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(Read(dir_ / "folder" / "inside"), "kept");

  // No folder to put it in.
  errno = 0;
  EXPECT_FALSE(WriteFileAtomically(dir_ / "missing" / "data", "new"));
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(Names(), (std::vector<std::string>{"data", "folder"}));
  EXPECT_EQ(fs::directory_iterator(dir_ / "folder")->path().filename(),
            "inside");
}

}  // namespace
}  // namespace lorvan
