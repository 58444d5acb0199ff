// The adaptive-FLV demuxer tests' shared parts: a ranged server over a
// folder that can hold requests, the ffmpeg-made representations and the
// fixture that opens manifests of them, and playing a stream to its end.
#ifndef LORVAN_MEDIA_EXT_MX_DAFH_TEST_UTIL_H_
#define LORVAN_MEDIA_EXT_MX_DAFH_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/http_test_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_dafh.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

namespace mx_dafh_testing {

using media_ext_testing::Pkt;
using media_ext_testing::ReadAll;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::RunFfmpeg;

// Ranged answers over the files of a folder, written on HttpTestServer's
// raw socket, keeping a log of the ranges asked. A file can be served
// ignoring Range, requests and answers can be held at a gate until it
// opens, and an answer can be cut.
class RangeFolder {
 public:
  struct Request {
    std::string path;
    int64_t start;
    bool done;
    int64_t end = -1;  // the last byte asked for; -1 to the file's end
  };
  explicit RangeFolder(std::string dir) : dir_(std::move(dir)) {
    server_.SetDefaultHandler([this](const lorvan::HttpTestRequest&) {
      lorvan::HttpTestResponse r;
      r.raw = [this](int fd, const lorvan::HttpTestRequest& req) {
        Serve(fd, req);
      };
      return r;
    });
    EXPECT_TRUE(server_.Start());
  }
  ~RangeFolder() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
      held_path_.clear();
      changed_.notify_all();
    }
    server_.Stop();
  }
  std::string url(const std::string& path) const { return server_.url(path); }
  void IgnoreRange(const std::string& path) { ignore_range_ = path; }
  // Answers as if the connection stayed open (no "Connection: close") and
  // closes it all the same, as a server dropping idle connections does.
  void DropSilently() { drop_silently_ = true; }
  // Requests of `path` starting at or after `from` wait until Open(), and
  // answers that reach `from` stop there until then.
  void Hold(const std::string& path, int64_t from) {
    std::lock_guard<std::mutex> g(mu_);
    held_path_ = path;
    held_from_ = from;
  }
  // The next answer of `path` that reaches `at` ends there, its connection
  // closed.
  void CutOnce(const std::string& path, int64_t at) {
    std::lock_guard<std::mutex> g(mu_);
    cut_path_ = path;
    cut_at_ = at;
  }
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    held_path_.clear();
    changed_.notify_all();
  }
  std::vector<Request> log() {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
  }
  // Waits until pred(log) holds.
  void WaitFor(const std::function<bool(const std::vector<Request>&)>& pred) {
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait(lk, [&] { return pred(log_); });
  }
  // Waits up to ten seconds for a client to close a connection held at
  // the gate: false when none did.
  bool WaitClosedAtGate() {
    std::unique_lock<std::mutex> lk(mu_);
    return changed_.wait_for(lk, std::chrono::seconds(10),
                             [&] { return closed_at_gate_ > 0; });
  }
  // Waits until a request is held at the gate.
  void WaitHeld() {
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait(lk, [&] { return held_ > 0; });
  }
  // Waits until every request so far has been answered (false) or one is
  // held at the gate (true).
  bool WaitIdleOrHeld() {
    std::unique_lock<std::mutex> lk(mu_);
    changed_.wait(lk, [&] {
      if (held_ > 0)
        return true;
      for (const Request& r : log_) {
        if (!r.done)
          return false;
      }
      return true;
    });
    return held_ > 0;
  }

 private:
  void Serve(int fd, const lorvan::HttpTestRequest& req) {
    const std::string& head = req.head;
    const std::string& path = req.target;
    int64_t start = 0, end = -1;
    const size_t at = head.find("Range: bytes=");
    if (at != std::string::npos) {
      start = std::stoll(head.substr(at + 13));
      const size_t dash = head.find('-', at + 13);
      if (head[dash + 1] != '\r')
        end = std::stoll(head.substr(dash + 1));
    }
    size_t me;
    {
      std::unique_lock<std::mutex> lk(mu_);
      me = log_.size();
      log_.push_back({path, start, false, end});
      changed_.notify_all();
      if (path == held_path_ && start >= held_from_ &&
          !WaitAtGate(&lk, path, fd)) {
        log_[me].done = true;
        return;
      }
    }
    const std::string body =
        media_ext_testing::ReadFileBytes(dir_ + path.substr(0, path.find('?')));
    const int64_t size = static_cast<int64_t>(body.size());
    const std::string connection =
        drop_silently_ ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
    std::string reply, payload;
    int64_t from = 0;  // the file offset of the payload's first byte
    if (path == ignore_range_ || at == std::string::npos) {
      reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
              connection;
      payload = body;
    } else {
      if (end < 0 || end >= size)
        end = size - 1;
      reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
              std::to_string(start) + "-" + std::to_string(end) + "/" +
              std::to_string(size) +
              "\r\nContent-Length: " + std::to_string(end + 1 - start) +
              connection;
      from = start;
      payload = body.substr(start, end + 1 - start);
    }
    // An offset inside the payload: the bytes before it go first.
    auto inside = [&](int64_t off) {
      return off > from && off < from + static_cast<int64_t>(payload.size());
    };
    std::unique_lock<std::mutex> lk(mu_);
    if (path == cut_path_ && inside(cut_at_)) {
      cut_path_.clear();
      payload.resize(cut_at_ - from);
    } else if (path == held_path_ && inside(held_from_)) {
      const size_t before = held_from_ - from;
      lk.unlock();
      media_ext_testing::SendAll(fd, reply + payload.substr(0, before));
      lk.lock();
      reply.clear();
      payload.erase(0, before);
      if (!WaitAtGate(&lk, path, fd))
        payload.clear();
    }
    lk.unlock();
    reply += payload;
    media_ext_testing::SendAll(fd, reply);
    // The answer counts as done once the connection is closed.
    shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> g(mu_);
    log_[me].done = true;
    changed_.notify_all();
  }

  // Waits at the gate: false when the client closed the connection first.
  bool WaitAtGate(std::unique_lock<std::mutex>* lk,
                  const std::string& path,
                  int fd) {
    ++held_;
    changed_.notify_all();
    bool open = true;
    while (!changed_.wait_for(*lk, std::chrono::milliseconds(10),
                              [&] { return held_path_ != path || stop_; })) {
      pollfd pfd{fd, POLLRDHUP, 0};
      if (poll(&pfd, 1, 0) > 0) {
        open = false;
        ++closed_at_gate_;
        break;
      }
    }
    --held_;
    changed_.notify_all();
    return open;
  }

  std::string dir_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::vector<Request> log_;
  std::string ignore_range_;
  std::atomic<bool> drop_silently_{false};
  std::string held_path_;
  int64_t held_from_ = 0;
  std::string cut_path_;
  int64_t cut_at_ = 0;
  int held_ = 0;
  int closed_at_gate_ = 0;
  // Last, so it stops first.
  lorvan::HttpTestServer server_;
};

struct Rep {
  std::string file;
  bool audio;
  int bitrate;
  int64_t size = 0, head = 0;
};

class DafhTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_.emplace("mx_dafh");
    dir_ = temp_->str();
    reps_ = {{"v300.flv", false, 300},
             {"a64.flv", true, 64},
             {"v600.flv", false, 600},
             {"v150.flv", false, 150},
             {"a128.flv", true, 128}};
    for (Rep& r : reps_) {
      std::string path = dir_ + "/" + r.file;
      std::string rate = std::to_string(r.bitrate) + "k";
      std::vector<std::string> args;
      if (r.audio) {
        args = {"-f",   "lavfi", "-i",   "sine=frequency=440:duration=20",
                "-c:a", "aac",   "-b:a", rate};
      } else {
        args = {"-f",
                "lavfi",
                "-i",
                "testsrc=size=160x120:rate=25:duration=20",
                "-c:v",
                "libx264",
                "-preset",
                "ultrafast",
                "-b:v",
                rate,
                "-g",
                "25",
                "-keyint_min",
                "25",
                "-sc_threshold",
                "0"};
      }
      args.insert(args.end(), {"-flvflags", "add_keyframe_index", "-y", path});
      ASSERT_TRUE(RunFfmpeg(args));
      r.size = static_cast<int64_t>(std::filesystem::file_size(path));
      r.head = FirstKeyframePos(path);
      ASSERT_GT(r.head, 0);
    }
  }
  static void TearDownTestSuite() { temp_.reset(); }

  // The first keyframe's position from the file's own index.
  static int64_t FirstKeyframePos(const std::string& path) {
    AVFormatContext* s = nullptr;
    if (avformat_open_input(&s, path.c_str(), av_find_input_format("flv"),
                            nullptr) < 0)
      return -1;
    AVPacket* p = av_packet_alloc();
    av_read_frame(s, p);  // the metadata with the index comes first
    av_packet_free(&p);
    int64_t pos = -1;
    for (unsigned i = 0; i < s->nb_streams && pos < 0; ++i) {
      const AVIndexEntry* e = avformat_index_get_entry(s->streams[i], 0);
      if (e)
        pos = e->pos;
    }
    avformat_close_input(&s);
    return pos;
  }

  // Representations named by file (all when empty), their URLs under
  // `prefix`; `grow` adds to the first one's file size.
  static std::string Manifest(const std::string& prefix = "",
                              const std::vector<std::string>& only = {},
                              int64_t grow = 0) {
    std::string reps;
    for (const Rep& r : reps_) {
      if (!only.empty() &&
          std::find(only.begin(), only.end(), r.file) == only.end())
        continue;
      reps += "<Representation type=\"" +
              std::string(r.audio ? "audio" : "video") + "\" bitrate=\"" +
              std::to_string(r.bitrate) + "\" url=\"" + prefix + r.file +
              "\" filesize=\"" + std::to_string(r.size + grow) +
              "\" headsize=\"" + std::to_string(r.head) + "\"/>";
      grow = 0;
    }
    return "<dafh><Media><MultipleBaseUrl/><AdaptationSet>" + reps +
           "</AdaptationSet></Media></dafh>";
  }

 public:
  static const std::string& Dir() { return dir_; }
  int OpenUrl(AVFormatContext** s, const std::string& url) {
    return Open(s, url);
  }

 protected:
  int Open(AVFormatContext** s,
           const std::string& url,
           bool forced = true,
           const char* max_loaded_seg = nullptr) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    if (max_loaded_seg)
      av_dict_set(&opts, "max_loaded_seg", max_loaded_seg, 0);
    int ret = mx_avformat_open_input(
        s, url.c_str(), forced ? &mx_dafh_demuxer.base : nullptr, &opts);
    av_dict_free(&opts);
    return ret;
  }

  // The packets of one FLV file read by our demuxer directly.
  static std::vector<Pkt> Direct(const std::string& file) {
    AVFormatContext* s = nullptr;
    AVDictionary* opts = nullptr;
    std::vector<Pkt> out;
    if (mx_avformat_open_input(&s, (dir_ + "/" + file).c_str(), nullptr,
                               &opts) == 0) {
      out = ReadAll(s);
      mx_avformat_close_input(&s);
    }
    av_dict_free(&opts);
    return out;
  }

  static std::vector<Pkt> OfStream(const std::vector<Pkt>& all, int stream) {
    std::vector<Pkt> out;
    for (const Pkt& p : all) {
      if (p.stream == stream) {
        out.push_back(p);
        out.back().stream = 0;
      }
    }
    return out;
  }

  static inline std::optional<lorvan::TempDir> temp_;
  static inline std::string dir_;
  static inline std::vector<Rep> reps_;
  RecordingAppCtx app_;
};

// The keyframe positions of a file by the framework's own index.
inline std::vector<int64_t> KeyframePositions(const std::string& path) {
  AVFormatContext* s = nullptr;
  std::vector<int64_t> out;
  if (avformat_open_input(&s, path.c_str(), av_find_input_format("flv"),
                          nullptr) < 0)
    return out;
  AVPacket* p = av_packet_alloc();
  av_read_frame(s, p);
  av_packet_free(&p);
  for (int i = 0; i < avformat_index_get_entries_count(s->streams[0]); ++i)
    out.push_back(avformat_index_get_entry(s->streams[0], i)->pos);
  avformat_close_input(&s);
  return out;
}

inline bool HasNewExtradata(const AVPacket* p) {
  return av_packet_get_side_data(p, AV_PKT_DATA_NEW_EXTRADATA, nullptr);
}

// Reads every packet; after each, waits for the server as `pace` says.
struct Played {
  int ret = 0;                      // the last read's result
  std::vector<int> video_switches;  // the video representation after each
  std::vector<int64_t> pts[2];
  int extradata_packets = 0;
  int ahead_at_step = -1;  // segments ahead when the first step was chosen
};

inline Played PlayAll(AVFormatContext* s,
                      const std::function<void()>& pace = {}) {
  Played out;
  AVPacket* p = av_packet_alloc();
  for (;;) {
    const MxDafhTypeState before = mx_dafh_state_for_testing(s, 0);
    out.ret = av_read_frame(s, p);
    if (out.ret < 0)
      break;
    const MxDafhTypeState after = mx_dafh_state_for_testing(s, 0);
    if (before.next < 0 && after.next >= 0 && out.ahead_at_step < 0)
      out.ahead_at_step = after.last_created - after.reading;
    if (HasNewExtradata(p)) {
      ++out.extradata_packets;
      if (p->stream_index == 0)
        out.video_switches.push_back(after.cur);
    }
    if (p->stream_index < 2)
      out.pts[p->stream_index].push_back(p->pts);
    av_packet_unref(p);
    if (pace)
      pace();
  }
  av_packet_free(&p);
  return out;
}

inline int Packets(const std::vector<Pkt>& all) {
  return static_cast<int>(all.size());
}

inline bool Rising(const std::vector<int64_t>& v) {
  return std::adjacent_find(v.begin(), v.end(), std::greater_equal<>()) ==
         v.end();
}

}  // namespace mx_dafh_testing

#endif  // LORVAN_MEDIA_EXT_MX_DAFH_TEST_UTIL_H_
