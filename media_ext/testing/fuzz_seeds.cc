// Writes the seed corpus of one fuzz target from real inputs made now: FLVs
// the ffmpeg command writes (with and without a keyframe index, audio only),
// HEVC and fast-start FLVs built from their tags, their script data, a
// manifest over them, and the response heads nginx and the test server send.
//
//   media_ext_fuzz_seeds flv|amf0|dafh|http_head|url_util <corpus dir>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/testing/http_test_server.h"
#include "base/testing/nginx_server.h"
#include "base/testing/temp_dir.h"
#include "media_ext/testing/flv_writer.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/socket_peer.h"

namespace {

using media_ext_testing::Amf;
using media_ext_testing::BuildFlv;
using media_ext_testing::FlvTag;
using media_ext_testing::ParseFlvTags;
using media_ext_testing::ReadFileBytes;
using media_ext_testing::RunFfmpeg;

// av_index, av_plain and audio_index are paths under dir, while hevc and fast hold whole FLV files
// in memory, so only the first three go through ReadFileBytes. MakeMedia fills it; until then
// every string is empty.
struct Made {
  lorvan::TempDir temp{"fuzz_seeds"};
  std::string dir;
  std::string av_index, av_plain, audio_index, hevc, fast;
};

// The output path goes last because ffmpeg applies the options before a file name to that file;
// "-y" lets it overwrite without asking, as it has no terminal to ask on.
bool Ffmpeg(const std::string& out, std::vector<std::string> args) {
  args.insert(args.end(), {"-y", out});
  return RunFfmpeg(args);
}

// Video tags of id 12 holding an MP4's HEVC samples as they are.
std::string HevcFlv(const std::string& mp4) {
  AVFormatContext* in = nullptr;
  if (avformat_open_input(&in, mp4.c_str(), nullptr, nullptr) < 0)
    return {};
  // From here on the input is open, so each way out has to close it.
  if (avformat_find_stream_info(in, nullptr) < 0) {
    avformat_close_input(&in);
    return {};
  }
  const AVCodecParameters* par = in->streams[0]->codecpar;
  // The decoder configuration must come before any frame. 0x1c is a key frame (1) of codec id 12,
  // the next byte 0 marks the configuration, and three zero bytes are the composition time. The
  // explicit length 5 is needed because the literal holds zero bytes, at which a plain C string
  // would end.
  std::vector<FlvTag> tags = {
      {9, 0,
       std::string("\x1c\x00\x00\x00\x00", 5) +
           std::string(reinterpret_cast<char*>(par->extradata),
                       par->extradata_size)}};
  AVPacket* p = av_packet_alloc();
  // Packets are taken without a look at their stream index, and stream 0 gives the time base, so
  // the MP4 must hold the video stream alone.
  while (av_read_frame(in, p) >= 0) {
    const AVRational tb = in->streams[0]->time_base;
    // FLV times are in milliseconds, and a tag carries the decode time plus an offset to the
    // presentation time. A packet with dts 100 ms and pts 400 ms gets a cts of 300.
    const int64_t dts = av_rescale_q(p->dts, tb, {1, 1000});
    const int64_t cts = av_rescale_q(p->pts, tb, {1, 1000}) - dts;
    std::string body;
    body.push_back((p->flags & AV_PKT_FLAG_KEY) ? 0x1c : 0x2c);
    body.push_back(1);
    // The offset is stored in three bytes, highest first: 300 is 0x00012c and becomes 00 01 2c.
    for (int shift : {16, 8, 0})
      body.push_back(static_cast<char>((cts >> shift) & 0xff));
    body.append(reinterpret_cast<char*>(p->data), p->size);
    // B-frames can make the first decode times negative; -200 would wrap to 4294967096 in the
    // unsigned field, so such times become 0.
    tags.push_back({9, static_cast<uint32_t>(dts < 0 ? 0 : dts), body});
    av_packet_unref(p);
  }
  av_packet_free(&p);
  avformat_close_input(&in);
  // Header flag 1 announces video only; the default 5 would add audio (4), of which there are no
  // tags.
  return BuildFlv(tags, 1);
}

// A prepared first tag ("streams" first, the decoder parameters) before the
// media tags of `plain`.
std::string FastStartFlv(const std::string& plain) {
  std::string vx, ax;
  std::vector<FlvTag> media;
  for (const FlvTag& t : ParseFlvTags(plain)) {
    // The old script tags are dropped, so the prepared one is the only metadata in the result.
    if (t.type == 18)
      continue;
    // Packet type 0 marks the decoder configuration. It follows five bytes in a video tag (frame
    // and codec, packet type, three of composition time) but only two in an AAC tag, hence the two
    // offsets. The size checks leave at least one byte to copy.
    if (t.type == 9 && t.body.size() > 5 && t.body[1] == 0)
      vx = t.body.substr(5);
    if (t.type == 8 && t.body.size() > 2 && t.body[1] == 0)
      ax = t.body.substr(2);
    // The configuration tags are kept as well, so the stream carries the parameters both in the
    // metadata and in their usual place.
    media.push_back(t);
  }
  Amf m;
  // The eight bytes are stored as this integer's bits. Number(0x30000) would store the double
  // 196608.0, which has a quite different bit pattern.
  m.Key("streams").NumberBits(0x30000);
  m.Key("videocodecid").Number(7).Key("audiocodecid").Number(10);
  m.Key("width").Number(64).Key("height").Number(48);
  m.Key("audiosamplerate").Number(44100).Key("stereo").Bool(false);
  m.Key("videoextradata").Str(vx).Key("audioextradata").Str(ax);
  m.Key("videoformat").Str("yuv420p").Key("videoprofile").Number(66);
  m.Key("videolevel").Number(10).Key("audioprofile").Number(1);
  m.Key("audioframesize").Number(1024);
  m.Key("videofpts").Number(0).Key("videofdts").Number(0);
  m.Key("audiofpts").Number(0).Key("audiofdts").Number(0);
  // The count 18 equals the number of keys written above, so a key added or removed there needs
  // the same change here.
  std::vector<FlvTag> tags = {{18, 0, media_ext_testing::MetaDataBody(m, 18)}};
  tags.insert(tags.end(), media.begin(), media.end());
  return BuildFlv(tags);
}

bool MakeMedia(Made* m) {
  m->dir = m->temp.str();
  if (m->dir.empty())
    return false;
  // Two seconds at 10 frames a second give 20 frames, and "-g 5" puts at most five in a group, so
  // there are at least four key frames for an index to list.
  const std::vector<std::string> av = {
      "-f",   "lavfi",   "-i",      "testsrc=size=64x48:rate=10:duration=2",
      "-f",   "lavfi",   "-i",      "sine=frequency=440:duration=2",
      "-c:v", "libx264", "-preset", "ultrafast",
      "-g",   "5",       "-c:a",    "aac",
      "-b:a", "32k"};
  std::vector<std::string> indexed = av;
  indexed.insert(indexed.end(), {"-flvflags", "add_keyframe_index"});
  m->av_index = m->dir + "/av_index.flv";
  m->av_plain = m->dir + "/av_plain.flv";
  m->audio_index = m->dir + "/audio_index.flv";
  const std::string mp4 = m->dir + "/hevc.mp4";
  // The calls run in order and stop at the first failure, so the code below can count on all four
  // files. The encoders libx264 and libx265 must both be in the installed ffmpeg.
  if (!Ffmpeg(m->av_index, indexed) || !Ffmpeg(m->av_plain, av) ||
      !Ffmpeg(m->audio_index,
              {"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:a",
               "aac", "-b:a", "32k", "-flvflags", "add_keyframe_index"}) ||
      !Ffmpeg(mp4,
              {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
               "-c:v", "libx265", "-x265-params", "log-level=error"}))
    return false;
  m->hevc = HevcFlv(mp4);
  m->fast = FastStartFlv(ReadFileBytes(m->av_plain));
  // HevcFlv reports a failure to open or probe the MP4 as an empty string, which is caught here.
  return !m->hevc.empty();
}

// Everything one request on a fresh connection gets back.
std::string Exchange(int port, const std::string& request) {
  const int fd = media_ext_testing::ConnectTo(port);
  if (fd < 0)
    return {};
  media_ext_testing::SendAll(fd, request);
  std::string out;
  char buf[4096];
  ssize_t n;
  // The loop ends when the peer closes, on an error, or once 4096 bytes are in. The last read can
  // overshoot that, and the cut to 2048 below keeps the head and the start of the body.
  while (out.size() < 4096 && (n = recv(fd, buf, sizeof(buf), 0)) > 0)
    out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out.substr(0, 2048);
}

// "Connection: close" makes the server end the stream after its answer; without it Exchange would
// sit in recv after a short response on a kept-alive connection. Each line in `extra` must bring
// its own CRLF.
std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
         "Connection: close\r\n\r\n";
}

// The two servers are independent: where nginx is not installed or does not start, the test server
// still adds its four answers. With neither, the result is empty and main reports that no seeds
// were made.
std::vector<std::string> Heads(const Made& m) {
  std::vector<std::string> out;
  const std::string flv =
      "/" + std::filesystem::path(m.av_index).filename().string();
  lorvan::NginxServer nginx;
  std::filesystem::create_directory(m.dir + "/folder");
  if (lorvan::NginxServer::Available() && nginx.Start(m.dir)) {
    // The nginx requests are chosen for different status lines: a partial answer, a range past the
    // end of the file, a missing file, a directory asked for without its slash, and an HTTP/1.0
    // HEAD, which needs no "Connection: close" because 1.0 closes by default.
    out.push_back(Exchange(nginx.port(), Get(flv, "Range: bytes=100-199\r\n")));
    out.push_back(
        Exchange(nginx.port(), Get(flv, "Range: bytes=99999999-\r\n")));
    out.push_back(Exchange(nginx.port(), Get("/none.flv")));
    out.push_back(Exchange(nginx.port(), Get("/folder")));
    out.push_back(Exchange(
        nginx.port(), "HEAD " + flv + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
    nginx.Stop();
  }
  lorvan::HttpTestServer server;
  if (server.Start()) {
    lorvan::HttpTestResponse chunked = lorvan::HttpTestResponse::Make(
        200, ReadFileBytes(m.av_plain).substr(0, 600), "video/x-flv");
    // 600 bytes in chunks of 150 make four chunks, so the seed shows several chunk sizes in a row
    // and not just one.
    chunked.chunked = true;
    chunked.chunk_size = 150;
    server.SetResponse("/chunked", chunked);
    server.SetRedirect("/moved", "/a/b.fmpd?x=1", 302);
    lorvan::HttpTestResponse auth = lorvan::HttpTestResponse::Make(401, "");
    auth.headers = {{"WWW-Authenticate",
                     "Digest realm=\"r\", nonce=\"abc\", qop=\"auth\", "
                     "algorithm=MD5"},
                    {"Set-Cookie", "a=b; path=/; expires=Thu, 01 Jan 2099"}};
    server.SetResponse("/auth", auth);
    lorvan::HttpTestResponse icy = lorvan::HttpTestResponse::Make(200, "x");
    icy.headers = {{"Icy-MetaInt", "16"},
                   {"Content-Encoding", "gzip"},
                   {"X-Remote-Identity", "1"},
                   {"Referer", "http://h/"}};
    server.SetResponse("/icy", icy);
    for (const char* path : {"/chunked", "/moved", "/auth", "/icy"})
      out.push_back(Exchange(server.port(), Get(path)));
    server.Stop();
  }
  return out;
}

std::string Manifest(const Made& m, bool marked) {
  // Only the file name goes into the url, next to the baseUrl of the set. The size is read from
  // disk and file_size throws for a missing file, so MakeMedia must have succeeded first.
  const auto rep = [](const std::string& type, const std::string& path,
                      int bitrate) {
    return "<Representation type=\"" + type + "\" bitrate=\"" +
           std::to_string(bitrate) + "\" codecs=\"" +
           (type == "video" ? "avc1.42c00a" : "mp4a.40.2") + "\" url=\"" +
           std::filesystem::path(path).filename().string() + "\" filesize=\"" +
           std::to_string(std::filesystem::file_size(path)) +
           "\" headsize=\"13\" width=\"64\" height=\"48\" "
           "extradata=\"AAECAw==\"/>";
  };
  return std::string("<dafh>") +
         (marked ? "<media></media><streams></streams>" : "") +
         "<Media><MultipleBaseUrl count=\"2\" host=\"h\" parameter=\"p\"/>"
         "<BaseUrl host=\"g\"/><AdaptationSet count=\"4\" "
         "baseUrl=\"http://127.0.0.1/m/\">" +
         rep("video", m.av_index, 300) + rep("video", m.av_plain, 150) +
         rep("audio", m.audio_index, 32) + "</AdaptationSet></Media></dafh>";
}

// The counter belongs to main and runs through all calls, so the names are real0, real1 and so on,
// and a second run into the same directory overwrites them from the start.
void Write(const std::string& dir, int* n, const std::string& bytes) {
  FILE* f = fopen((dir + "/real" + std::to_string((*n)++)).c_str(), "wb");
  if (!f)
    return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

}  // namespace

// Exit status 2 means wrong arguments, 1 that the media or the seeds could not be made. The kind
// is compared only after the media exists, so an unknown one is reported after the ffmpeg runs.
int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s flv|amf0|dafh|http_head|url_util DIR\n",
            argv[0]);
    return 2;
  }
  const std::string kind = argv[1], out = argv[2];
  // This quiets libavformat within this process; the ffmpeg command is a separate process with its
  // own log level.
  av_log_set_level(AV_LOG_QUIET);
  Made m;
  if (!MakeMedia(&m)) {
    fprintf(stderr, "the ffmpeg command could not make the media\n");
    return 1;
  }
  int n = 0;
  const std::vector<std::string> files = {
      ReadFileBytes(m.av_index), ReadFileBytes(m.av_plain),
      ReadFileBytes(m.audio_index), m.hevc, m.fast};
  if (kind == "flv") {
    // The first byte picks the options and the seek targets.
    const char modes[] = {0x00, 0x12, 0x23,
                          0x47, 0x5b, static_cast<char>(0xa2)};
    // Five files times six modes give 30 seeds, real0 to real29. In each the FLV itself starts at
    // the second byte.
    for (const std::string& f : files) {
      for (char mode : modes)
        Write(out, &n, std::string(1, mode) + f);
    }
  } else if (kind == "amf0") {
    // The HEVC file is built from video tags alone, so it adds nothing here.
    for (const std::string& f : files) {
      for (const FlvTag& t : ParseFlvTags(f)) {
        if (t.type == 18)
          Write(out, &n, t.body);
      }
    }
  } else if (kind == "dafh") {
    Write(out, &n, Manifest(m, false));
    Write(out, &n, Manifest(m, true));
  } else if (kind == "http_head") {
    for (const std::string& head : Heads(m))
      Write(out, &n, head);
  } else if (kind == "url_util") {
    Write(out, &n, "http://127.0.0.1:8080/m/one.fmpd?k=v av_index.flv");
    Write(out, &n, "https://u:p@127.0.0.1/m/x.fmpd /folder/../av_plain.flv");
    Write(out, &n, "file:///tmp/m/one.fmpd ../b/c.flv?x#y");
    Write(out, &n, "Cookie: a=b; c=d\r\nAuthorization: Basic dTpw");
  } else {
    fprintf(stderr, "unknown kind %s\n", kind.c_str());
    return 2;
  }
  // An empty result must fail the run, or a target would start from an empty corpus unnoticed.
  // Heads without a server is one way to get here.
  if (n == 0) {
    fprintf(stderr, "no seeds made for %s\n", kind.c_str());
    return 1;
  }
  return 0;
}
