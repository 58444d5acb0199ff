/*
 * Drives the client end of the frame pipe against a real server process and compares what that
 * process prints with what was sent. Commands go to the peer's stdin, its answers come back as
 * lines, and the client's callbacks land in a CallbackLog. The tests cover the layout of a frame,
 * the handling of server messages whole, split or malformed, and the dropping of frames while the
 * server does not read.
 */
#include "name_pipe/wb_client_channel.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "name_pipe/testing/peer_process.h"
#include "name_pipe/testing/pipe_test_env.h"

namespace {

using name_pipe_testing::CallbackLog;
using name_pipe_testing::Fnv1aHex;
using name_pipe_testing::PeerProcess;
using name_pipe_testing::PipeTest;
using name_pipe_testing::StartFrameServer;

class WBClientChannelTest : public PipeTest {
 protected:
  // A frame server peer and a client connected to it.
  std::unique_ptr<WB_ClientChannel> Connect(
      std::vector<std::string> extra = {}) {
    // The server has to be listening before the client connects; StartFrameServer returns once it
    // has said so.
    if (!StartFrameServer(&peer_, "frames", extra))
      return nullptr;
    auto client = std::make_unique<WB_ClientChannel>(
        "frames", CallbackLog::Exit, CallbackLog::Error, &log_);
    // Waiting for the peer's own line as well means both ends are up before a test sends commands.
    if (!client->InitPipeChannel() || !peer_.WaitFor("connected"))
      return nullptr;
    return client;
  }

  PeerProcess peer_;
  CallbackLog log_;
};

// The second field of statm is the resident set in pages, hence the multiplication by the page
// size.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

TEST_F(WBClientChannelTest, FrameIsOneMessageWithItsHeader) {
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  std::string pixels(960 * 540 * 4, '\0');
  // i * 31 alone repeats every 256 bytes; the shifted term changes the pattern every 4096, so a
  // misplaced block alters the checksum.
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<char>(i * 31 + (i >> 12));
  client->SendWhiteBoardFrame(960, 540, pixels.size(), pixels.data());
  std::string line;
  ASSERT_TRUE(peer_.WaitFor("frame ", &line));
  // The length is 2073600 bytes of pixels (960 * 540 * 4) plus 20 bytes of header and fields.
  EXPECT_EQ(line, "frame 0 2073620 960 540 2073600 " +
                      Fnv1aHex(pixels.data(), pixels.size()));
}

TEST_F(WBClientChannelTest, ServerMessages) {
  // Two little-endian 32-bit numbers, type 1 and length 8. The length counts the header itself, so
  // this message has no body.
  const std::string kExit = "0100000008000000";
  // Type 7 with length 12: the 8-byte header and a body of four bytes.
  const std::string kUnknown12 = "070000000c00000001020304";
  const struct {
    const char* what;
    std::vector<std::string> commands;
    std::vector<std::string> events;
  } kCases[] = {
      {"exit", {"exit"}, {"exit", "error"}},
      {"nothing read after exit", {"raw " + kExit + kExit}, {"exit", "error"}},
      {"unknown type skipped",
       {"raw " + kUnknown12 + kExit},
       {"exit", "error"}},
      {"exit in two parts",
       {"raw 010000000800", "raw 0000"},
       {"exit", "error"}},
      {"exit of length 0", {"msg 1 0 0"}, {"exit", "error"}},
      {"unknown of length 3", {"msg 7 3 0"}, {"error"}},
      {"exit longer than the buffer", {"msg 1 2147483648 0"}, {"error"}},
      {"server leaves", {"close"}, {"error"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CallbackLog log;
    PeerProcess peer;
    ASSERT_TRUE(StartFrameServer(&peer, "frames"));
    auto client = std::make_unique<WB_ClientChannel>(
        "frames", CallbackLog::Exit, CallbackLog::Error, &log);
    ASSERT_TRUE(client->InitPipeChannel());
    for (const std::string& command : c.commands) {
      // Nothing is acted on before the last part is there.
      EXPECT_TRUE(log.events().empty());
      peer.Send(command);
      ASSERT_TRUE(peer.WaitFor(command == "close" ? "closed" : "sent"));
    }
    // Each expected list ends with "error", so once it is logged the earlier events are there too.
    ASSERT_TRUE(log.WaitFor("error"));
    // The client has closed: a frame now goes nowhere.
    const char pixel[4] = {1, 2, 3, 4};
    client->SendWhiteBoardFrame(1, 1, 4, pixel);
    if (c.commands.back() != "close") {
      std::string line;
      ASSERT_TRUE(peer.WaitFor("eof", &line));
    }
    // Destroyed before the comparison, so an event reported during closing would show up as an
    // extra entry.
    client.reset();
    EXPECT_EQ(log.events(), c.events);
  }
}

TEST_F(WBClientChannelTest, PausedServerCostsFramesNotMemory) {
  const uint32_t kWidth = 1920, kHeight = 1080;
  const size_t kBytes = kWidth * kHeight * 4;
  const int kFrames = 40;
  auto client = Connect();
  ASSERT_NE(client, nullptr);
  peer_.Send("pause");
  ASSERT_TRUE(peer_.WaitFor("paused"));

  std::string pixels(kBytes, 'p');
  // Writes the frame number over the first four bytes, giving frames different contents and so
  // telling their checksums apart.
  auto stamp = [&](int n) { std::memcpy(&pixels[0], &n, sizeof(n)); };
  std::vector<std::string> sums;  // of the frames the channel took
  size_t resident_before = ResidentBytes();
  for (int n = 0; n < kFrames; ++n) {
    stamp(n);
    uint64_t dropped = client->channel()->GetWriteCounts().dropped_messages;
    client->SendWhiteBoardFrame(kWidth, kHeight, kBytes, pixels.data());
    PipeChannel::WriteCounts counts = client->channel()->GetWriteCounts();
    EXPECT_LE(counts.unsent_messages, WB_ClientChannel::kMaxUnsentFrames);
    // An unchanged drop count means the channel took this frame, so its checksum is expected from
    // the peer later.
    if (counts.dropped_messages == dropped)
      sums.push_back(Fnv1aHex(pixels.data(), kBytes));
  }
  EXPECT_LE(sums.size(), WB_ClientChannel::kMaxUnsentFrames);
  // Forty frames queued would be 330 MB.
  EXPECT_LT(ResidentBytes(), resident_before + 6 * kBytes);

  // After the pause the frames taken arrive whole.
  peer_.Send("resume");
  // The sums are in sending order, so this also checks that the frames taken arrive in that order.
  for (const std::string& sum : sums) {
    std::string line;
    ASSERT_TRUE(peer_.WaitFor("frame ", &line));
    EXPECT_EQ(line, "frame 0 8294420 1920 1080 8294400 " + sum);
  }
  // Once they are written, frames are taken again.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The peer can report a frame before the client's count has gone down, and a frame sent too
  // early could be dropped. The deadline keeps a stuck count from hanging the test.
  while (client->channel()->GetWriteCounts().unsent_messages != 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  // The loop stamped 0 to 39, so 40 marks a frame not sent before.
  stamp(kFrames);
  uint64_t dropped = client->channel()->GetWriteCounts().dropped_messages;
  client->SendWhiteBoardFrame(kWidth, kHeight, kBytes, pixels.data());
  EXPECT_EQ(client->channel()->GetWriteCounts().dropped_messages, dropped);
  std::string line;
  ASSERT_TRUE(peer_.WaitFor("frame ", &line));
  EXPECT_EQ(line, "frame 0 8294420 1920 1080 8294400 " +
                      Fnv1aHex(pixels.data(), kBytes));
}

}  // namespace
