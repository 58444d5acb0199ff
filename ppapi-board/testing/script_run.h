// The bundle's board plug-in in a pepper_host process of its own, driven by
// a script of steps: the events it printed, its exit status and its peak
// resident memory.
#ifndef LORVAN_PPAPI_BOARD_TESTING_SCRIPT_RUN_H_
#define LORVAN_PPAPI_BOARD_TESTING_SCRIPT_RUN_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/spawn.h"
#include "platform/skia/skia.h"

namespace board_testing {

using nlohmann::json;

inline json Message(const std::string& name, const json& params) {
  return {{"cmd", "message"},
          {"data", {{"funcName", name}, {"params", params}}}};
}

inline json Mouse(const char* type, int x, int y) {
  return {{"cmd", "input"},
          {"event", {{"type", type}, {"x", x}, {"y", y}, {"button", 0}}}};
}

// A brush stroke of the mouse along y from x0 to x1.
inline void AddStroke(json& steps, int x0, int x1, int y) {
  steps.push_back(Mouse("mousedown", x0, y));
  for (int x = x0 + 10; x < x1; x += 10)
    steps.push_back(Mouse("mousemove", x, y));
  steps.push_back(Mouse("mouseup", x1, y));
}

inline json InitParams(int width,
                       int height,
                       const std::string& class_id,
                       const std::string& user_id) {
  return {{"xPos", 0},
          {"yPos", 0},
          {"width", width},
          {"height", height},
          {"classId", class_id},
          {"userId", user_id},
          {"clientName", "web"},
          {"devicePixelRatio", 1},
          {"openDataChannel", false}};
}

// Waits for the answer of a "requestSnapShort" of (docId, page) and keeps
// the picture it carries.
inline void AddSnapshot(json& steps, int doc_id, int page) {
  steps.push_back(Message("requestSnapShort",
                          {{"docId", doc_id}, {"page", page}, {"type", 1}}));
  steps.push_back({{"cmd", "waitFor"},
                   {"key", "funcName"},
                   {"value", "requestSnapShortResult"}});
}

struct ScriptRun {
  bool started = false;
  int exit_status = -1;
  std::string output;
  std::vector<json> events;
  long peak_kb = 0;  // the process's peak resident set (VmHWM)

  // The pictures of the "requestSnapShortResult" answers, in order.
  std::vector<SkBitmap> Snapshots() const;
  bool HasMessage(const std::string& name) const {
    for (const json& e : events) {
      if (e.value("event", "") == "message" && e["data"].is_object() &&
          e["data"].value("funcName", "") == name)
        return true;
    }
    return false;
  }
};

inline SkBitmap DecodePng(const std::string& png) {
  SkBitmap out;
  sk_sp<SkImage> image =
      SkImage::MakeFromEncoded(SkData::MakeWithCopy(png.data(), png.size()));
  if (image && out.tryAllocPixels(
                   SkImageInfo::MakeN32Premul(image->width(), image->height())))
    image->readPixels(out.pixmap(), 0, 0);
  return out;
}

inline std::vector<SkBitmap> ScriptRun::Snapshots() const {
  std::vector<SkBitmap> out;
  for (const json& e : events) {
    if (e.value("event", "") != "message" || !e["data"].is_object() ||
        e["data"].value("funcName", "") != "requestSnapShortResult")
      continue;
    std::string png;
    if (lorvan::Base64Decode(
            e["data"]["params"]["data"]["$arraybuffer"].get<std::string>(),
            &png))
      out.push_back(DecodePng(png));
  }
  return out;
}

// The whole file; empty when it cannot be read.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Pixels of the area that differ from the page's plain background (the
// colour at (2, 2)).
inline int Marked(const SkBitmap& page, SkIRect area) {
  int count = 0;
  const SkColor plain = page.getColor(2, 2);
  for (int y = area.top(); y < area.bottom(); ++y) {
    for (int x = area.left(); x < area.right(); ++x)
      count += page.getColor(x, y) != plain;
  }
  return count;
}

// Every log line the board wrote under `home`.
inline std::string ReadBoardLogs(const std::filesystem::path& home) {
  std::string all;
  std::error_code error;
  const std::filesystem::path logs = home / "vrnd" / "logs" / "ppapi-board";
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(logs, error)) {
    if (!entry.is_regular_file())
      continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    all += text.str();
  }
  return all;
}

// Runs `steps` with XDG_DATA_HOME at `home` (the script is written there);
// `wrapper` (a program and its arguments) starts pepper_host when given;
// `script` names the script's file when processes run side by side.
inline ScriptRun RunBoardScript(const json& steps,
                                const std::filesystem::path& home,
                                const std::string& plugin,
                                const std::string& pepper_host,
                                std::vector<std::string> wrapper = {},
                                std::filesystem::path script = {}) {
  ScriptRun run;
  if (script.empty())
    script = home / "script.json";
  std::ofstream(script) << json({{"steps", steps}}).dump();
  int out[2];
  if (pipe(out) != 0)
    return run;
  lorvan::SpawnOptions options;
  options.env = {"XDG_DATA_HOME=" + home.string()};
  options.fds = {{1, out[1]}};
  for (const std::string& arg : {pepper_host, std::string("--plugin"), plugin,
                                 std::string("--script"), script.string()})
    wrapper.push_back(arg);
  lorvan::SpawnResult child = lorvan::Spawn(wrapper, options);
  close(out[1]);
  run.started = child.started;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    break;
  }
  close(out[0]);
  if (!child.started)
    return run;
  // The kernel keeps the child's peak resident set for its parent.
  int status = 0;
  struct rusage usage {};
  while (wait4(child.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.peak_kb = usage.ru_maxrss;
  run.exit_status = WIFEXITED(status)     ? WEXITSTATUS(status)
                    : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                          : -1;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    json event = json::parse(line, nullptr, false);
    if (event.is_object())
      run.events.push_back(event);
  }
  return run;
}

}  // namespace board_testing

#endif  // LORVAN_PPAPI_BOARD_TESTING_SCRIPT_RUN_H_
