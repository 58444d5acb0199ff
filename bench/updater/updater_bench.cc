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

bool Tool(const std::vector<std::string>& argv) {
  lorvan::SpawnOptions options;
  options.wait = true;
  options.fds = {{1, lorvan::kSpawnDevNull}};
  return lorvan::Spawn(argv, options).exit_status == 0;
}

}  // namespace

int main(int argc, char** argv) {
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

  double ours = MedianMs(runs, [&] {
    fs::remove(target);
    zor::CurlDownloader d;
    return d.Start(url, target) && d.WaitForFinish();
  });
  double curl = MedianMs(runs, [&] {
    return Tool({"curl", "-s", "-o", target, url});
  });
  std::printf("download %zu MB from nginx: zorUpdater %.1f ms, curl %.1f ms\n",
              mb, ours, curl);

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
