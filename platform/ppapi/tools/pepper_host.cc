// pepper_host: runs one plug-in library in its own process.
//
//   pepper_host --plugin LIB --fd N        serve the parent on socket fd N
//   pepper_host --plugin LIB --script FILE run a JSON script, print events
//
// Audio goes to the sound server or device (`--audio system`, the default)
// or nowhere (`--audio silent`: streams still run, paced by the steady
// clock), so that tests never sound on a desk. Silent also quiets a
// plug-in's own audio device unless LORVAN_SELVO_OUTPUT already says where.
//
// The commands, events and the script form are described in
// ppapi/host/pepper_protocol.h and in the README.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/file_util.h"
#include "base/log.h"
#include "page_socket.h"
#include "ppapi/host/pepper_protocol.h"
#include "ppapi/host/plugin_host.h"
#include "ppapi/var/var_json.h"

namespace {

using lorvan::ppapi::PluginHost;
using nlohmann::json;

int Usage() {
  LORVAN_LOG(kError,
             "usage: pepper_host --plugin LIB (--fd N | --script FILE) "
             "[--audio system|silent]");
  return 2;
}

class Channel {
 public:
  explicit Channel(int fd) : fd_(fd) {}
  void Write(const json& event) {
    std::string line = lorvan::ppapi::JsonText(event) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    // Fails only when the parent is gone; reading will end too.
    lorvan::WriteFully(fd_, line);
  }
  // One line without its newline; false at the end of input.
  bool ReadLine(std::string* line) {
    while (true) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        *line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      char chunk[65536];
      ssize_t n = read(fd_, chunk, sizeof(chunk));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
  std::string buffer_;
};

lorvan::ppapi::HostOptions EventOptions(
    const std::function<void(const json&)>& emit,
    bool silent) {
  lorvan::ppapi::HostOptions options;
  if (silent) {
    options.audio_sink_factory = [] {
      return std::make_unique<lorvan::ppapi::SilentAudioSink>();
    };
  }
  options.on_message = [emit](const lorvan::ppapi::PostedMessage& m) {
    emit({{"event", "message"}, {"instance", m.instance}, {"data", m.data}});
  };
  options.on_cursor = [emit](const lorvan::ppapi::CursorChange& c) {
    emit({{"event", "cursor"},
          {"instance", c.instance},
          {"type", c.type},
          {"hot", {c.hot_spot.x, c.hot_spot.y}}});
  };
  options.on_frame = [emit](PP_Instance instance, bool is_3d,
                            const lorvan::ppapi::Frame& f) {
    // The centre pixel tells a script which picture this is, without a
    // copy of the frame.
    const lorvan::ppapi::Rgba c = f.PixelAt(f.width / 2, f.height / 2);
    emit({{"event", "frame"},
          {"instance", instance},
          {"width", f.width},
          {"height", f.height},
          {"serial", f.serial},
          {"is3d", is_3d},
          {"centre", {c.r, c.g, c.b, c.a}}});
  };
  return options;
}

int ServeSocket(const std::string& plugin, int fd, bool silent) {
  Channel channel(fd);
  auto emit = [&channel](const json& e) { channel.Write(e); };
  lorvan::ppapi::PageSocket page;
  lorvan::ppapi::HostOptions options =
      lorvan::ppapi::WithPageSocket(EventOptions(emit, silent), &page);
  options.queue_messages = false;
  PluginHost host(std::move(options));
  // The page's thread calls into the host: it stops before the host goes.
  struct StopPage {
    lorvan::ppapi::PageSocket& page;
    ~StopPage() { page.Stop(); }
  } stop_page{page};
  std::string error;
  if (!host.Load(plugin, &error)) {
    channel.Write({{"event", "loadFailed"}, {"error", error}});
    return 1;
  }
  json ready = {{"event", "ready"}};
  if (page.Start(&host, &error))
    ready["port"] = page.port();
  else
    LORVAN_LOG(kError, "no page socket: %s", error.c_str());
  channel.Write(ready);
  std::string line;
  bool quit = false;
  while (!quit && channel.ReadLine(&line)) {
    json command = json::parse(line, nullptr, false);
    json reply =
        command.is_discarded()
            ? json{{"event", "error"}, {"error", "not JSON"}}
            : lorvan::ppapi::RunParentCommand(host, page, command, &quit);
    if (!reply.is_null())
      channel.Write(reply);
  }
  return 0;
}

// Whether the regular file at `path` holds `lines` line feeds or more
// before `timeout`; polled, never blocking on what is not a regular file.
bool WaitForLines(const std::string& path,
                  int lines,
                  std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd >= 0 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
      int count = 0;
      char buffer[65536];
      for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        count += static_cast<int>(std::count(buffer, buffer + n, '\n'));
      if (count >= lines) {
        close(fd);
        return true;
      }
    }
    if (fd >= 0)
      close(fd);
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// A script is {"steps": [command, ...]} with the socket commands plus
//   {"cmd":"waitFor","key":"name","value":v,"timeout":ms}
//       a posted dictionary with the key (holding v when "value" is given)
//   {"cmd":"waitFrame","timeout":ms}
//       a frame newer than the last one this script waited for
//   {"cmd":"pause","ms":ms}
//       lets the plug-in run on its own for a while (at most a minute)
//   {"cmd":"waitFile","path":p,"lines":n,"timeout":ms}
//       the regular file p holds at least n line feeds (another process's
//       progress, for tests of two processes)
// A command without "instance" goes to the instance made last.
int RunScript(const std::string& plugin, const std::string& path, bool silent) {
  std::ifstream in(path);
  json script = json::parse(in, nullptr, false);
  if (!in || script.is_discarded() || !script.is_object() ||
      !script.value("steps", json()).is_array()) {
    LORVAN_LOG(kError, "%s is not a script", path.c_str());
    return 1;
  }
  std::mutex out_mutex;
  auto emit = [&out_mutex](const json& e) {
    std::lock_guard<std::mutex> lock(out_mutex);
    std::cout << lorvan::ppapi::JsonText(e) << std::endl;
  };
  PluginHost host(EventOptions(emit, silent));
  std::string error;
  if (!host.Load(plugin, &error)) {
    emit({{"event", "loadFailed"}, {"error", error}});
    return 1;
  }
  PP_Instance current = 0;
  std::map<PP_Instance, uint64_t> frames_seen;  // serials waited for
  bool quit = false;
  try {
    for (json step : script["steps"]) {
      if (!step.is_object()) {
        emit({{"event", "error"}, {"error", "a step is an object"}});
        return 1;
      }
      if (!step.contains("instance"))
        step["instance"] = current;
      const std::string cmd = step.value("cmd", "");
      const auto timeout =
          std::chrono::milliseconds(step.value("timeout", 10000));
      if (cmd == "waitFor") {
        std::string key = step.value("key", "");
        const bool any_value = !step.contains("value");
        bool ok = host.WaitForMessage(
            [&](const lorvan::ppapi::PostedMessage& m) {
              return m.data.is_object() && m.data.contains(key) &&
                     (any_value || m.data[key] == step["value"]);
            },
            timeout, nullptr);
        if (!ok) {
          std::string what =
              any_value ? key
                        : key + " = " + lorvan::ppapi::JsonText(step["value"]);
          emit({{"event", "error"}, {"error", "no message with " + what}});
          return 1;
        }
        continue;
      }
      if (cmd == "pause") {
        const int ms = step.value("ms", 0);
        if (ms < 0 || ms > 60000) {
          emit({{"event", "error"}, {"error", "pause takes 0 to 60000 ms"}});
          return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        host.Sync();
        continue;
      }
      if (cmd == "waitFile") {
        if (!WaitForLines(step.value("path", ""), step.value("lines", 0),
                          timeout)) {
          emit({{"event", "error"}, {"error", "no such file or lines"}});
          return 1;
        }
        host.Sync();
        continue;
      }
      if (cmd == "waitFrame") {
        PP_Instance instance = step.value("instance", 0);
        // The serial only: a copy of the pixels would be one more page.
        uint64_t serial = 0;
        if (!host.WaitForFrame(instance, frames_seen[instance] + 1, timeout,
                               nullptr, &serial)) {
          emit({{"event", "error"}, {"error", "no newer frame"}});
          return 1;
        }
        frames_seen[instance] = serial;
        continue;
      }
      json reply = lorvan::ppapi::RunCommand(host, step, &quit);
      if (!reply.is_null()) {
        emit(reply);
        std::string event = reply.value("event", "");
        if (event == "error" ||
            (event == "dumped" && !reply.value("ok", false)))
          return 1;
        if (event == "created") {
          current = reply.value("instance", 0);
          if (current == 0)
            return 1;
        }
      }
      if (quit)
        break;
    }
  } catch (const json::exception& e) {
    // A value of the wrong type in the script.
    emit({{"event", "error"}, {"error", e.what()}});
    return 1;
  }
  host.Sync();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  lorvan::SetLogSink(std::make_shared<lorvan::StderrSink>("pepper_host: "));
  std::string plugin, script, audio = "system";
  int fd = -1;
  if (argc % 2 == 0)  // a flag without its value
    return Usage();
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--plugin")
      plugin = argv[i + 1];
    else if (flag == "--script")
      script = argv[i + 1];
    else if (flag == "--fd")
      fd = std::atoi(argv[i + 1]);
    else if (flag == "--audio")
      audio = argv[i + 1];
    else
      return Usage();
  }
  if (plugin.empty() || (fd < 0) == script.empty() ||
      (audio != "system" && audio != "silent"))
    return Usage();
  signal(SIGPIPE, SIG_IGN);
  const bool silent = audio == "silent";
  if (silent)
    setenv("LORVAN_SELVO_OUTPUT", "none", /*overwrite=*/0);
  return fd >= 0 ? ServeSocket(plugin, fd, silent)
                 : RunScript(plugin, script, silent);
}
