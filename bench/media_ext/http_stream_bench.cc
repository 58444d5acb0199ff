// Reads one 256 MiB file whole from nginx on 127.0.0.1, plain and over TLS,
// through our URL layer, our byte stream, Debian's http (avio_open2) and
// libcurl in-process. Prints MB/s as medians of interleaved runs, their
// spread, and the ratio of each to Debian's http of the same transport.
// One read takes about a tenth of a second, so on a shared machine a
// single deschedule moves a sample by tens of percent: take many rounds
// ("media_ext_http_bench [rounds]", default 21) and compare medians.
#include <curl/curl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/testing/nginx_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_url.h"
#include "media_ext/testing/socket_peer.h"

namespace {

// 268435456 bytes. Every reader's total is compared with this, so a changed size needs no other
// edit as long as it stays a multiple of the 1 MiB block written in main.
constexpr int64_t kFileSize = 256LL << 20;
constexpr int kDefaultRounds = 21;
constexpr int kReadSize = 32768;

using Reader = std::function<int64_t()>;  // bytes read, -1 on failure

// The dictionary is freed before the result is checked, so a failed open leaves nothing behind.
int64_t OurUrlLayer(const std::string& url, const std::string& ca) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "ca_file", ca.c_str(), 0);
  URLContext* h = nullptr;
  int ret = ffurl_open_whitelist(&h, url.c_str(), AVIO_FLAG_READ, nullptr,
                                 &opts, nullptr, nullptr, nullptr);
  av_dict_free(&opts);
  if (ret < 0)
    return -1;
  std::vector<unsigned char> buf(kReadSize);
  int64_t total = 0;
  int n;
  // A read may return less than asked, so the loop sums the pieces until 0 or an error. An error
  // part-way yields a short total, not -1; main catches it by comparing with kFileSize.
  while ((n = ffurl_read(h, buf.data(), kReadSize)) > 0)
    total += n;
  ffurl_closep(&h);
  return total;
}

// Shared by our byte stream and the framework's, so both rows run the same reading loop and differ
// in what lies beneath the AVIOContext.
int64_t Drain(AVIOContext* pb) {
  std::vector<unsigned char> buf(kReadSize);
  int64_t total = 0;
  int n;
  while ((n = avio_read(pb, buf.data(), kReadSize)) > 0)
    total += n;
  return total;
}

int64_t OurByteStream(const std::string& url, const std::string& ca) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "ca_file", ca.c_str(), 0);
  AVIOContext* pb = nullptr;
  int ret = ffio_open_whitelist(&pb, url.c_str(), AVIO_FLAG_READ, nullptr,
                                &opts, nullptr, nullptr);
  av_dict_free(&opts);
  if (ret < 0)
    return -1;
  int64_t total = Drain(pb);
  mx_avio_closep(&pb);
  return total;
}

int64_t Framework(const std::string& url, const std::string& ca) {
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "ca_file", ca.c_str(), 0);
  // Asks the framework to check the server's certificate against ca_file, so that its https figure
  // includes that work.
  av_dict_set(&opts, "tls_verify", "1", 0);
  AVIOContext* pb = nullptr;
  int ret = avio_open2(&pb, url.c_str(), AVIO_FLAG_READ, nullptr, &opts);
  av_dict_free(&opts);
  if (ret < 0)
    return -1;
  int64_t total = Drain(pb);
  avio_closep(&pb);
  return total;
}

// libcurl treats any return value other than size * n as a write error and aborts the transfer, so
// the full count must be returned even though the data is dropped.
size_t Discard(char*, size_t size, size_t n, void* total) {
  *static_cast<int64_t*>(total) += static_cast<int64_t>(size * n);
  return size * n;
}

int64_t Curl(const std::string& url, const std::string& ca) {
  CURL* c = curl_easy_init();
  int64_t total = 0;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &total);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  // CURLE_OK does not mean the file arrived: an HTTP error page also completes normally here. Its
  // size differs from kFileSize, so main still rejects it.
  return rc == CURLE_OK ? total : -1;
}

// For an even count this is the upper of the two middle values: index 2 of 4. The list must not be
// empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // At least one round is run, as the medians below need a sample; a word instead of a number
  // becomes 0 in atoi and then 1.
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;
  av_log_set_level(AV_LOG_QUIET);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  lorvan::TempDir temp("http_stream_bench");
  const std::string dir = temp.str();
  // The servers get only this subdirectory as their root, which keeps the key and certificate in
  // dir out of what they serve.
  const std::filesystem::path www = std::filesystem::path(dir) / "www";
  std::filesystem::create_directories(www);
  {
    std::vector<char> bytes(1 << 20);
    std::mt19937 rng(1);
    for (char& c : bytes)
      c = static_cast<char>(rng());
    FILE* f = fopen((www / "big.bin").c_str(), "wb");
    // One random 1 MiB block is written 256 times, so the whole file never has to be held in
    // memory.
    for (int64_t i = 0; i < kFileSize / static_cast<int64_t>(bytes.size()); ++i)
      fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  const std::string ca = dir + "/cert.pem";
  lorvan::NginxServer plain, tls;
  // The tests run left to right and stop at the first failure, so the certificate exists before
  // the TLS server starts. The same cert.pem is the server's certificate and the CA the clients
  // check it against.
  if (!lorvan::NginxServer::Available() ||
      !media_ext_testing::MakeTestCertificate(dir) || !plain.Start(www) ||
      !tls.StartTls(www, ca, dir + "/key.pem")) {
    fprintf(stderr, "nginx is needed: %s %s\n", plain.error().c_str(),
            tls.error().c_str());
    return 1;
  }
  printf("server: nginx on 127.0.0.1, file %lld MiB, %d interleaved rounds\n",
         static_cast<long long>(kFileSize >> 20), rounds);
  struct Route {
    const char* name;
    int64_t (*read)(const std::string&, const std::string&);
    bool https;
    std::vector<double> mbps;
  };
  // The order is relied on below: rows 2 and 5 are the bases of the ratios, and row 1 is compared
  // with row 2 round by round. A row inserted ahead of them means changing those indices.
  std::vector<Route> routes = {
      {"http: our URL layer", OurUrlLayer, false, {}},
      {"http: our byte stream", OurByteStream, false, {}},
      {"http: Debian's http (avio_open2)", Framework, false, {}},
      {"http: libcurl, discarding", Curl, false, {}},
      {"https: our byte stream", OurByteStream, true, {}},
      {"https: Debian's https (avio_open2)", Framework, true, {}},
  };
  for (int round = 0; round < rounds; ++round) {
    // Each round starts at another route, so none always follows the same
    // one (a TLS read warms the caches differently from a plain one).
    for (size_t k = 0; k < routes.size(); ++k) {
      // With six routes, round 7 starts at route 1 and ends at route 0. The reference is needed so
      // that the sample lands in the table and not in a copy.
      Route& r = routes[(k + round) % routes.size()];
      const std::string url = (r.https ? tls : plain).url("/big.bin");
      auto start = std::chrono::steady_clock::now();
      int64_t n = r.read(url, ca);
      double s = std::chrono::duration<double>(
                     std::chrono::steady_clock::now() - start)
                     .count();
      if (n != kFileSize) {
        fprintf(stderr, "%s: read %lld bytes\n", r.name,
                static_cast<long long>(n));
        // A failed read counts as 0 instead of being left out. Every route thus keeps one sample
        // per round, which the pairing by index further down needs.
        r.mbps.push_back(0);
        continue;
      }
      // The unit is MiB per second: 256 MiB in 0.1 s gives 2560.
      r.mbps.push_back(static_cast<double>(n) / (1 << 20) / s);
    }
  }
  // Each transport has its own base, so the two framework rows print a ratio of 1.00 and the cost
  // of TLS does not enter the https ratios.
  const double http_base = Median(routes[2].mbps);
  const double https_base = Median(routes[5].mbps);
  printf("%-36s %10s %8s %19s\n", "route", "MB/s", "ratio", "min - max MB/s");
  for (const Route& r : routes) {
    const double m = Median(r.mbps);
    const auto [lo, hi] = std::minmax_element(r.mbps.begin(), r.mbps.end());
    printf("%-36s %10.1f %8.2f %9.0f - %7.0f\n", r.name, m,
           m / (r.https ? https_base : http_base), *lo, *hi);
  }
  // Each round's ratio of our byte stream to Debian's http: how far one
  // round strays.
  std::vector<double> round_ratio;
  // Rounds where the framework's read failed are skipped to avoid dividing by zero. A failure on
  // our side stays in as a ratio of 0.
  for (int i = 0; i < rounds; ++i) {
    if (routes[2].mbps[i] > 0)
      round_ratio.push_back(routes[1].mbps[i] / routes[2].mbps[i]);
  }
  // If every such round was skipped there is no median, and minmax_element would return end
  // iterators that must not be dereferenced.
  if (!round_ratio.empty()) {
    const auto [lo, hi] =
        std::minmax_element(round_ratio.begin(), round_ratio.end());
    printf(
        "http, our byte stream / Debian's, per round: median %.2f, "
        "%.2f - %.2f\n",
        Median(round_ratio), *lo, *hi);
  }
  plain.Stop();
  tls.Stop();
  curl_global_cleanup();
  return 0;
}
