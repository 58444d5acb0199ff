/*
 * Runs the forwarder against real sockets, lock files and folders inside a temporary folder. The
 * fixture's callback gathers URLs on the listener's thread, and the tests read them back under the
 * same mutex. No test has to sleep: a hand-over returns true only after the callback has run, so
 * the URLs can be compared at once. The lock and folder tests start no listener; they check the
 * answers, the texts given and what is left on disk.
 */
#include "host/browser/start/launch_forwarder.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace client {
namespace {

namespace fs = std::filesystem;

class LaunchForwarderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    path_ = dir_ + "/launch.sock";
  }

  std::function<void(const std::string&)> Collect() {
    return [this](const std::string& url) {
      std::lock_guard<std::mutex> lock(mutex_);
      urls_.push_back(url);
    };
  }
  std::vector<std::string> Urls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return urls_;
  }

  lorvan::TempDir temp_{"launch_fwd"};
  // Built from temp_, so it has to be declared after it: members are initialised in the order of
  // declaration.
  const std::string dir_ = temp_.str();
  std::string path_;
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

TEST_F(LaunchForwarderTest, SecondLaunchHandsItsUrlsToTheRunningClient) {
  LaunchForwarder listener;
  ASSERT_TRUE(listener.Listen(path_, Collect()));
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Longer than Serve's 4096-byte buffer, so it takes several reads to put together, yet well
  // under the 65536-byte limit.
  std::string long_url = "lorvn://urlpath=" + std::string(20000, 'x');
  ASSERT_TRUE(LaunchForwarder::ForwardToRunningClient(
      path_, {"lorvn://urlpath=a", long_url}));
  // Each hand-over is acknowledged after delivery, so both are there.
  EXPECT_EQ(Urls(), (std::vector<std::string>{"lorvn://urlpath=a", long_url}));

  // A second listener at the same place leaves the live one alone.
  LaunchForwarder second;
  // Listen first tries to connect, and the live listener answers. That probe carries no bytes, so
  // it adds nothing to the URLs.
  EXPECT_FALSE(second.Listen(path_, Collect()));

  listener.Stop();
  EXPECT_FALSE(fs::exists(path_));
  EXPECT_FALSE(LaunchForwarder::ForwardToRunningClient(path_, {"lorvn://b"}));
}

TEST_F(LaunchForwarderTest, RefusesWhatItShouldNotTake) {
  // With no socket at the path the connection fails; with an empty list, below, there is nothing
  // to hand over, which counts as false too.
  EXPECT_FALSE(LaunchForwarder::ForwardToRunningClient(path_, {"lorvn://x"}));
  EXPECT_FALSE(LaunchForwarder::ForwardToRunningClient(path_, {}));

  // A regular file at the socket's place is not removed.
  std::ofstream(path_) << "keep";
  LaunchForwarder blocked;
  EXPECT_FALSE(blocked.Listen(path_, Collect()));
  EXPECT_TRUE(fs::is_regular_file(path_));
  fs::remove(path_);

  LaunchForwarder listener;
  ASSERT_TRUE(listener.Listen(path_, Collect()));
  std::string too_long(LaunchForwarder::kMaxUrlLength + 1, 'y');
  // One byte over the limit: Serve closes without the '1', and the sender reports failure.
  EXPECT_FALSE(LaunchForwarder::ForwardToRunningClient(path_, {too_long}));
  // An empty URL looks just like ClientIsRunning's probe, so it is neither delivered nor
  // acknowledged.
  EXPECT_FALSE(LaunchForwarder::ForwardToRunningClient(path_, {""}));
  // A refused hand-over costs only its own connection; the listener goes on to the next.
  EXPECT_TRUE(LaunchForwarder::ForwardToRunningClient(path_, {"lorvn://ok"}));
  EXPECT_EQ(Urls(), (std::vector<std::string>{"lorvn://ok"}));
}

TEST_F(LaunchForwarderTest, StaleSocketOfAKilledClientIsReplaced) {
  // A client that was killed leaves its bound socket behind.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s",
                path_.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            0);
  // Closing does not remove the socket's file. Connecting to it is now refused, which is how
  // Listen tells a leftover from a live client.
  close(fd);
  ASSERT_TRUE(fs::is_socket(path_));

  LaunchForwarder again;
  ASSERT_TRUE(again.Listen(path_, Collect()));
  EXPECT_TRUE(LaunchForwarder::ForwardToRunningClient(path_, {"lorvn://z"}));
  EXPECT_EQ(Urls(), (std::vector<std::string>{"lorvn://z"}));
}

// The instance lock is one process's at a time and comes free when its
// holder lets go (or dies); one that cannot be had says why, naming it.
TEST_F(LaunchForwarderTest, TheInstanceLockIsOneClientsAtATime) {
  using Lock = LaunchForwarder::LockResult;
  lorvan::ScopedFd first;
  ASSERT_EQ(LaunchForwarder::TakeInstanceLock(path_, &first), Lock::kTaken);
  ASSERT_TRUE(first);
  EXPECT_EQ(fcntl(first.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  lorvan::ScopedFd second;
  // flock locks belong to the open file, not the process, so a second open in this same process
  // meets the lock as another client would.
  EXPECT_EQ(LaunchForwarder::TakeInstanceLock(path_, &second), Lock::kHeld);
  EXPECT_FALSE(second);
  // Closing the only descriptor frees the lock; the file left behind does not hinder the next
  // taker.
  first.reset();
  EXPECT_EQ(LaunchForwarder::TakeInstanceLock(path_, &second), Lock::kTaken);
  EXPECT_TRUE(second);

  fs::create_directories(dir_ + "/link");
  fs::create_symlink(dir_ + "/elsewhere", dir_ + "/link/s.sock.lock");
  fs::create_directories(dir_ + "/folder/s.sock.lock");
  // Each row fails at a different point: the missing folder and the directory when open is called,
  // the link through O_NOFOLLOW, the empty path before any file is touched. The directory's row
  // looks only for the lock's name, not for the system's wording.
  const struct {
    const char* name;
    std::string socket;
    const char* why;
  } kCases[] = {
      {"no folder", dir_ + "/no/such/dir/s.sock", "No such file"},
      {"a link in its place", dir_ + "/link/s.sock", "symbolic link"},
      {"a folder in its place", dir_ + "/folder/s.sock", "s.sock.lock"},
      {"no runtime folder", "", "no private folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    lorvan::ScopedFd none;
    std::string error;
    EXPECT_EQ(LaunchForwarder::TakeInstanceLock(c.socket, &none, &error),
              Lock::kUnavailable);
    EXPECT_FALSE(none);
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    if (!c.socket.empty()) {
      EXPECT_NE(error.find(c.socket + ".lock"), std::string::npos) << error;
    }
  }
  // O_CREAT must not have made the link's target by way of the link.
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
}

// The socket's folder is the user's own private one: $XDG_RUNTIME_DIR
// when it is; otherwise, said in the note, the private "Lorvan/run" in the
// cache folder, the same at every start.
TEST_F(LaunchForwarderTest, TheRuntimeFolderIsTheUsersOwn) {
  // Sets a variable for one scope and then puts back its old value, or unsets it if there was
  // none, so that later tests see the environment unchanged.
  struct Env {
    std::string name;
    std::optional<std::string> old;
    Env(std::string n, const std::string& value) : name(std::move(n)) {
      // `name` is the member here; the parameter `n` has been moved from.
      if (const char* v = getenv(name.c_str()))
        old = v;
      setenv(name.c_str(), value.c_str(), 1);
    }
    ~Env() {
      if (old)
        setenv(name.c_str(), old->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  };
  Env cache("XDG_CACHE_HOME", dir_ + "/cache");
  const std::string fallback = dir_ + "/cache/Lorvan/run";
  fs::create_directories(dir_ + "/own");
  // Set outright, because the mode create_directories gives depends on the umask.
  fs::permissions(dir_ + "/own", fs::perms(0700));
  fs::create_directories(dir_ + "/open");
  fs::permissions(dir_ + "/open", fs::perms(0755));
  fs::create_directories(dir_ + "/readonly");
  fs::permissions(dir_ + "/readonly", fs::perms(0500));
  // The target would pass every check, so this row fails only because the link itself is examined.
  fs::create_directory_symlink(dir_ + "/own", dir_ + "/link");
  const struct {
    const char* name;
    std::string runtime;
    std::string folder;
  } kCases[] = {
      {"the user's own", dir_ + "/own", dir_ + "/own"},
      {"open to others", dir_ + "/open", fallback},
      {"read-only", dir_ + "/readonly", fallback},
      {"a link to the user's own", dir_ + "/link", fallback},
      {"missing", dir_ + "/missing", fallback},
  };
  // The first row that falls back makes the folder; the later ones find it there and must end at
  // the same path.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Env runtime("XDG_RUNTIME_DIR", c.runtime);
    std::string note;
    EXPECT_EQ(LaunchForwarder::DefaultSocketPath(&note),
              c.folder + "/lorvan-launch.sock");
    if (c.folder == c.runtime) {
      EXPECT_EQ(note, "");
    } else {
      // The note has to name both the folder passed over and the one used instead.
      EXPECT_NE(note.find(c.runtime), std::string::npos) << note;
      EXPECT_NE(note.find(fallback), std::string::npos) << note;
    }
  }
  struct stat st;
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  fs::permissions(dir_ + "/readonly", fs::perms(0700));
}

}  // namespace
}  // namespace client
