// Test support: a client bundle made at test time with the stub client, a
// hand-written zip (for entries the zip tool will not store) and waiting for
// a file to appear.
#ifndef LORVAN_ZORUPDATER_TESTDATA_BUNDLE_FIXTURE_H_
#define LORVAN_ZORUPDATER_TESTDATA_BUNDLE_FIXTURE_H_

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "base/spawn.h"
#include "base/testing/file_wait.h"
#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "zorUpdater/md5.h"

namespace zor_test {
namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// Waits (on inotify, no polling) until `path` exists.
inline bool WaitForFile(
    const fs::path& path,
    std::chrono::seconds timeout = std::chrono::seconds(30)) {
  return WaitForChange(
      path.parent_path(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_CREATE,
      [&path] { return fs::exists(path); }, timeout);
}

// Waits (on inotify) until the file at `path` is not empty.
inline bool WaitForContent(
    const fs::path& path,
    std::chrono::seconds timeout = std::chrono::seconds(30)) {
  int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  inotify_add_watch(fd, path.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto filled = [&] {
    std::error_code ec;
    return fs::file_size(path, ec) > 0 && !ec;
  };
  bool found = filled();
  while (!found && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 1000);
    char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
    found = filled();
  }
  close(fd);
  return found;
}

// `n` bytes of a pattern (byte i is i * mul + i / div) that begin and end
// as a zip does: the updater refuses a download that does not end in an
// end of central directory record.
inline std::string PackageBytes(size_t n, unsigned mul, unsigned div) {
  std::string data(n, '\0');
  for (size_t i = 0; i < n; ++i)
    data[i] = static_cast<char>(i * mul + i / div);
  data.replace(0, std::min<size_t>(4, n), "PK\x03\x04", std::min<size_t>(4, n));
  const std::string end = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  if (n >= end.size())
    data.replace(n - end.size(), end.size(), end);
  return data;
}

// Holds answers back until opened.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return open_; });
  }
  // Waits at most `bound`; true when open.
  bool PassWithin(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, bound, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The updater's download of `path` from `server` while the segments are held
// at `gate`: progress reaches `out` first, then the package lands at `zip`
// with `md5`, asked for with the digest as its query.
inline void ExpectHeldDownload(const fs::path& out,
                               Gate& gate,
                               const fs::path& zip,
                               const std::string& md5,
                               lorvan::HttpTestServer& server,
                               const std::string& path) {
  bool printed = WaitForContent(out, std::chrono::seconds(60));
  gate.Open();
  ASSERT_TRUE(printed);
  ASSERT_TRUE(WaitForFile(zip, std::chrono::seconds(60)));
  char sum[33];
  ASSERT_EQ(Compute_file_md5(zip.c_str(), sum), 0);
  EXPECT_EQ(sum, md5);
  auto requests = server.RequestsFor(path);
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].query, md5);
}

// A segment's request (not one of the download's three probes).
inline bool IsSegmentRange(const std::string& range) {
  return !range.empty() && range != "bytes=0-" &&
         range.rfind("bytes=1-", 0) != 0;
}

// Serves `data` at `path` with 200 to every request, holding each segment's
// request back until the answered gate opens.
inline std::shared_ptr<Gate> ServeHeld(lorvan::HttpTestServer& server,
                                       const std::string& path,
                                       std::string data) {
  auto gate = std::make_shared<Gate>();
  auto body = std::make_shared<const std::string>(std::move(data));
  server.SetHandler(path, [body, gate](const lorvan::HttpTestRequest& r) {
    if (IsSegmentRange(r.Header("Range")))
      gate->Pass();
    return lorvan::HttpTestResponse::Make(200, *body, "");
  });
  return gate;
}

// Lines of a record the stub client wrote: its argv.
inline std::vector<std::string> RecordedArgs(const fs::path& record) {
  std::vector<std::string> args;
  std::istringstream in(ReadFile(record));
  for (std::string line; std::getline(in, line);)
    args.push_back(line);
  return args;
}

struct RawEntry {
  std::string name;
  std::string data;
  bool link = false;
  bool executable = false;
  uint8_t host = 3;  // the system it says it was made on (3: Unix, 0: FAT)
};

// A stored (uncompressed) zip with Unix attributes.
inline std::string MakeZip(const std::vector<RawEntry>& entries) {
  auto u16 = [](std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>(v >> 8);
  };
  auto u32 = [&](std::string& s, uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
  };
  std::string out, dir;
  for (const auto& e : entries) {
    uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                         static_cast<uInt>(e.data.size()));
    uint32_t offset = static_cast<uint32_t>(out.size());
    // From "version needed" to the extra field's length, the local and
    // the central header agree (stored, no flags, no time).
    auto shared = [&](std::string& s) {
      for (uint16_t v : {10, 0, 0, 0, 0})
        u16(s, v);
      u32(s, crc);
      u32(s, e.data.size());
      u32(s, e.data.size());
      u16(s, e.name.size());
      u16(s, 0);
    };
    u32(out, 0x04034b50);
    shared(out);
    out += e.name + e.data;
    u32(dir, 0x02014b50);
    u16(dir, e.host << 8 | 30);
    shared(dir);
    for (uint16_t v : {0, 0, 0})  // comment, disk, internal attributes
      u16(dir, v);
    u32(dir, (e.link ? 0120777u : e.executable ? 0100755u : 0100644u) << 16);
    u32(dir, offset);
    dir += e.name;
  }
  uint32_t dir_offset = static_cast<uint32_t>(out.size());
  out += dir;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, entries.size());
  u16(out, entries.size());
  u32(out, dir.size());
  u32(out, dir_offset);
  u16(out, 0);
  return out;
}

// The updater's folder on a file system of `size` bytes: a tmpfs where one
// can be mounted (as root), else a file size limit of `size` on this process
// and the updaters it starts (a write past it fails with EFBIG, the updater
// ignoring SIGXFSZ). Grow() lifts the limit. Made after the files the test
// writes itself. With `room_at_first`, a file system filling up meanwhile:
// it has that much room until Fill() leaves only `size` bytes (the file
// size limit is `size` from the start).
class SmallDisk {
 public:
  SmallDisk(const fs::path& dir,
            size_t size,
            bool with_updater = true,
            size_t room_at_first = 0)
      : dir_(dir), size_(size) {
    std::string options =
        "size=" + std::to_string(std::max(size, room_at_first)) + ",mode=0700";
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) {
      getrlimit(RLIMIT_FSIZE, &old_);
      struct rlimit small = old_;
      small.rlim_cur = size;
      setrlimit(RLIMIT_FSIZE, &small);
      signal(SIGXFSZ, SIG_IGN);
    }
    if (with_updater) {
      zor_test::WriteFile(dir / "zorUpdater.app/Contents/MacOS/zorUpdater",
                          "updater");
    }
  }
  ~SmallDisk() {
    if (mounted_)
      umount2(dir_.c_str(), MNT_DETACH);
    else
      setrlimit(RLIMIT_FSIZE, &old_);
  }
  bool mounted() const { return mounted_; }
  // Something else takes all but `size` bytes of the room left.
  void Fill() {
    struct statvfs st;
    if (!mounted_ || statvfs(dir_.c_str(), &st) != 0)
      return;
    const uint64_t room = uint64_t{st.f_bavail} * st.f_frsize;
    if (room > size_) {
      std::ofstream(dir_ / "filler", std::ios::binary)
          << std::string(room - size_, 'f');
    }
  }
  void Grow() {
    if (mounted_)
      mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT, "size=64m");
    else
      setrlimit(RLIMIT_FSIZE, &old_);
  }

 private:
  fs::path dir_;
  size_t size_;
  bool mounted_ = false;
  struct rlimit old_ {};
};

// <root>/My Apps/Lorvan.app with the stub as Contents/MacOS/Lorvan, a
// resource, and the updater's temp folder.
class BundleFixture {
 public:
  BundleFixture() {
    root_ = temp_.path();
    bundle_ = root_ / "My Apps" / "Lorvan.app";
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    fs::copy_file(ZOR_STUB_CLIENT, program());
    WriteFile(bundle_ / "Contents" / "Resources" / "old.txt", "old");
    fs::create_directory_symlink("Resources",
                                 bundle_ / "Contents" / "Res link");
    fs::create_directories(updater_dir() / "zorUpdater.app" / "Contents" /
                           "MacOS");
    WriteFile(
        updater_dir() / "zorUpdater.app" / "Contents" / "MacOS" / "zorUpdater",
        "updater");
  }
  const fs::path& root() const { return root_; }
  const fs::path& bundle() const { return bundle_; }
  fs::path program() const { return bundle_ / "Contents" / "MacOS" / "Lorvan"; }
  fs::path updater_dir() const {
    return bundle_ / "Contents" / "Frameworks" / "temp";
  }
  fs::path zip() const { return updater_dir() / "update.zip"; }

  // A package made with the zip tool from `files` (relative path → data;
  // the stub's bytes for "Contents/MacOS/Lorvan" when given as "").
  std::string MakePackage(
      const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path src = root_ / "pkgsrc";
    fs::remove_all(src);
    std::vector<std::string> argv = {"zip", "-q", "-r", "-y", zip().string()};
    for (const auto& [name, data] : files) {
      if (data.empty() && name == "Contents/MacOS/Lorvan") {
        fs::create_directories((src / name).parent_path());
        fs::copy_file(ZOR_STUB_CLIENT, src / name);
      } else {
        WriteFile(src / name, data);
      }
      argv.push_back(name);
    }
    fs::remove(zip());
    lorvan::SpawnOptions options;
    options.end_with_parent = true;
    options.wait = true;
    options.cwd = src.string();
    lorvan::Spawn(argv, options);
    return zor::Md5::HexOf(ReadFile(zip()));
  }

 private:
  lorvan::TempDir temp_{"zor-bundle"};
  fs::path root_;
  fs::path bundle_;
};

}  // namespace zor_test

#endif  // LORVAN_ZORUPDATER_TESTDATA_BUNDLE_FIXTURE_H_
