// Download and MD5 figures of the updater against the usual tools.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <poll.h>

#include "base/spawn.h"
#include "base/testing/nginx_server.h"
#include "base/testing/temp_dir.h"
#include "zorUpdater/curl_downloader.h"
#include "zorUpdater/md5.h"

namespace fs = std::filesystem;

namespace {

double MedianMs(int runs, const std::function<bool()>& run) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto begin = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "run failed\n");
      return -1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(
                     std::chrono::steady_clock::now() - begin)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The medians of several ways of doing the same thing, run in turn (one
// run of each, then the next round), so that a change in the machine's
// load falls on all of them alike.
std::vector<double> InterleavedMediansMs(
    int runs,
    const std::vector<std::function<bool()>>& ways) {
  std::vector<std::vector<double>> ms(ways.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t w = 0; w < ways.size(); ++w) {
      auto begin = std::chrono::steady_clock::now();
      if (!ways[w]()) {
        std::fprintf(stderr, "run failed\n");
        return std::vector<double>(ways.size(), -1);
      }
      ms[w].push_back(std::chrono::duration<double, std::milli>(
                          std::chrono::steady_clock::now() - begin)
                          .count());
    }
  }
  std::vector<double> medians;
  for (auto& m : ms) {
    std::sort(m.begin(), m.end());
    medians.push_back(m[m.size() / 2]);
  }
  return medians;
}

bool Tool(const std::vector<std::string>& argv) {
  lorvan::SpawnOptions options;
  options.wait = true;
  options.fds = {{1, lorvan::kSpawnDevNull}, {2, lorvan::kSpawnDevNull}};
  return lorvan::Spawn(argv, options).exit_status == 0;
}

// The fair reference for five ranges: libcurl's multi interface fetching
// the same five ranges as the updater, in parallel on one thread, each
// written in place into one file; with libcurl's receive buffer, or one of
// `buffer` bytes; each block written as it comes, or held back until
// `coalesce` bytes of its range have come, as the updater does.
bool MultiRanges(const std::string& url,
                 const std::string& target,
                 uint64_t length,
                 uint32_t count,
                 long buffer = 0,
                 size_t coalesce = 0) {
  int fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(length)) != 0)
    return false;
  struct Part {
    int fd;
    uint64_t at;
    size_t coalesce;
    std::string held;
    bool Write() {
      ssize_t w = pwrite(fd, held.data(), held.size(), static_cast<off_t>(at));
      if (w != static_cast<ssize_t>(held.size()))
        return false;
      at += held.size();
      held.clear();
      return true;
    }
  };
  auto parts = zor::CurlDownloader::Split(length, count);
  std::vector<Part> state(parts.size());
  std::vector<std::string> ranges(parts.size());
  CURLM* multi = curl_multi_init();
  std::vector<CURL*> easies;
  for (size_t i = 0; i < parts.size(); ++i) {
    state[i].fd = fd;
    state[i].at = parts[i].first;
    state[i].coalesce = coalesce;
    state[i].held.reserve(coalesce);
    ranges[i] = std::to_string(parts[i].first) + "-" +
                std::to_string(parts[i].first + parts[i].second - 1);
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_RANGE, ranges[i].c_str());
    if (buffer)
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer);
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION,
        +[](char* data, size_t size, size_t n, void* user) -> size_t {
          auto* p = static_cast<Part*>(user);
          p->held.append(data, size * n);
          if (p->held.size() >= p->coalesce && !p->Write())
            return 0;
          return size * n;
        });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &state[i]);
    curl_multi_add_handle(multi, e);
    easies.push_back(e);
  }
  int running = 1;
  while (running) {
    if (curl_multi_perform(multi, &running) != CURLM_OK)
      break;
    if (running)
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  bool ok = true;
  for (Part& p : state)
    ok = p.Write() && ok;
  int left;
  while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
    if (m->msg == CURLMSG_DONE && m->data.result != CURLE_OK)
      ok = false;
  }
  for (CURL* e : easies) {
    curl_multi_remove_handle(multi, e);
    curl_easy_cleanup(e);
  }
  curl_multi_cleanup(multi);
  return close(fd) == 0 && ok;
}

// The curl tool fetching the same five ranges in parallel (-Z), each into
// a file of its own (process start included).
bool ToolRanges(const std::string& url,
                const std::string& target,
                uint64_t length,
                uint32_t count) {
  std::vector<std::string> argv = {"curl", "-s", "-Z", "--parallel-max",
                                   std::to_string(count)};
  auto parts = zor::CurlDownloader::Split(length, count);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      argv.push_back("--next");
    argv.insert(argv.end(),
                {"-s", "-r",
                 std::to_string(parts[i].first) + "-" +
                     std::to_string(parts[i].first + parts[i].second - 1),
                 "-o", target + "." + std::to_string(i), url});
  }
  return Tool(argv);
}

}  // namespace

int main(int argc, char** argv) {
  // "--ours-only" first: the updater's download alone, for a profiler.
  const bool ours_only = argc > 1 && std::string(argv[1]) == "--ours-only";
  if (ours_only) {
    --argc;
    ++argv;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  const size_t mb = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100;
  lorvan::TempDir temp("zor-bench");
  const fs::path dir = temp.path();
  fs::create_directories(dir / "www");
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  {
    std::mt19937_64 rng(1);
    std::ofstream out(dir / "www" / "pkg.zip", std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    for (size_t i = 0; i < mb; ++i) {
      for (auto& v : block)
        v = rng();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  lorvan::NginxServer nginx;
  if (!nginx.Start(dir / "www")) {
    std::fprintf(stderr, "nginx: %s\n", nginx.error().c_str());
    return 1;
  }
  const std::string url = nginx.url("/pkg.zip");
  const std::string target = (dir / "update.zip").string();
  zor::CurlDownloader::Init();

  const uint64_t length = uint64_t{mb} << 20;
  const uint32_t segments = zor::CurlDownloader::SegmentCount(
      length, true, zor::CurlDownloader::g_curlDownCfg.thread_count,
      zor::CurlDownloader::g_curlDownCfg.block_size);
  auto ours = [&] {
    fs::remove(target);
    zor::CurlDownloader d;
    return d.Start(url, target) && d.WaitForFinish();
  };
  if (ours_only) {
    // For a profiler: the updater's download alone.
    std::printf("download %zu MB from nginx: zorUpdater %.1f ms\n", mb,
                InterleavedMediansMs(runs, {ours})[0]);
    return 0;
  }
  const long big = zor::CurlDownloader::kReceiveBuffer;
  const size_t held = zor::CurlDownloader::kWriteBlock;
  const std::vector<double> download = InterleavedMediansMs(
      runs, {ours,
             [&] {
               return Tool({"curl", "-s", "-o", target, url});
             },
             [&] {
               fs::remove(target);
               return MultiRanges(url, target, length, segments);
             },
             [&] {
               fs::remove(target);
               return MultiRanges(url, target, length, segments, big);
             },
             [&] {
               fs::remove(target);
               return MultiRanges(url, target, length, segments, big, held);
             },
             [&] { return ToolRanges(url, target, length, segments); }});
  std::printf(
      "download %zu MB from nginx: zorUpdater %.1f ms; curl one stream %.1f "
      "ms; %u ranges in parallel: libcurl multi %.1f ms, with the updater's "
      "%ld KB buffers %.1f ms, and its %zu KB writes %.1f ms; curl -Z %.1f "
      "ms\n",
      mb, download[0], download[1], segments, download[2], big / 1024,
      download[3], held / 1024, download[4], download[5]);
  // The updater's file again, for the digests below.
  fs::remove(target);
  {
    zor::CurlDownloader d;
    if (!d.Start(url, target) || !d.WaitForFinish())
      return 1;
  }

  char sum[33];
  double md5 = MedianMs(
      runs, [&] { return Compute_file_md5(target.c_str(), sum) == 0; });
  double md5sum = MedianMs(runs, [&] { return Tool({"md5sum", target}); });
  // The same digest over the bytes already in memory: what is left once
  // the file's 1 KB reads are taken away.
  std::string bytes;
  {
    std::ifstream in(target, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in),
                 std::istreambuf_iterator<char>());
  }
  double in_memory =
      MedianMs(runs, [&] { return zor::Md5::HexOf(bytes).size() == 32; });
  // And the reads alone, in the same 1 KB blocks.
  double reads = MedianMs(runs, [&] {
    int fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
    char block[1024];
    while (read(fd, block, sizeof block) > 0) {
    }
    return close(fd) == 0;
  });
  std::printf(
      "MD5 of %zu MB: Compute_file_md5 %.1f ms, md5sum %.1f ms; "
      "digest in memory %.1f ms, 1 KB reads alone %.1f ms\n",
      mb, md5, md5sum, in_memory, reads);
  nginx.Stop();
  return 0;
}
