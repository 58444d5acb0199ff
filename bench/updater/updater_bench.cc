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
#include <thread>
#include <vector>

#include <curl/curl.h>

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
// `prepare` (when given) runs before each run and `check` after it, both
// outside the time taken.
std::vector<double> InterleavedMediansMs(
    int runs,
    const std::vector<std::function<bool()>>& ways,
    const std::function<void()>& prepare = {},
    const std::function<bool(bool ran)>& check = {}) {
  std::vector<std::vector<double>> ms(ways.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t w = 0; w < ways.size(); ++w) {
      if (prepare)
        prepare();
      auto begin = std::chrono::steady_clock::now();
      const bool ran = ways[w]();
      const double took = std::chrono::duration<double, std::milli>(
                              std::chrono::steady_clock::now() - begin)
                              .count();
      if (!(check ? check(ran) : ran)) {
        std::fprintf(stderr, "run failed\n");
        return std::vector<double>(ways.size(), -1);
      }
      ms[w].push_back(took);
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

// The reference for the updater's download, like for like: the same ranges
// (five for 100 MB), each on a thread of its own with its own easy handle
// and the updater's receive buffer, each range's bytes written in place
// into one file in blocks of `block` bytes.
bool ThreadedRanges(const std::string& url,
                    const std::string& target,
                    uint64_t length,
                    uint32_t count,
                    long buffer,
                    size_t block) {
  int fd = open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(length)) != 0)
    return false;
  struct Part {
    int fd;
    uint64_t at;
    size_t block;
    std::string held;
    bool ok = true;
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
  std::vector<std::thread> threads;
  for (size_t i = 0; i < parts.size(); ++i) {
    state[i].fd = fd;
    state[i].at = parts[i].first;
    state[i].block = block;
    state[i].held.reserve(block);
    threads.emplace_back([&url, &part = state[i], range = parts[i], buffer] {
      const std::string text = std::to_string(range.first) + "-" +
                               std::to_string(range.first + range.second - 1);
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_RANGE, text.c_str());
      curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer);
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(
          e, CURLOPT_WRITEFUNCTION,
          +[](char* data, size_t size, size_t n, void* user) -> size_t {
            auto* p = static_cast<Part*>(user);
            p->held.append(data, size * n);
            if (p->held.size() >= p->block && !p->Write())
              return 0;
            return size * n;
          });
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &part);
      part.ok = curl_easy_perform(e) == CURLE_OK && part.Write();
      curl_easy_cleanup(e);
    });
  }
  bool ok = true;
  for (size_t i = 0; i < threads.size(); ++i) {
    threads[i].join();
    ok = ok && state[i].ok;
  }
  return close(fd) == 0 && ok;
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
  // Each run of ours also split at the return of Start (its three probes,
  // the temp file made and sized, the segment threads started) from the
  // rest (the ranges, then the truncation and rename).
  std::vector<double> start_ms, finish_ms;
  auto since = [](std::chrono::steady_clock::time_point begin) {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now() - begin)
        .count();
  };
  auto ours = [&] {
    zor::CurlDownloader d;
    auto begin = std::chrono::steady_clock::now();
    if (!d.Start(url, target))
      return false;
    start_ms.push_back(since(begin));
    begin = std::chrono::steady_clock::now();
    const bool ok = d.WaitForFinish();
    finish_ms.push_back(since(begin));
    return ok;
  };
  // The last run's file goes, and every dirty page of it reaches the disk,
  // before the next run's time starts: otherwise whichever way follows a
  // write of 100 MB pays for its writeback (some 30 ms here).
  auto clean = [&] {
    fs::remove(target);
    sync();
  };
  if (ours_only) {
    // For a profiler: the updater's download alone.
    std::printf("download %zu MB from nginx: zorUpdater %.1f ms\n", mb,
                InterleavedMediansMs(runs, {ours}, clean)[0]);
    return 0;
  }
  const long buffer = zor::CurlDownloader::kReceiveBuffer;
  const size_t block = zor::CurlDownloader::kWriteBlock;
  // Every download is checked against the package's digest, outside the
  // time taken: a fast wrong file counts as a failed run.
  char expected[33];
  if (Compute_file_md5((dir / "www" / "pkg.zip").c_str(), expected) != 0)
    return 1;
  auto whole = [&](bool ran) {
    char got[33];
    if (!ran || Compute_file_md5(target.c_str(), got) != 0 ||
        std::string(got) != expected) {
      std::fprintf(stderr, "download differs from the package\n");
      return false;
    }
    return true;
  };
  const std::vector<double> download = InterleavedMediansMs(
      runs,
      {ours,
       [&] {
         return ThreadedRanges(url, target, length, segments, buffer, block);
       },
       [&] {
         return Tool({"curl", "-s", "-o", target, url});
       }},
      clean, whole);
  std::printf(
      "download %zu MB from nginx, every file's MD5 checked: zorUpdater %.1f "
      "ms; %u ranges on %u threads, %ld KB buffers, %zu KB writes %.1f ms "
      "(ours against it: %.2fx); curl one stream %.1f ms\n",
      mb, download[0], segments, segments, buffer / 1024, block / 1024,
      download[1], download[1] / download[0], download[2]);
  // Where ours spends what the reference does not: the three probes alone
  // (the same requests, each on a handle of its own, as ours makes them),
  // and the finish alone (the temp file with its trailer cut to the
  // package's length and renamed to the target).
  auto probes = [&] {
    bool ok = true;
    for (const char* range : {"", "0-", "1-1024"}) {
      CURL* e = curl_easy_init();
      curl_easy_setopt(e, CURLOPT_URL, url.c_str());
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(
          e, CURLOPT_WRITEFUNCTION,
          +[](char*, size_t size, size_t n, void*) { return size * n; });
      if (*range)
        curl_easy_setopt(e, CURLOPT_RANGE, range);
      if (std::string(range) != "1-1024")
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
      ok = curl_easy_perform(e) == CURLE_OK && ok;
      curl_easy_cleanup(e);
    }
    return ok;
  };
  const double probes_ms = MedianMs(runs, probes);
  std::vector<double> final_ms;
  for (int i = 0; i < runs && fs::exists(target); ++i) {
    const std::string temp = target + ".dltmp";
    fs::rename(target, temp);
    if (truncate(temp.c_str(), static_cast<off_t>(length + 24 * segments + 8)))
      return 1;
    sync();
    const auto begin = std::chrono::steady_clock::now();
    if (truncate(temp.c_str(), static_cast<off_t>(length)) != 0 ||
        rename(temp.c_str(), target.c_str()) != 0)
      return 1;
    final_ms.push_back(since(begin));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1.0 : v[v.size() / 2];
  };
  std::printf(
      "zorUpdater's download split: Start (probes, temp file, threads) %.2f "
      "ms, WaitForFinish (ranges, truncation, rename) %.1f ms; the three "
      "probes alone %.2f ms; truncation and rename alone %.2f ms\n",
      median(start_ms), median(finish_ms), probes_ms, median(final_ms));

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
