// The adaptive-FLV demuxer over ffmpeg-made FLV files: the opening choice,
// the packets it delivers through the segment cache and its refusals.
#include "media_ext/mx_dafh.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/ci.h"
#include "base/testing/http_test_server.h"
#include "base/testing/nginx_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_avio.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/socket_peer.h"

namespace {

using media_ext_testing::Pkt;
using media_ext_testing::ReadAll;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::RunFfmpeg;
using media_ext_testing::WriteFileBytes;

// Ranged answers over the files of a folder, written on HttpTestServer's
// raw socket, keeping a log of the ranges asked. A file can be served
// ignoring Range, and requests can be held at a gate until it opens.
class RangeFolder {
 public:
  struct Request {
    std::string path;
    int64_t start;
    bool done;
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
  // Requests of `path` starting at or after `from` wait until Open().
  void Hold(const std::string& path, int64_t from) {
    std::lock_guard<std::mutex> g(mu_);
    held_path_ = path;
    held_from_ = from;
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
      log_.push_back({path, start, false});
      changed_.notify_all();
      if (path == held_path_ && start >= held_from_) {
        ++held_;
        changed_.notify_all();
        changed_.wait(lk, [&] { return held_path_ != path || stop_; });
        --held_;
      }
    }
    const std::string body =
        media_ext_testing::ReadFileBytes(dir_ + path.substr(0, path.find('?')));
    const int64_t size = static_cast<int64_t>(body.size());
    const std::string connection =
        drop_silently_ ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n";
    std::string reply;
    if (path == ignore_range_ || at == std::string::npos) {
      reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) +
              connection + body;
    } else {
      if (end < 0 || end >= size)
        end = size - 1;
      reply = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
              std::to_string(start) + "-" + std::to_string(end) + "/" +
              std::to_string(size) +
              "\r\nContent-Length: " + std::to_string(end + 1 - start) +
              connection + body.substr(start, end + 1 - start);
    }
    media_ext_testing::SendAll(fd, reply);
    // The answer counts as done once the connection is closed.
    shutdown(fd, SHUT_RDWR);
    std::lock_guard<std::mutex> g(mu_);
    log_[me].done = true;
    changed_.notify_all();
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
  int held_ = 0;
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
  static std::string dir_;
  static std::vector<Rep> reps_;
  RecordingAppCtx app_;
};
std::string DafhTest::dir_;
std::vector<Rep> DafhTest::reps_;

TEST_F(DafhTest, LocalManifestPlaysTheHighestRepresentationsWhole) {
  std::string manifest = dir_ + "/local.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest, /*forced=*/false), 0);  // probed
  EXPECT_EQ(s->iformat, &mx_dafh_demuxer.base);
  ASSERT_NE(av_dict_get(s->metadata, "hasFastInfo", nullptr, 0), nullptr);
  EXPECT_STREQ(av_dict_get(s->metadata, "hasFastInfo", nullptr, 0)->value,
               "yes");
  ASSERT_EQ(s->nb_streams, 2u);
  // Video first, each outer stream named by its representation index.
  EXPECT_EQ(s->streams[0]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(s->streams[0]->id, 2);
  EXPECT_EQ(s->streams[1]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(s->streams[1]->id, 4);
  EXPECT_GT(s->duration, 19 * AV_TIME_BASE);
  EXPECT_EQ(mx_avformat_find_stream_info(s, nullptr), 0);

  std::vector<Pkt> all = ReadAll(s);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.front().stream, 0);
  // Interleaved by decoding time: each packet comes from the type whose last
  // packet is earliest (video on ties), until the other type has ended.
  int64_t last[2] = {0, 0}, final_dts[2] = {0, 0};
  for (const Pkt& p : all)
    final_dts[p.stream] = p.dts;
  auto us = [&](int st, int64_t ts) {
    return av_rescale_q(ts, s->streams[st]->time_base, AV_TIME_BASE_Q);
  };
  for (const Pkt& p : all) {
    int other = 1 - p.stream;
    if (last[other] < final_dts[other]) {
      if (p.stream == 0)
        EXPECT_LE(us(0, last[0]), us(1, last[1])) << "video dts " << p.dts;
      else
        EXPECT_LT(us(1, last[1]), us(0, last[0])) << "audio dts " << p.dts;
    }
    last[p.stream] = p.dts;
  }
  // Every packet of both files once, in their order.
  EXPECT_EQ(OfStream(all, 0), OfStream(Direct("v600.flv"), 0));
  EXPECT_EQ(OfStream(all, 1), OfStream(Direct("a128.flv"), 0));
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, SelectionCodes) {
  std::string manifest = dir_ + "/codes.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  EXPECT_EQ(avformat_dynamin_set(s, 1, 9), -1);  // no such representation
  EXPECT_EQ(avformat_dynamin_set(s, 2, 9), 0);   // other codes do nothing
  EXPECT_EQ(avformat_get_info(s), 0);
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, ManifestsThatOpenNothing) {
  const std::string cases[] = {
      // no representations
      "<dafh><Media><AdaptationSet></AdaptationSet></Media></dafh>",
      // a representation whose file is missing
      "<dafh><Media><AdaptationSet><Representation url=\"none.flv\" "
      "filesize=\"100\" headsize=\"13\"/></AdaptationSet></Media></dafh>",
  };
  for (const std::string& text : cases) {
    std::string manifest = dir_ + "/bad.fmpd";
    WriteFileBytes(manifest, text + std::string(200, ' '));
    AVFormatContext* s = nullptr;
    EXPECT_EQ(Open(&s, manifest), -1) << text;
    EXPECT_EQ(s, nullptr);
  }
}

// Without a named format a manifest is found by its marks in the first
// characters or else by its extension.
TEST_F(DafhTest, ManifestsFoundByContentOrExtension) {
  const std::string plain = Manifest();
  const std::string marked =
      "<dafh><media></media><streams></streams>" + plain.substr(6);
  const struct {
    std::string name, text;
    bool opens;
  } cases[] = {
      {"plain.fmpd", plain, true},
      {"plain.xml", plain, false},
      {"marked.xml", marked, true},
      {"marked.fmpd", marked, true},
  };
  RangeFolder server(dir_);
  for (const auto& c : cases) {
    WriteFileBytes(dir_ + "/" + c.name, c.text);
    // A network URL's query does not count in its extension.
    for (const std::string& url :
         {dir_ + "/" + c.name, server.url("/" + c.name + "?k=v")}) {
      SCOPED_TRACE(url);
      AVFormatContext* s = nullptr;
      const int ret = Open(&s, url, /*forced=*/false);
      if (c.opens) {
        ASSERT_EQ(ret, 0);
        EXPECT_EQ(s->iformat, &mx_dafh_demuxer.base);
        EXPECT_EQ(s->nb_streams, 2u);
        mx_avformat_close_input(&s);
      } else {
        EXPECT_LT(ret, 0);
      }
    }
  }
}

bool HasNewExtradata(const AVPacket* p) {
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

Played PlayAll(AVFormatContext* s, const std::function<void()>& pace = {}) {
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

int Packets(const std::vector<Pkt>& all) {
  return static_cast<int>(all.size());
}

bool Rising(const std::vector<int64_t>& v) {
  return std::adjacent_find(v.begin(), v.end(), std::greater_equal<>()) ==
         v.end();
}

TEST_F(DafhTest, NetworkStartsLowestAndStepsUpOnceTheChainIsFull) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/net.fmpd", Manifest("/"));
  const struct {
    const char* max_loaded_seg;
    int most_ahead, low_water;
  } cases[] = {{nullptr, 8, 4}, {"2", 8, 4}, {"65539", 3, 1}};
  for (const auto& c : cases) {
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, server.url("/net.fmpd"), true, c.max_loaded_seg), 0);
    MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(v.most_ahead, c.most_ahead);
    EXPECT_EQ(v.low_water, c.low_water);
    EXPECT_EQ(v.cur, 3);                                // v150
    EXPECT_EQ(mx_dafh_state_for_testing(s, 1).cur, 1);  // a64
    // Selecting the current one only turns switching on.
    EXPECT_EQ(avformat_dynamin_set(s, 1, 3), 0);
    v = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(v.next, -1);
    EXPECT_EQ(v.adaptive, 1);
    EXPECT_EQ(mx_dafh_state_for_testing(s, 1).adaptive, 0);
    // The server answers each segment before the next packet: the chain
    // fills, and a full chain steps up.
    Played got = PlayAll(s, [&] { mx_dafh_wait_loader_idle_for_testing(s); });
    EXPECT_EQ(got.ret, AVERROR_EOF);
    EXPECT_EQ(got.ahead_at_step, c.most_ahead - 1);
    ASSERT_FALSE(got.video_switches.empty());
    EXPECT_EQ(got.video_switches[0], 0);  // v300, the next higher
    EXPECT_EQ(got.pts[0].size(),
              static_cast<size_t>(Packets(Direct("v150.flv"))));
    EXPECT_TRUE(Rising(got.pts[0]));
    EXPECT_EQ(got.pts[1].size(),
              static_cast<size_t>(Packets(Direct("a64.flv"))));
    mx_avformat_close_input(&s);
  }
}

TEST_F(DafhTest, ThrottledLoadsStepDown) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/down.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/down.fmpd")), 0);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 2), 0);  // v600, the highest
  AVPacket* p = av_packet_alloc();
  int video = 0;
  auto read = [&] {
    const int ret = av_read_frame(s, p);
    video += ret == 0 && p->stream_index == 0;
    av_packet_unref(p);
    return ret;
  };
  // With the server keeping up, the selection takes over and its chain
  // fills; at the highest it stays.
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  while (v.cur != 2 || v.last_created - v.reading < v.most_ahead - 1) {
    ASSERT_EQ(read(), 0);
    mx_dafh_wait_loader_idle_for_testing(s);
    v = mx_dafh_state_for_testing(s, 0);
    ASSERT_TRUE(v.next < 0 || v.next == 2) << v.next;
  }
  // The server stops answering from the next segment on: the reader eats
  // into the chain until fewer than the low-water mark are ahead.
  const int held = v.last_created + 1;
  ASSERT_LT(held + 1, static_cast<int>(v.layout.size()));
  server.Hold("/v600.flv", v.layout[held + 1].first);
  while (v.next < 0 && v.reading < held - 2) {
    ASSERT_EQ(read(), 0);
    v = mx_dafh_state_for_testing(s, 0);
  }
  EXPECT_EQ(v.next, 0);  // v300, the next lower
  EXPECT_LT(v.last_created - v.reading, v.low_water);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 1).next, -1);  // audio stays
  av_packet_free(&p);
  server.Open();
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  ASSERT_FALSE(got.video_switches.empty());
  EXPECT_EQ(got.video_switches[0], 0);
  EXPECT_TRUE(Rising(got.pts[0]));
  EXPECT_EQ(video + static_cast<int>(got.pts[0].size()),
            Packets(OfStream(Direct("v600.flv"), 0)));
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, SelectionsSwitchOneTypeAndTheLatestDuringASwitchWins) {
  std::string manifest = dir_ + "/select.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  // Audio only.
  ASSERT_EQ(avformat_dynamin_set(s, 1, 1), 0);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 1).next, 1);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 0).next, -1);
  EXPECT_EQ(mx_dafh_state_for_testing(s, 0).adaptive, 0);
  mx_avformat_close_input(&s);

  ASSERT_EQ(Open(&s, manifest), 0);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 0), 0);  // v300
  EXPECT_EQ(avformat_dynamin_set(s, 1, 4), 0);  // kept...
  EXPECT_EQ(avformat_dynamin_set(s, 1, 3), 0);  // ...replaced
  EXPECT_EQ(avformat_dynamin_set(s, 1, 9), -1);
  EXPECT_EQ(avformat_dynamin_set(s, 2, 0), 0);
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  EXPECT_EQ(v.cur, 2);
  EXPECT_EQ(v.next, 0);
  EXPECT_EQ(v.kept_selection, 3);
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  // Local streams follow selections only.
  EXPECT_EQ(got.video_switches, (std::vector<int>{0, 3}));
  EXPECT_EQ(got.pts[0].size(),
            static_cast<size_t>(Packets(Direct("v600.flv"))));
  EXPECT_TRUE(Rising(got.pts[0]));
  EXPECT_EQ(mx_dafh_state_for_testing(s, 0).kept_selection, -1);
  mx_avformat_close_input(&s);
}

// The log lines written while it lives, at levels below `level`.
struct LinesBelow {
  explicit LinesBelow(int level) : old(av_log_get_level()) {
    av_log_set_level(level);
  }
  ~LinesBelow() { av_log_set_level(old); }
  // The lines holding `part`.
  std::vector<std::string> With(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& l : log.lines()) {
      if (l.find(part) != std::string::npos)
        out.push_back(l);
    }
    return out;
  }
  bool Ends(const std::string& part) const {
    for (const std::string& l : log.lines()) {
      if (l.size() >= part.size() &&
          l.compare(l.size() - part.size(), part.size(), part) == 0)
        return true;
    }
    return false;
  }
  int old;
  media_ext_testing::LogCapture log;
};

TEST_F(DafhTest, TimeSeekCompletesAPendingSwitch) {
  // Video only: our FLV demuxer indexes no audio-only file while reading,
  // so those have no time to seek to.
  std::string manifest = dir_ + "/seek.fmpd";
  WriteFileBytes(manifest, Manifest("", {"v600.flv", "v150.flv"}));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 1), 0);
  AVPacket* p = av_packet_alloc();
  {
    LinesBelow lines(AV_LOG_VERBOSE);
    ASSERT_EQ(av_seek_frame(s, -1, 5 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD), 0);
    MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(v.cur, 1);
    EXPECT_EQ(v.next, -1);
    ASSERT_EQ(av_read_frame(s, p), 0);
    EXPECT_EQ(p->stream_index, 0);
    EXPECT_TRUE(HasNewExtradata(p));
    EXPECT_EQ(p->pts, 5000);
    av_packet_unref(p);
    // A second seek takes the next number of the process-wide count.
    ASSERT_EQ(av_seek_frame(s, -1, 2 * AV_TIME_BASE, AVSEEK_FLAG_BACKWARD), 0);
    const std::vector<std::string> starts = lines.With("--------->");
    ASSERT_EQ(starts.size(), 2u);
    const std::string tail = starts[0].substr(starts[0].find("--------->"));
    const int n = std::stoi(tail.substr(10));
    EXPECT_EQ(tail,
              "--------->" + std::to_string(n) + " start seek to:5000000");
    EXPECT_TRUE(
        lines.Ends(std::to_string(n) + "--------> end seek to:5000000\r\n"));
    EXPECT_TRUE(lines.Ends("--------->" + std::to_string(n + 1) +
                           " start seek to:2000000"));
    EXPECT_TRUE(lines.Ends(std::to_string(n + 1) +
                           "--------> end seek to:2000000\r\n"));
    EXPECT_TRUE(lines.Ends("end to stream seek 0 to:5000000"));
    EXPECT_TRUE(lines.Ends("end to stream seek 1 to:5000000,Fail"));
    // The video packet's line: outer stream 0, nothing pending.
    const std::vector<std::string> packets = lines.With("stream:0,curs:");
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0].find(",next:(nil),no:-1,dts:5000,pts:5000"),
              std::string::npos)
        << packets[0];
  }
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

// The position of a file's first media tag, by the framework's demuxer.
int64_t FirstPacketPos(const std::string& path) {
  AVFormatContext* s = nullptr;
  if (avformat_open_input(&s, path.c_str(), av_find_input_format("flv"),
                          nullptr) < 0)
    return -1;
  AVPacket* p = av_packet_alloc();
  int64_t pos = av_read_frame(s, p) == 0 ? p->pos : -1;
  av_packet_free(&p);
  avformat_close_input(&s);
  return pos;
}

// Audio as ffmpeg writes it by default, without a keyframe index, beside
// indexed video: a time seek moves both, the audio to the video's keyframe.
TEST_F(DafhTest, TimeSeeksMoveAudioWithoutAnIndex) {
  const std::string audio = "a96_plain.flv";
  ASSERT_TRUE(
      RunFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=20", "-c:a",
                 "aac", "-b:a", "96k", "-y", dir_ + "/" + audio}));
  const Rep& video = reps_[2];  // v600
  ASSERT_EQ(video.file, "v600.flv");
  const auto rep = [](const std::string& type, const std::string& file,
                      int64_t size, int64_t head) {
    return "<Representation type=\"" + type + "\" bitrate=\"100\" url=\"" +
           file + "\" filesize=\"" + std::to_string(size) + "\" headsize=\"" +
           std::to_string(head) + "\"/>";
  };
  const std::string path = dir_ + "/" + audio;
  const std::string manifest =
      "<dafh><Media><MultipleBaseUrl/><AdaptationSet>" +
      rep("video", video.file, video.size, video.head) +
      rep("audio", audio,
          static_cast<int64_t>(std::filesystem::file_size(path)),
          FirstPacketPos(path)) +
      "</AdaptationSet></Media></dafh>";
  WriteFileBytes(dir_ + "/plain_audio.fmpd", manifest);
  const std::vector<Pkt> audio_packets = OfStream(Direct(audio), 0);
  ASSERT_FALSE(audio_packets.empty());

  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, dir_ + "/plain_audio.fmpd"), 0);
  ASSERT_EQ(s->nb_streams, 2u);
  AVPacket* p = av_packet_alloc();
  // Target and the keyframe it lands on (one each second, the last at 19).
  const struct {
    int seconds;
    int64_t keyframe_ms;
  } cases[] = {{3, 3000}, {0, 0}, {7, 7000}, {1, 1000}, {100, 19000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    ASSERT_EQ(mx_av_seek_frame(s, -1, c.seconds * int64_t{AV_TIME_BASE},
                               AVSEEK_FLAG_BACKWARD),
              0);
    int64_t first[2] = {AV_NOPTS_VALUE, AV_NOPTS_VALUE};
    Pkt first_audio = {};
    bool video_first = false;
    for (int i = 0;
         i < 200 && (first[0] == AV_NOPTS_VALUE || first[1] == AV_NOPTS_VALUE);
         ++i) {
      ASSERT_EQ(av_read_frame(s, p), 0);
      if (first[p->stream_index] == AV_NOPTS_VALUE) {
        first[p->stream_index] = p->pts;
        video_first |= i == 0 && p->stream_index == 0;
        if (p->stream_index == 1) {
          first_audio = media_ext_testing::ToPkt(p);
          first_audio.stream = 0;
        }
      }
      av_packet_unref(p);
    }
    EXPECT_TRUE(video_first);
    EXPECT_EQ(first[0], c.keyframe_ms);
    // The audio's own first packet at or after the keyframe.
    const Pkt* want = nullptr;
    for (const Pkt& a : audio_packets) {
      if (a.pts >= c.keyframe_ms) {
        want = &a;
        break;
      }
    }
    ASSERT_NE(want, nullptr);
    EXPECT_EQ(first_audio, *want);
  }
  av_packet_free(&p);
  mx_avformat_close_input(&s);
}

// The keyframe positions of a file by the framework's own index.
std::vector<int64_t> KeyframePositions(const std::string& path) {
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

TEST_F(DafhTest, LayoutAndByteSeeksOverTheCache) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/one.fmpd", Manifest("/", {"v150.flv"}));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/one.fmpd")), 0);
  const Rep& rep = reps_[3];
  const std::vector<int64_t> keys = KeyframePositions(dir_ + "/v150.flv");
  ASSERT_GT(keys.size(), 3u);
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  ASSERT_EQ(v.layout.size(), keys.size() + 1);
  using Range = std::pair<int64_t, int64_t>;
  const size_t mid = keys.size() / 2;
  EXPECT_EQ(v.layout[0], Range(0, rep.head));
  EXPECT_EQ(v.layout[1], Range(rep.head, keys[1] - rep.head));
  EXPECT_EQ(v.layout[mid + 1], Range(keys[mid], keys[mid + 1] - keys[mid]));
  EXPECT_EQ(v.layout.back().first + v.layout.back().second, rep.size);

  AVPacket* p = av_packet_alloc();
  while (v.reading < 12 || v.last_created <= v.reading) {
    ASSERT_EQ(av_read_frame(s, p), 0);
    av_packet_unref(p);
    mx_dafh_wait_loader_idle_for_testing(s);
    v = mx_dafh_state_for_testing(s, 0);
  }
  av_packet_free(&p);
  size_t requests = server.log().size();
  AVIOContext* pb = v.reader;
  auto start_of = [&](int n) { return v.layout[n + 1].first; };
  // The next segment, from the cache.
  const int64_t start = start_of(v.reading + 1);
  EXPECT_EQ(pb->seek(pb->opaque, start + 1, SEEK_SET), -1);
  EXPECT_EQ(pb->seek(pb->opaque, start, SEEK_SET), start);
  EXPECT_EQ(pb->seek(pb->opaque, 0, AVSEEK_SIZE), rep.size);
  EXPECT_EQ(pb->seek(pb->opaque, 0, 7), -22);
  EXPECT_EQ(server.log().size(), requests);  // all from the cache
  // A few back: those segments go in front, the rest is kept.
  const int last = mx_dafh_state_for_testing(s, 0).last_created;
  const int back = v.reading - 1;
  ASSERT_EQ(last - back, v.most_ahead);  // the walk ends at the chain's end
  MxDafhTypeState w;
  {
    LinesBelow lines(AV_LOG_TRACE);
    EXPECT_EQ(pb->seek(pb->opaque, start_of(back), SEEK_SET), start_of(back));
    w = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(w.reading, back);
    EXPECT_EQ(w.last_created, last);
    const std::string off = ",off:" + std::to_string(start_of(back));
    EXPECT_TRUE(lines.Ends("create header seg:" + std::to_string(back) +
                           ",chunk:-1" + off));
    EXPECT_EQ(lines.With("to next seg:").size(),
              static_cast<size_t>(v.most_ahead));
    EXPECT_TRUE(lines.With("find more seg:").empty());
    EXPECT_TRUE(lines.Ends("seek to header:" + std::to_string(back) +
                           ",chunk:-1" + off));
    EXPECT_TRUE(lines.Ends("seek seg:" + std::to_string(back) +
                           ",chunk:" + std::to_string(start_of(back)) + off));
  }
  ASSERT_GT(server.log().size(), requests);
  EXPECT_EQ(server.log()[requests].start, start_of(back));
  {
    // Two further back: the chain outgrows the most-ahead count plus two,
    // its last segment goes.
    LinesBelow lines(AV_LOG_TRACE);
    const int back2 = back - 2;
    EXPECT_EQ(pb->seek(pb->opaque, start_of(back2), SEEK_SET), start_of(back2));
    w = mx_dafh_state_for_testing(s, 0);
    EXPECT_EQ(w.reading, back2);
    EXPECT_EQ(w.last_created, last - 1);
    const std::string off = ",off:" + std::to_string(start_of(back2));
    EXPECT_TRUE(lines.Ends("create seg:" + std::to_string(back2 + 1) +
                           ",chunk:-1" + off));
    EXPECT_EQ(lines.With("find more seg:" + std::to_string(last - 1)).size(),
              1u);
    EXPECT_TRUE(lines.Ends("remove from seg:" + std::to_string(last) +
                           ",chunk:" + std::to_string(start_of(last)) + off));
  }
  {
    // The segments made in front are fetched as the reader reaches them:
    // the bytes from there on are the file's.
    const std::string file =
        media_ext_testing::ReadFileBytes(dir_ + "/" + rep.file);
    const int64_t from = start_of(back - 2);
    const int64_t to = start_of(back + 1);
    std::string got;
    uint8_t buf[8192];
    while (static_cast<int64_t>(got.size()) < to - from) {
      const int n = pb->read_packet(pb->opaque, buf, sizeof(buf));
      ASSERT_GT(n, 0) << "at " << from + static_cast<int64_t>(got.size());
      got.append(reinterpret_cast<char*>(buf), n);
    }
    EXPECT_EQ(got.substr(0, to - from), file.substr(from, to - from));
  }
  // Far back: the cache goes, loading starts again at the keyframe.
  mx_dafh_wait_loader_idle_for_testing(s);
  requests = server.log().size();
  {
    LinesBelow lines(AV_LOG_TRACE);
    EXPECT_EQ(pb->seek(pb->opaque, start_of(0), SEEK_SET), start_of(0));
    EXPECT_TRUE(lines.Ends("seek to large last:" + std::to_string(last - 1) +
                           ",loading:-1,segNo:0"));
  }
  w = mx_dafh_state_for_testing(s, 0);
  EXPECT_EQ(w.reading, 0);
  EXPECT_EQ(w.last_created, 0);
  ASSERT_EQ(server.log().size(), requests + 1);
  EXPECT_EQ(server.log()[requests].start, start_of(0));
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, ShortOrMisplacedSegmentsFail) {
  struct {
    bool ignore_range;
    int64_t grow;
  } cases[] = {{false, 1000}, {true, 0}};
  for (const auto& c : cases) {
    RangeFolder server(dir_);
    if (c.ignore_range)
      server.IgnoreRange("/v150.flv");
    WriteFileBytes(dir_ + "/bad.fmpd", Manifest("/", {"v150.flv"}, c.grow));
    AVFormatContext* s = nullptr;
    int ret = Open(&s, server.url("/bad.fmpd"));
    if (ret == 0) {
      Played got = PlayAll(s);
      ret = got.ret;
      mx_avformat_close_input(&s);
    }
    // The cut last segment, or a segment that does not start at its
    // position, fails the read.
    EXPECT_EQ(ret, AVERROR_INVALIDDATA);
  }
}

// Reads until the loader is held at the server on a video segment seven
// ahead of the one being read, so the reader is far from it.
void HoldAhead(AVFormatContext* s, RangeFolder* server, AVPacket* p) {
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  const int held = v.reading + 7;
  ASSERT_LT(held, static_cast<int>(v.layout.size()) - 1);
  server->Hold("/v150.flv", v.layout[held + 1].first);
  while (v.last_created < held - 1) {
    ASSERT_EQ(av_read_frame(s, p), 0);
    av_packet_unref(p);
    mx_dafh_wait_loader_idle_for_testing(s);
    v = mx_dafh_state_for_testing(s, 0);
  }
  while (v.last_created < held) {  // the next video packet queues it
    ASSERT_EQ(av_read_frame(s, p), 0);
    av_packet_unref(p);
    v = mx_dafh_state_for_testing(s, 0);
  }
  server->WaitHeld();
  EXPECT_LE(v.reading, held - 6);
}

TEST_F(DafhTest, SwitchWhileALoadIsHeldCompletes) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/hold.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/hold.fmpd")), 0);
  AVPacket* p = av_packet_alloc();
  ASSERT_NO_FATAL_FAILURE(HoldAhead(s, &server, p));
  // The target's header is queued while the held segment loads.
  ASSERT_EQ(avformat_dynamin_set(s, 1, 0), 0);
  ASSERT_EQ(av_read_frame(s, p), 0);
  av_packet_unref(p);
  av_packet_free(&p);
  server.Open();
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  ASSERT_FALSE(got.video_switches.empty());
  EXPECT_EQ(got.video_switches[0], 0);  // later steps follow the rule
  EXPECT_TRUE(Rising(got.pts[0]));
  mx_avformat_close_input(&s);
}

std::atomic<bool> g_interrupt{false};
int InterruptFlag(void*) {
  return g_interrupt.load() ? 1 : 0;
}

TEST_F(DafhTest, InterruptDuringAHeldLoadEndsReadAndClose) {
  RangeFolder server(dir_);
  WriteFileBytes(dir_ + "/int.fmpd", Manifest("/"));
  g_interrupt = false;
  AVFormatContext* s = mx_avformat_alloc_context();
  s->interrupt_callback = {InterruptFlag, nullptr};
  ASSERT_EQ(Open(&s, server.url("/int.fmpd")), 0);
  AVPacket* p = av_packet_alloc();
  ASSERT_NO_FATAL_FAILURE(HoldAhead(s, &server, p));
  g_interrupt = true;
  int ret;
  while ((ret = av_read_frame(s, p)) == 0)
    av_packet_unref(p);
  EXPECT_EQ(ret, AVERROR_EXIT);
  av_packet_free(&p);
  mx_avformat_close_input(&s);  // joins the loader, still held
  g_interrupt = false;
}

TEST_F(DafhTest, ZeroHeadSizeCompletesWithoutARequest) {
  RangeFolder server(dir_);
  std::string text = Manifest("/", {"v150.flv"});
  const std::string head = "headsize=\"" + std::to_string(reps_[3].head) + "\"";
  text.replace(text.find(head), head.size(), "headsize=\"0\"");
  WriteFileBytes(dir_ + "/zero.fmpd", text);
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, server.url("/zero.fmpd")), 0);
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  EXPECT_EQ(got.pts[0].size(),
            static_cast<size_t>(Packets(Direct("v150.flv"))));
  mx_avformat_close_input(&s);
  // Without an index before the open, the file is one segment after the
  // empty head.
  int requests = 0;
  for (const auto& r : server.log())
    requests += r.path == "/v150.flv";
  EXPECT_EQ(requests, 1);
}

// The segments of a representation go over one kept-alive connection, and
// a connection the server dropped while idle is replaced.
TEST_F(DafhTest, SegmentsShareAKeptAliveConnection) {
  const std::vector<Pkt> video = OfStream(Direct("v150.flv"), 0);
  const std::vector<Pkt> audio = OfStream(Direct("a64.flv"), 0);
  {
    lorvan::HttpTestServer server;
    ASSERT_TRUE(server.Start());
    server.ServeDirectory("/", dir_);
    WriteFileBytes(dir_ + "/kept.fmpd", Manifest("/"));
    AVFormatContext* s = nullptr;
    ASSERT_EQ(Open(&s, server.url("/kept.fmpd")), 0);
    const std::vector<Pkt> all = ReadAll(s);
    mx_avformat_close_input(&s);
    EXPECT_EQ(OfStream(all, 0), video);
    EXPECT_EQ(OfStream(all, 1), audio);
    const std::vector<lorvan::HttpTestRequest> asked =
        server.RequestsFor("/v150.flv");
    ASSERT_GT(asked.size(), 10u);  // the head and one per keyframe
    for (const lorvan::HttpTestRequest& r : asked)
      EXPECT_EQ(r.connection, asked[0].connection) << r.Header("Range");
  }
  RangeFolder dropping(dir_);
  dropping.DropSilently();
  WriteFileBytes(dir_ + "/dropped.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, dropping.url("/dropped.fmpd")), 0);
  const std::vector<Pkt> all = ReadAll(s);
  mx_avformat_close_input(&s);
  EXPECT_EQ(OfStream(all, 0), video);
  EXPECT_EQ(OfStream(all, 1), audio);
}

TEST_F(DafhTest, OverNginxEveryPacketOnce) {
  LORVAN_REQUIRE_OR_SKIP(lorvan::NginxServer::Available(),
                         "no nginx (scripts/install-deps)");
  lorvan::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(dir_)) << nginx.error();
  WriteFileBytes(dir_ + "/nginx.fmpd", Manifest("/"));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, nginx.url("/nginx.fmpd")), 0);
  const std::vector<Pkt> all = ReadAll(s);
  EXPECT_EQ(OfStream(all, 0), OfStream(Direct("v150.flv"), 0));
  EXPECT_EQ(OfStream(all, 1), OfStream(Direct("a64.flv"), 0));
  mx_avformat_close_input(&s);
}

TEST_F(DafhTest, SelectionAfterTheLastKeyframeIsDropped) {
  std::string manifest = dir_ + "/late.fmpd";
  WriteFileBytes(manifest, Manifest());
  AVFormatContext* s = nullptr;
  ASSERT_EQ(Open(&s, manifest), 0);
  AVPacket* p = av_packet_alloc();
  int video = 0;
  MxDafhTypeState v = mx_dafh_state_for_testing(s, 0);
  while (v.last_created < static_cast<int>(v.layout.size()) - 2) {
    ASSERT_EQ(av_read_frame(s, p), 0);
    video += p->stream_index == 0;
    av_packet_unref(p);
    v = mx_dafh_state_for_testing(s, 0);
  }
  av_packet_free(&p);
  ASSERT_EQ(avformat_dynamin_set(s, 1, 0), 0);
  Played got = PlayAll(s);
  EXPECT_EQ(got.ret, AVERROR_EOF);
  // Nothing plays again from the start.
  EXPECT_EQ(video + static_cast<int>(got.pts[0].size()),
            Packets(OfStream(Direct("v600.flv"), 0)));
  EXPECT_TRUE(got.video_switches.empty());
  mx_avformat_close_input(&s);
}

}  // namespace
