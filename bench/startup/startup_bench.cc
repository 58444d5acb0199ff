// Start-up cost of the client: from starting Lorvan to the moment its page
// has its first engine answer (the page reports it to the local server),
// against starting Chromium alone, headless, until the same kind of page has
// loaded. Median of several runs each, in one run of this program. With
// --windowed both run on an Xvfb of their own instead: the client in its own
// window holding Chromium's, Chromium alone in an app window of its own.
// --previous=PROGRAM also times another build of the client (an earlier
// commit's) in the same runs.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/spawn.h"
#include "base/testing/build_paths.h"
#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using lorvan::HttpTestRequest;
using lorvan::HttpTestResponse;

struct Arrivals {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  Clock::time_point last;

  void Note() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    last = Clock::now();
    changed.notify_all();
  }
  // The arrival time of the n-th report, or nothing within the bound.
  bool WaitFor(int n, Clock::time_point* at) {
    std::unique_lock<std::mutex> lock(mutex);
    if (!changed.wait_for(lock, std::chrono::seconds(60),
                          [&] { return count >= n; }))
      return false;
    *at = last;
    return true;
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

// Xvfb on a display number it chooses; its name (":N"), or "" when it did
// not start.
std::string StartXvfb(pid_t* pid) {
  int report[2];
  if (pipe(report) != 0)
    return "";
  lorvan::SpawnOptions options;
  options.fds = {{3, report[1]}};
  lorvan::SpawnResult xvfb =
      // A desktop's X server always has clients (its window manager, a
      // panel), so it never resets when one of them leaves; a bare Xvfb
      // resets whenever its last client goes, and a connection made then
      // waits tens of milliseconds for the reset.
      lorvan::Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset",
                     "-screen", "0", "1600x1000x24"},
                    options);
  close(report[1]);
  std::string number;
  char c;
  while (xvfb.started && read(report[0], &c, 1) == 1 && c != '\n')
    number += c;
  close(report[0]);
  *pid = xvfb.started ? xvfb.pid : -1;
  return number.empty() ? "" : ":" + number;
}

int main(int argc, char** argv) {
  bool windowed = false;
  int runs = 7;
  std::string previous;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--windowed")
      windowed = true;
    else if (arg.rfind("--previous=", 0) == 0)
      previous = arg.substr(11);
    else
      runs = std::max(1, atoi(argv[i]));
  }
  // Ended however the bench ends (a client that does not answer too).
  std::optional<lorvan::ChildProcess> xvfb;
  std::string display;
  if (windowed) {
    pid_t pid = -1;
    display = StartXvfb(&pid);
    if (pid > 0)
      xvfb.emplace(pid);
    if (display.empty()) {
      std::fprintf(stderr, "cannot start Xvfb\n");
      return 1;
    }
  }
  lorvan::HttpTestServer server;
  if (!server.Start()) {
    std::fprintf(stderr, "cannot start the local server\n");
    return 1;
  }
  Arrivals answered, loaded;
  server.SetResponse(
      "/client.html",
      HttpTestResponse::Make(
          200,
          "<!DOCTYPE html><html><body><script>"
          "window.cefQuery({request: JSON.stringify({funcName: 'GetVersion',"
          " params: {}}), onSuccess: function() {"
          " fetch('/answered', {method: 'POST'}).then(function() {"
          " window.cefQuery({request: JSON.stringify({funcName: 'Shutdown',"
          " params: {}}), onSuccess: function() {}, onFailure: function() {}"
          "}); }); }, onFailure: function() {} });"
          "</script></body></html>",
          "text/html"));
  server.SetResponse("/plain.html", HttpTestResponse::Make(
                                        200,
                                        "<!DOCTYPE html><html><body><script>"
                                        "fetch('/loaded', {method: 'POST'});"
                                        "</script></body></html>",
                                        "text/html"));
  server.SetHandler("/answered", [&](const HttpTestRequest&) {
    answered.Note();
    return HttpTestResponse::Make(200, "");
  });
  server.SetHandler("/loaded", [&](const HttpTestRequest&) {
    loaded.Note();
    return HttpTestResponse::Make(200, "");
  });

  lorvan::TempDir temp("startup_bench");
  const std::string home = temp.str();
  const std::string origin = "http://" + server.host_port();
  std::vector<std::string> env = lorvan::ClientEnv(display, home, origin);
  const std::string configured = lorvan::settings::Get("chromium");
  const std::string chromium = configured.empty() ? "chromium" : configured;

  std::vector<double> client_ms, previous_ms, chromium_ms;
  int answers = 0;
  // A client, from exec to its page's first answered query.
  auto time_client = [&](const std::string& program, std::vector<double>* ms) {
    lorvan::SpawnOptions options;
    options.env = env;
    Clock::time_point start = Clock::now();
    lorvan::SpawnResult client =
        lorvan::Spawn({program, "--url=" + origin + "/client.html"}, options);
    lorvan::ChildProcess client_process(client.pid);
    Clock::time_point at;
    if (!client.started || !answered.WaitFor(++answers, &at)) {
      std::fprintf(stderr, "%s did not answer\n", program.c_str());
      return false;  // the client is killed on the way out
    }
    ms->push_back(
        std::chrono::duration<double, std::milli>(at - start).count());
    client_process.Wait();
    return true;
  };
  for (int i = 0; i < runs; ++i) {
    // Whichever client goes first in a round is the slower by some 10 ms
    // (timed against the same program twice): the two take turns.
    const bool previous_first = !previous.empty() && i % 2 == 1;
    if (previous_first && !time_client(previous, &previous_ms))
      return 1;
    if (!time_client(LORVAN_PROGRAM, &client_ms))
      return 1;
    if (!previous.empty() && !previous_first &&
        !time_client(previous, &previous_ms))
      return 1;
    Clock::time_point at;

    // Chromium alone, headless, with a fresh profile like the client's.
    std::string profile = home + "/chromium" + std::to_string(i);
    std::vector<std::string> args = {chromium,
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--user-data-dir=" + profile};
    if (geteuid() == 0)
      args.push_back("--no-sandbox");
    if (windowed) {
      args.push_back("--app=" + origin + "/plain.html");
    } else {
      args.push_back("--headless");
      args.push_back(origin + "/plain.html");
    }
    lorvan::SpawnOptions plain;
    plain.env = {"DISPLAY=" + display, "WAYLAND_DISPLAY="};
    Clock::time_point start = Clock::now();
    lorvan::SpawnResult browser = lorvan::Spawn(args, plain);
    lorvan::ChildProcess browser_process(browser.pid);
    if (!browser.started || !loaded.WaitFor(i + 1, &at)) {
      std::fprintf(stderr, "Chromium did not load the page\n");
      return 1;
    }
    chromium_ms.push_back(
        std::chrono::duration<double, std::milli>(at - start).count());
    browser_process.Terminate(std::chrono::seconds(10));
  }
  if (xvfb)
    xvfb->Terminate(std::chrono::seconds(10));

  const double client = Median(client_ms);
  const double alone = Median(chromium_ms);
  std::printf("runs: %d%s\n", runs, windowed ? ", windowed on Xvfb" : "");
  std::printf("Lorvan, start to first answered query: %8.1f ms (median)\n",
              client);
  std::printf("Chromium alone, start to page loaded:  %8.1f ms (median)\n",
              alone);
  std::printf("client over Chromium alone:            %8.1f ms (x%.2f)\n",
              client - alone, alone > 0 ? client / alone : 0.0);
  if (!previous_ms.empty()) {
    const double before = Median(previous_ms);
    std::printf("previous client, start to answer:      %8.1f ms (median)\n",
                before);
    std::printf("previous client over Chromium alone:   %8.1f ms (x%.2f)\n",
                before - alone, alone > 0 ? before / alone : 0.0);
  }
  return 0;
}
