// Frames per second of 1920 x 1080 frame messages (8,294,420 bytes each)
// sent by WB_ClientChannel to the frame pipe peer, against write() of the
// same bytes on a socket pair to the same peer (started with --fd). The peer
// skips its checksum, so both sides measure the transport. The channel is
// kept at its bound of unsent frames, so none is dropped.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "name_pipe/pipe_messages.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "name_pipe/wb_client_channel.h"

namespace {

using Clock = std::chrono::steady_clock;
using name_pipe_testing::PeerProcess;

constexpr uint32_t kWidth = 1920;
constexpr uint32_t kHeight = 1080;
constexpr uint32_t kBytes = kWidth * kHeight * 4;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Counts the peer's frame lines on a thread of its own (so its stdout never
// fills) and notes when the last one came.
class FrameCounter {
 public:
  FrameCounter(PeerProcess* peer, int frames)
      : thread_([this, peer, frames] {
          for (int i = 0; i < frames; ++i)
            if (!peer->WaitFor("frame ", nullptr, nullptr,
                               std::chrono::seconds(60)))
              return;
          done_ = Clock::now();
          ok_ = true;
        }) {}
  // Seconds from `start` to the last frame, or a negative value.
  double Finish(Clock::time_point start) {
    thread_.join();
    return ok_ ? std::chrono::duration<double>(done_ - start).count() : -1;
  }

 private:
  Clock::time_point done_;
  bool ok_ = false;
  std::thread thread_;
};

double ChannelRun(const std::string& pixels, int frames) {
  std::string name = "bench_" + std::to_string(getpid());
  PeerProcess peer;
  if (!peer.Start({name_pipe_testing::FramePipeServerProgram(),
                   GetPipeNameFromServerName(name), "--no-sum"}) ||
      !peer.WaitFor("listening"))
    return -1;
  WB_ClientChannel client(name.c_str(), nullptr, nullptr, nullptr);
  if (!client.InitPipeChannel() || !peer.WaitFor("connected"))
    return -1;
  FrameCounter counter(&peer, frames);
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    while (client.channel()->GetWriteCounts().unsent_messages >=
           WB_ClientChannel::kMaxUnsentFrames)
      std::this_thread::yield();
    client.SendWhiteBoardFrame(kWidth, kHeight, kBytes, pixels.data());
  }
  return counter.Finish(start);
}

double SocketPairRun(const std::string& pixels, int frames) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return -1;
  PeerProcess peer;
  bool started = peer.Start(
      {name_pipe_testing::FramePipeServerProgram(), "--fd", "3", "--no-sum"},
      pair[1]);
  close(pair[1]);
  if (!started || !peer.WaitFor("connected")) {
    close(pair[0]);
    return -1;
  }
  std::vector<char> message;
  BuildPipeMessage(&message, WB_MSG_FRAME, {kWidth, kHeight, kBytes},
                   pixels.data(), kBytes);
  FrameCounter counter(&peer, frames);
  auto start = Clock::now();
  for (int i = 0; i < frames; ++i) {
    size_t done = 0;
    while (done < message.size()) {
      ssize_t n = write(pair[0], message.data() + done, message.size() - done);
      if (n <= 0)
        break;
      done += n;
    }
  }
  double seconds = counter.Finish(start);
  close(pair[0]);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 5;
  int frames = argc > 2 ? atoi(argv[2]) : 300;
  if (runs < 1 || frames < 1) {
    fprintf(stderr, "usage: %s [runs] [frames]\n", argv[0]);
    return 1;
  }
  std::string pixels(kBytes, '\0');
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<char>(i * 131);

  std::vector<double> channel, pair;
  for (int r = 0; r < runs; ++r) {
    double a = ChannelRun(pixels, frames);
    double b = SocketPairRun(pixels, frames);
    if (a <= 0 || b <= 0) {
      fprintf(stderr, "run %d failed\n", r + 1);
      return 1;
    }
    channel.push_back(frames / a);
    pair.push_back(frames / b);
  }
  printf("1080p frame messages (%u bytes), median of %d runs of %d frames\n",
         kBytes + 20, runs, frames);
  printf("  %-36s %10s\n", "path", "frames/s");
  printf("  %-36s %10.1f\n", "WB_ClientChannel -> frame_pipe_server",
         Median(channel));
  printf("  %-36s %10.1f\n", "write() on a socket pair", Median(pair));
  printf("  %-36s %10.2f\n", "ratio (channel / socket pair)",
         Median(channel) / Median(pair));
  return 0;
}
