/*
 * Exercises the pipe against a socket whose far end the test reads and writes by hand. Callbacks
 * on the transport's threads store what they receive in an Inbox, and the test body waits on its
 * condition variable before checking. The cases cover framing and matching by id, event routing,
 * timeouts, loss of the peer and destruction with a command pending.
 */
#include "platform/cef/browser/devtools_pipe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lorvan::cef {
namespace {

// Collects callback results and events from the transport's threads.
struct Inbox {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<DevToolsResult> results;
  std::vector<std::string> events;  // "session|method|params"
  int disconnects = 0;

  // The returned function keeps a pointer to this Inbox, which must therefore still exist whenever
  // the function runs.
  DevToolsCallback Result() {
    return [this](const DevToolsResult& r) {
      std::lock_guard<std::mutex> lock(mutex);
      results.push_back(r);
      cv.notify_all();
    };
  }
  DevToolsEventHandler Events(const std::string& tag) {
    return [this, tag](const std::string& method, const Json& params,
                       const std::string& session) {
      std::lock_guard<std::mutex> lock(mutex);
      // The tag names the handler that was chosen and the session comes from the message, so one
      // string shows both where an event was meant to go and where it went.
      events.push_back(tag + ":" + session + "|" + method + "|" +
                       params.dump());
      cv.notify_all();
    };
  }
  // The predicate runs with the mutex held, so it can read the vectors directly but must not lock
  // it again. The result is false if ten seconds pass first.
  template <typename Pred>
  bool Wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), pred);
  }
};

// The far end is driven with plain read/write, independent of the framing
// code under test.
class DevToolsPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    peer_ = sv[1];
    // One end serves the pipe for both reading and writing, and the pipe now owns it; the fixture
    // keeps and closes only the other end.
    pipe_ = std::make_unique<DevToolsPipe>(sv[0], sv[0]);
  }
  void TearDown() override {
    // The pipe goes first, while the peer is still open, so its reader has to be stopped by the
    // wake-up and not by an end of stream.
    pipe_.reset();
    if (peer_ >= 0)
      close(peer_);
  }
  void PeerWrite(const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              write(peer_, bytes.data(), bytes.size()));
  }
  // Reads one NUL-terminated message as the peer.
  std::string PeerRead() {
    std::string out;
    char c;
    // Reading single bytes stops exactly at the NUL and leaves the next message in the socket for
    // the next call.
    while (read(peer_, &c, 1) == 1) {
      if (c == '\0')
        return out;
      out.push_back(c);
    }
    return out;
  }

  int peer_ = -1;
  std::unique_ptr<DevToolsPipe> pipe_;
};

TEST_F(DevToolsPipeTest, CommandsAreFramedAndAnswersMatchedById) {
  Inbox inbox;
  pipe_->SendCommand("", "Browser.getVersion", Json::object(), inbox.Result());
  pipe_->SendCommand("S1", "Runtime.evaluate", {{"expression", "1+1"}},
                     inbox.Result());
  Json first = Json::parse(PeerRead());
  Json second = Json::parse(PeerRead());
  EXPECT_EQ("Browser.getVersion", first["method"]);
  EXPECT_FALSE(first.contains("sessionId"));
  EXPECT_EQ("S1", second["sessionId"]);
  EXPECT_EQ("1+1", second["params"]["expression"]);
  EXPECT_NE(first["id"], second["id"]);

  // Answers out of order, one split across writes, two in one write.
  std::string a2 = Json{
      {"id", second["id"]},
      {"result", {{"value", 2}}},
      {"sessionId",
       "S1"}}.dump();
  std::string a1 =
      Json{{"id", first["id"]}, {"error", {{"code", -32601}, {"message", "x"}}}}
          .dump();
  // These five bytes hold no NUL, so the reader has to keep them until the rest arrives. The
  // second write completes that answer and adds a whole one, hence the result for S1 comes first.
  PeerWrite(a2.substr(0, 5));
  PeerWrite(a2.substr(5) + '\0' + a1 + '\0');
  ASSERT_TRUE(inbox.Wait([&] { return inbox.results.size() == 2; }));
  EXPECT_TRUE(inbox.results[0].ok);
  EXPECT_EQ(2, inbox.results[0].result["value"]);
  EXPECT_FALSE(inbox.results[1].ok);
  EXPECT_EQ(-32601, inbox.results[1].error_code);
  EXPECT_EQ("x", inbox.results[1].error_message);
}

TEST_F(DevToolsPipeTest, EventsAreRoutedBySession) {
  Inbox inbox;
  pipe_->SetDefaultHandler(inbox.Events("default"));
  pipe_->SetSessionHandler("S1", inbox.Events("s1"));
  PeerWrite(
      Json{{"method", "Target.targetCreated"}, {"params", {{"a", 1}}}}.dump() +
      '\0');
  // The NULs are added as characters because appending a string literal would stop at the first
  // NUL inside it.
  PeerWrite(
      Json{{"method", "Page.loadEventFired"}, {"sessionId", "S1"}}.dump() +
      '\0' + "not json" + '\0' +
      Json{{"method", "Page.loadEventFired"}, {"sessionId", "S2"}}.dump() +
      '\0');
  // Four messages were written, but the one that is not JSON produces no event and does not stop
  // those after it.
  ASSERT_TRUE(inbox.Wait([&] { return inbox.events.size() == 3; }));
  EXPECT_EQ("default:|Target.targetCreated|{\"a\":1}", inbox.events[0]);
  // The message had no params, and the handler receives an empty object in their place.
  EXPECT_EQ("s1:S1|Page.loadEventFired|{}", inbox.events[1]);
  EXPECT_EQ("default:S2|Page.loadEventFired|{}", inbox.events[2]);

  pipe_->RemoveSessionHandler("S1");
  PeerWrite(Json{{"method", "Page.x"}, {"sessionId", "S1"}}.dump() + '\0');
  ASSERT_TRUE(inbox.Wait([&] { return inbox.events.size() == 4; }));
  EXPECT_EQ("default:S1|Page.x|{}", inbox.events[3]);
}

TEST_F(DevToolsPipeTest, UnansweredCommandFailsAfterItsBound) {
  Inbox inbox;
  pipe_->SendCommand("", "Slow.method", Json::object(), inbox.Result(),
                     std::chrono::milliseconds(50));
  // The one-hour command shows that expiry is judged per command: after 50 ms only the first may
  // fail.
  pipe_->SendCommand("", "Other.method", Json::object(), inbox.Result(),
                     std::chrono::hours(1));
  ASSERT_TRUE(inbox.Wait([&] { return inbox.results.size() == 1; }));
  EXPECT_EQ(kDevToolsTimedOut, inbox.results[0].error_code);
  EXPECT_NE(std::string::npos,
            inbox.results[0].error_message.find("Slow.method"));
  // A late answer to the timed-out command is dropped; the other still works.
  Json slow = Json::parse(PeerRead());
  Json other = Json::parse(PeerRead());
  // The late answer goes first. Messages are handled in order, so by the time the second result
  // arrives the late one has been processed, and a count of two shows that it was ignored.
  PeerWrite(Json{{"id", slow["id"]}, {"result", Json::object()}}.dump() + '\0' +
            Json{{"id", other["id"]}, {"result", Json::object()}}.dump() +
            '\0');
  ASSERT_TRUE(inbox.Wait([&] { return inbox.results.size() == 2; }));
  EXPECT_TRUE(inbox.results[1].ok);
}

TEST_F(DevToolsPipeTest, PeerGoneFailsPendingAndLaterCommands) {
  Inbox inbox;
  pipe_->SetDisconnectHandler([&](const std::string&) {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    ++inbox.disconnects;
    inbox.cv.notify_all();
  });
  pipe_->SendCommand("", "A.b", Json::object(), inbox.Result(),
                     std::chrono::hours(1));
  // Empties the socket before closing it; on Linux, closing with unread data would show the pipe a
  // connection reset instead of an end of stream.
  PeerRead();
  close(peer_);
  // Keeps TearDown from closing the same number again.
  peer_ = -1;
  // Pending commands fail before the disconnect handler runs, so both counts have to be awaited.
  ASSERT_TRUE(inbox.Wait(
      [&] { return inbox.results.size() == 1 && inbox.disconnects == 1; }));
  EXPECT_EQ(kDevToolsDisconnected, inbox.results[0].error_code);
  EXPECT_FALSE(pipe_->IsConnected());

  pipe_->SendCommand("", "C.d", Json::object(), inbox.Result());
  ASSERT_TRUE(inbox.Wait([&] { return inbox.results.size() == 2; }));
  EXPECT_EQ(kDevToolsDisconnected, inbox.results[1].error_code);
  // The refused command must not report the disconnection a second time.
  EXPECT_EQ(1, inbox.disconnects);
}

TEST_F(DevToolsPipeTest, DestructionFailsPendingCommands) {
  Inbox inbox;
  pipe_->SendCommand("", "A.b", Json::object(), inbox.Result(),
                     std::chrono::hours(1));
  pipe_.reset();
  // No wait is needed, because the destructor joins both threads and has run the callback by the
  // time it returns. The one-hour bound rules out a timeout as the cause.
  ASSERT_EQ(1u, inbox.results.size());
  EXPECT_EQ(kDevToolsDisconnected, inbox.results[0].error_code);
}

}  // namespace
}  // namespace lorvan::cef
