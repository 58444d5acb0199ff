/*
 * Runs a PipeChannel, as server or as client, against a peer process that sends bytes or closes
 * its end on command. Tests wait on the reader's counters or on lines the peer prints, so steps
 * that depend on order do not race. Where recorded reads or capacities are compared, the channel
 * is destroyed first, so its loop thread can no longer change them.
 */
#include "name_pipe/pipe_channel.h"

#include <future>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "name_pipe/pipe_messages.h"
#include "name_pipe/testing/peer_process.h"
#include "name_pipe/testing/pipe_test_env.h"

namespace {

using name_pipe_testing::Fnv1aHex;
using name_pipe_testing::PeerProcess;
using name_pipe_testing::PipeTest;
using name_pipe_testing::RecordingReader;
using name_pipe_testing::StartDataClient;
using name_pipe_testing::StartFrameServer;

using PipeChannelTest = PipeTest;

TEST_F(PipeChannelTest, ReaderSeesEveryByteNotYetConsumed) {
  RecordingReader reader(RecordingReader::kKeep);
  PipeChannel* server = PipeChannel::CreatePipeChannel(true, 4096, &reader);
  ASSERT_NE(server, nullptr);
  PeerProcess peer;
  ASSERT_TRUE(StartDataClient(&peer, server->ServerName()));

  // A message in two reads: the second call holds both parts.
  peer.Send("raw 61626364");
  // Keeps the two writes apart: sent back to back they could arrive in one read, and the list
  // below would lack its "abcd" entry.
  ASSERT_TRUE(reader.Wait([&] { return reader.calls == 1; }));
  peer.Send("raw 6566");
  ASSERT_TRUE(reader.Wait([&] { return reader.calls == 2; }));
  // Several messages in one write: one call with all of them.
  peer.Send("raw 30313233343536373839");
  // 4 + 2 + 10 = 16 bytes, since this reader consumes nothing.
  ASSERT_TRUE(reader.Wait([&] { return reader.held == 16; }));
  DestroyPipeChannel(server);
  EXPECT_EQ(reader.reads,
            (std::vector<std::string>{"abcd", "abcdef", "abcdef0123456789"}));
}

TEST_F(PipeChannelTest, ServerEndOfStreamOnlyReportsAndTakesTheNextClient) {
  RecordingReader reader(RecordingReader::kKeep);
  PipeChannel* server = PipeChannel::CreatePipeChannel(true, 4096, &reader);
  ASSERT_NE(server, nullptr);
  {
    PeerProcess first;
    ASSERT_TRUE(StartDataClient(&first, server->ServerName()));
    first.Send("raw 414243");
    ASSERT_TRUE(reader.Wait([&] { return reader.calls == 1; }));
    first.Send("close");
    // The error call shows that the server has noticed the first stream's end before the second
    // client connects.
    ASSERT_TRUE(reader.Wait([&] { return reader.errors == 1; }));
  }
  // The next client starts afresh: nothing of the first one's bytes is left.
  PeerProcess second;
  ASSERT_TRUE(StartDataClient(&second, server->ServerName()));
  second.Send("raw 7a7a");
  ASSERT_TRUE(reader.Wait([&] { return reader.calls == 2; }));
  DestroyPipeChannel(server);
  EXPECT_EQ(reader.reads, (std::vector<std::string>{"ABC", "zz"}));
  // Still 1 after the destroy: closing from this side, with the second client connected, adds no
  // error call.
  EXPECT_EQ(reader.errors, 1);
}

TEST_F(PipeChannelTest, ClientEndOfStreamClosesTheClient) {
  RecordingReader reader(RecordingReader::kKeep);
  PeerProcess peer;
  ASSERT_TRUE(StartFrameServer(&peer, "peer"));
  PipeChannel* client = PipeChannel::CreatePipeChannel(false, 4096, &reader);
  ASSERT_TRUE(client->ConnectServer("peer"));
  ASSERT_TRUE(peer.WaitFor("connected"));
  peer.Send("close");
  ASSERT_TRUE(reader.Wait([&] { return reader.errors == 1; }));
  // Its handles are closed, so the loop thread ends without CloseHandle.
  auto joined = std::async(std::launch::async, [&] { client->Exit(); });
  // Exit runs on a thread of its own, so a loop that does not end shows up as a failed expectation
  // after 30 seconds.
  EXPECT_EQ(joined.wait_for(std::chrono::seconds(30)),
            std::future_status::ready);
  DestroyPipeChannel(client);
}

TEST_F(PipeChannelTest, ReadBufferKeepsTheAskedSizeAndGrowsInSuggestedSteps) {
  const uint32_t kSuggested = 65536;
  const struct { unsigned asked; } kCases[] = {{1u << 20}, {100}};
  for (const auto& c : kCases) {
    RecordingReader reader(RecordingReader::kKeep, false);
    PipeChannel* server =
        PipeChannel::CreatePipeChannel(true, c.asked, &reader);
    ASSERT_NE(server, nullptr);
    PeerProcess peer;
    ASSERT_TRUE(StartDataClient(&peer, server->ServerName()));
    // An 8-byte header and 300000 zero bytes make 300008. The total of 9 in the header plays no
    // part, as the test counts raw bytes.
    peer.Send("msg 9 9 300000");
    ASSERT_TRUE(reader.Wait([&] { return reader.held == 300008; }));
    DestroyPipeChannel(server);
    // 1048576 exceeds the 300008 bytes held, so that buffer must not have grown. From 100 it grows
    // by multiples of 65536: five steps give 327780, the first size that fits, and the limit of
    // 431080 leaves room for at most one step more.
    if (c.asked > reader.held) {
      EXPECT_EQ(reader.capacity, c.asked);
    } else {
      EXPECT_EQ((reader.capacity - c.asked) % kSuggested, 0u);
      EXPECT_LT(reader.capacity, reader.held + 2 * kSuggested);
    }
  }
}

TEST_F(PipeChannelTest, WritesOfSeveralThreadsArriveWholeAndInOrder) {
  const int kThreads = 4;
  const int kMessages = 50;
  RecordingReader reader(RecordingReader::kConsumeAll);
  PeerProcess peer;
  ASSERT_TRUE(StartFrameServer(&peer, "peer"));
  PipeChannel* client = PipeChannel::CreatePipeChannel(false, 4096, &reader);
  ASSERT_TRUE(client->ConnectServer("peer"));

  // Frame messages: width names the thread, height counts its messages.
  auto data_of = [](int thread, int n) {
    // The length gives n (1000 for the first message, 2813 for the last) and the letter then gives
    // the thread, so no two messages have the same data.
    return std::string(1000 + 37 * n, static_cast<char>('a' + thread + n));
  };
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      std::vector<char> message;  // reused at once: Write copies
      for (int n = 0; n < kMessages; ++n) {
        std::string data = data_of(t, n);
        BuildPipeMessage(&message, WB_MSG_FRAME,
                         {static_cast<uint32_t>(t), static_cast<uint32_t>(n),
                          static_cast<uint32_t>(data.size())},
                         data.data(), data.size());
        client->Write(message.data(), message.size());
        // Were Write still using this buffer after it returned, zeros would go out and the
        // checksum would not match.
        std::fill(message.begin(), message.end(), 0);
      }
    });
  }
  for (auto& writer : writers)
    writer.join();

  // The next message number due from each thread, starting at 0 on first use. Messages of
  // different threads may mix in any order.
  std::map<int, int> next;
  for (int i = 0; i < kThreads * kMessages; ++i) {
    std::string line;
    ASSERT_TRUE(peer.WaitFor("frame ", &line));
    // Skips "frame ". Thread 0's first message reads "0 1020 0 0 1000" and its checksum: 20 header
    // bytes and 1000 of data.
    std::istringstream fields(line.substr(6));
    unsigned type, total, thread, n, length;
    std::string sum;
    fields >> type >> total >> thread >> n >> length >> sum;
    ASSERT_LT(thread, static_cast<unsigned>(kThreads));
    EXPECT_EQ(static_cast<int>(n), next[thread]++) << line;
    std::string data = data_of(thread, n);
    EXPECT_EQ(sum, Fnv1aHex(data.data(), data.size())) << line;
  }
  DestroyPipeChannel(client);
}

}  // namespace
