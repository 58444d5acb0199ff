// The pushers end to end: the bundle's libppapi-board.so in its own
// pepper_host process, driven as a page drives it ("initInstance",
// "newPage", "setCapturePos", a brush and a mouse drag). The streaming
// side's peers then see the stroke: the frame file's reader or the frame
// pipe's server a frame equal to the one the board presents, which shows
// the stroke, and the board-data client the stroke's sync records.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/testing/file_wait.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "name_pipe/data_server_channel.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "platform/skia/skia.h"
#include "ppapi/host/pepper_host_process.h"

namespace {

namespace fs = std::filesystem;
using name_pipe_testing::PeerProcess;
using nlohmann::json;

constexpr auto kWait = std::chrono::seconds(30);
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr SkColor kRed = 0xffff0000;

// The drag, in view pixels (the page's at ratio 1): steps short enough
// for the stroke builder to keep every point as it is.
std::vector<SkIPoint> DragPoints() {
  std::vector<SkIPoint> points;
  for (int i = 0; i <= 40; ++i)
    points.push_back(SkIPoint::Make(40 + 6 * i, 40 + 3 * i));
  return points;
}

std::string UniqueName(const char* what) {
  std::random_device random;
  return std::string(what) + std::to_string(getpid()) + "x" +
         std::to_string(random() % 1000000);
}

// FNV-1a, as the peers sum what they receive.
std::string Fnv1a(const uint8_t* data, size_t size) {
  uint64_t hash = 14695981039346656037ull;
  for (size_t i = 0; i < size; ++i) {
    hash ^= data[i];
    hash *= 1099511628211ull;
  }
  char text[17];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Waits until `path` exists with `size` bytes.
bool WaitForFile(const fs::path& path, uintmax_t size) {
  return WaitForChange(
      path.parent_path(), IN_CREATE | IN_MODIFY,
      [&] {
        std::error_code ec;
        return fs::file_size(path, ec) == size && !ec;
      },
      kWait);
}

// The numbers of a point list in a sync record: a plain list, or a tuple.
std::vector<double> Numbers(const json& value) {
  const json& list =
      value.is_object() ? value.value("__VALUE__", json()) : value;
  std::vector<double> numbers;
  if (list.is_array()) {
    for (const json& n : list)
      numbers.push_back(n.get<double>());
  }
  return numbers;
}

// The whole sync records in a "contents" line of the board-data client
// (which cuts long lines short).
std::vector<json> Records(const std::string& line) {
  std::vector<json> records;
  const std::string head = "{\"Action\":";
  for (size_t start = line.find(head); start != std::string::npos;
       start = line.find(head, start + 1)) {
    for (size_t end = line.find('}', start); end != std::string::npos;
         end = line.find('}', end + 1)) {
      json record =
          json::parse(line.substr(start, end + 1 - start), nullptr, false);
      if (record.is_object()) {
        records.push_back(std::move(record));
        break;
      }
    }
  }
  return records;
}

// Whether the board-data client's next messages add a stroke.
bool ReceivesAStroke(PeerProcess& client) {
  std::string line;
  for (int lines = 0; lines < 1000; ++lines) {
    if (!client.WaitFor("contents", &line))
      return false;
    for (const json& record : Records(line)) {
      if (record.value("Action", "") == "Add" &&
          record.value("Path", "").rfind(".room.paint.", 0) == 0)
        return true;
    }
  }
  return false;
}

class PushProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
    user_id_ = UniqueName("e2e");
    frame_file_ = "/tmp/" + user_id_ + "Mp";
    mutex_file_ = "/tmp/" + user_id_ + "Mx";
  }
  void TearDown() override {
    host_.reset();
    std::error_code ec;
    fs::remove(frame_file_, ec);
    fs::remove(mutex_file_, ec);
  }

  void StartHost() {
    host_ = std::make_unique<lorvan::ppapi::PepperHostProcess>();
    lorvan::ppapi::PepperHostProcess::Options options;
    options.end_with_parent = true;
    options.program = LORVAN_PEPPER_HOST;
    options.plugin = LORVAN_BOARD_PLUGIN;
    std::string error;
    bool started;
    {
      lorvan::ScopedEnv data_home("XDG_DATA_HOME", home_.c_str());
      started = host_->Start(options, &error);
    }
    ASSERT_TRUE(started) << error;
    Event([](const json& e) { return e.value("event", "") == "ready"; });
    host_->Send({{"cmd", "create"}, {"attrs", json::array()}});
    instance_ = Event([](const json& e) {
                  return e.value("event", "") == "created";
                }).value("instance", 0);
    ASSERT_GT(instance_, 0);
  }

  json Event(const std::function<bool(const json&)>& match) {
    json event;
    if (!host_->WaitForEvent(match, kWait, &event)) {
      ADD_FAILURE() << "no such event";
      return json::object();
    }
    return event;
  }
  json Posted(const std::string& name) {
    return Event([&](const json& e) {
      return e.value("event", "") == "message" && e["data"].is_object() &&
             e["data"].value("funcName", "") == name;
    });
  }
  void Command(const std::string& name, const json& params) {
    host_->Send({{"cmd", "message"},
                 {"instance", instance_},
                 {"data", {{"funcName", name}, {"params", params}}}});
  }
  // One input event; waits for its answer so the next one follows it.
  std::string Input(const std::string& type, SkIPoint at, int button) {
    json event = {{"type", type}, {"x", at.fX}, {"y", at.fY}};
    if (button >= 0)
      event["button"] = button;
    host_->Send({{"cmd", "input"}, {"instance", instance_}, {"event", event}});
    return Event([](const json& e) { return e.value("event", "") == "input"; })
        .value("result", "");
  }

  // A board of kWidth x kHeight with one page, a capture window of the
  // whole page and the brush chosen.
  void OpenBoard(bool data_channel) {
    Command("initInstance", {{"xPos", 0},
                             {"yPos", 0},
                             {"width", kWidth},
                             {"height", kHeight},
                             {"classId", "room"},
                             {"userId", user_id_},
                             {"clientName", "web"},
                             {"devicePixelRatio", 1},
                             {"openDataChannel", data_channel}});
    Command("newPage", {{"docId", 1}, {"page", 0}});
    Command("setCapturePos", {{"topDist", 0}, {"capHeight", kHeight}});
    Command("chooseBrush", {{"color", -65536}, {"width", 6}});
  }

  // Press, moves, release; `after` runs after each of them.
  void Drag(const std::function<void(size_t)>& after = nullptr) {
    const std::vector<SkIPoint> drag = DragPoints();
    for (size_t i = 0; i < drag.size(); ++i) {
      const char* type = i == 0                 ? "mousedown"
                         : i + 1 == drag.size() ? "mouseup"
                                                : "mousemove";
      const std::string result = Input(type, drag[i], 0);
      if (i > 0) {
        ASSERT_EQ(result, "handled") << i;
      }
      if (after) {
        ASSERT_NO_FATAL_FAILURE(after(i));
      }
    }
    // The mouse leaves: the frames carry no cursor.
    Input("mouseleave", {0, 0}, -1);
  }

  // The FNV-1a of the rows the pushers send (BGRA) of the frame the board
  // presents, once that frame shows the whole stroke.
  std::string PresentedStrokeSum() {
    const fs::path dump = home_ / "frame.png";
    for (int frames = 0; frames < 100; ++frames) {
      host_->Send(
          {{"cmd", "dump"}, {"instance", instance_}, {"path", dump.string()}});
      if (!Event([](const json& e) {
             return e.value("event", "") == "dumped";
           }).value("ok", false)) {
        ADD_FAILURE() << "no frame to dump";
        return "";
      }
      sk_sp<SkImage> shown =
          SkImage::MakeFromEncoded(SkData::MakeFromFileName(dump.c_str()));
      EXPECT_TRUE(shown);
      if (!shown)
        return "";
      SkBitmap pixels;
      pixels.allocPixels(SkImageInfo::Make(
          kWidth, kHeight, kBGRA_8888_SkColorType, kOpaque_SkAlphaType));
      EXPECT_TRUE(shown->readPixels(pixels.pixmap(), 0, 0));
      // The live stroke ends halfway between the last two points.
      const std::vector<SkIPoint> drag = DragPoints();
      bool stroke = pixels.getColor(300, 20) != kRed;
      for (size_t i = 0; i + 1 < drag.size(); i += 4)
        stroke = stroke && pixels.getColor(drag[i].fX, drag[i].fY) == kRed;
      if (stroke) {
        return Fnv1a(static_cast<const uint8_t*>(pixels.getPixels()),
                     pixels.computeByteSize());
      }
      // Not painted yet: the next frame.
      Event([](const json& e) { return e.value("event", "") == "frame"; });
    }
    ADD_FAILURE() << "the board never showed the stroke";
    return "";
  }

  lorvan::TempDir temp_{"board_push_e2e"};
  fs::path home_;
  std::string user_id_;
  fs::path frame_file_;
  fs::path mutex_file_;
  std::unique_ptr<lorvan::ppapi::PepperHostProcess> host_;
  int instance_ = 0;
};

TEST_F(PushProcessTest, FrameFileReaderSeesTheStroke) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenBoard(false);
  ASSERT_NO_FATAL_FAILURE(Drag());
  const std::string sum = PresentedStrokeSum();
  ASSERT_FALSE(sum.empty());

  // The pusher maps both files at its first pass with a capture window.
  ASSERT_TRUE(WaitForFile(mutex_file_, 64));
  PeerProcess reader;
  ASSERT_TRUE(reader.Start(
      {FRAME_FILE_READER, frame_file_.string(), mutex_file_.string()}));
  ASSERT_TRUE(reader.WaitFor("mapped"));
  // Each read is a frame written by some pass; they reach the stroke.
  const std::string want = "frame " + std::to_string(kWidth * kHeight * 4) +
                           " " + std::to_string(kWidth) + " " +
                           std::to_string(kHeight) + " 0 " + sum;
  std::string line;
  for (int reads = 0; reads < 10000 && line != want; ++reads) {
    ASSERT_TRUE(reader.Send("read"));
    ASSERT_TRUE(reader.WaitFor("frame", &line));
  }
  EXPECT_EQ(line, want);
  reader.Send("quit");
  EXPECT_EQ(reader.Wait(), 0);
}

TEST_F(PushProcessTest, PipesCarryTheStrokeAndItsSyncRecords) {
  const std::string pipe = UniqueName("e2e_frames");
  PeerProcess server;
  ASSERT_TRUE(server.Start({name_pipe_testing::FramePipeServerProgram(),
                            GetPipeNameFromServerName(pipe)}));
  ASSERT_TRUE(server.WaitFor("listening"));
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenBoard(true);
  Command("setWbPipeName", {{"pipeName", pipe}});
  ASSERT_TRUE(server.WaitFor("connected"));

  const json named = Posted("dataChannelPipeName");
  const std::string data_pipe = named["data"]["params"].value("name", "");
  ASSERT_FALSE(data_pipe.empty()) << named;
  PeerProcess client;
  ASSERT_TRUE(client.Start({name_pipe_testing::BoardDataClientProgram(),
                            GetPipeNameFromServerName(data_pipe)}));
  ASSERT_TRUE(client.WaitFor("connected"));
  ASSERT_TRUE(client.Send("login"));
  // The snapshot comes first; the stroke follows it.
  std::string line;
  ASSERT_TRUE(client.WaitFor("contents", &line));

  // Each event's record goes out with the next pass: an "Add" at the press,
  // then an "Append" on the stroke's path for every later point.
  const std::vector<SkIPoint> drag = DragPoints();
  std::string path;
  ASSERT_NO_FATAL_FAILURE(Drag([&](size_t i) {
    for (int lines = 0; lines < 100; ++lines) {
      ASSERT_TRUE(client.WaitFor("contents", &line)) << i;
      for (const json& record : Records(line)) {
        const std::string action = record.value("Action", "");
        const std::string at = record.value("Path", "");
        const json content = record.value("Content", json());
        const bool ours =
            i == 0 ? action == "Add" && at.rfind(".room.paint.", 0) == 0
                   : action == "Append" && at == path;
        if (!ours || !content.is_object() ||
            Numbers(content.value("x", json())) !=
                std::vector<double>{static_cast<double>(drag[i].fX)} ||
            Numbers(content.value("y", json())) !=
                std::vector<double>{static_cast<double>(drag[i].fY)})
          continue;
        path = at;
        return;
      }
    }
    ADD_FAILURE() << "no record of point " << i;
  }));

  // Frames go over the pipe only.
  const std::string sum = PresentedStrokeSum();
  ASSERT_FALSE(sum.empty());
  const std::string want =
      "frame 0 " + std::to_string(20 + kWidth * kHeight * 4) + " " +
      std::to_string(kWidth) + " " + std::to_string(kHeight) + " " +
      std::to_string(kWidth * kHeight * 4) + " " + sum;
  for (int frames = 0; frames < 10000 && line != want; ++frames)
    ASSERT_TRUE(server.WaitFor("frame", &line));
  EXPECT_EQ(line, want);
  // The user id set the frame file up, yet no frame went into it: its
  // header is still clear.
  std::ifstream file(frame_file_, std::ios::binary);
  char header[16] = {1};
  ASSERT_TRUE(file.read(header, sizeof header));
  EXPECT_EQ(std::string(header, sizeof header), std::string(16, '\0'));
}

// A peer that sends what no peer of these pipes sends loses its own
// connection and nothing else: the board-data server keeps its name for the
// next client, which logs in and gets the stroke drawn after; the frame
// pusher connects again when the page names a server.
TEST_F(PushProcessTest, MisbehavingPeersLoseOnlyTheirOwnConnection) {
  const char* const kBadMessages[] = {
      "raw 474554202f204854",  // "GET / HT"
      "msg 7 3 0",             // unknown type, length shorter than a header
  };
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenBoard(true);
  const std::string data_pipe =
      Posted("dataChannelPipeName")["data"]["params"].value("name", "");
  ASSERT_FALSE(data_pipe.empty());
  const std::string data_socket = GetPipeNameFromServerName(data_pipe);
  for (const char* bad : kBadMessages) {
    SCOPED_TRACE(bad);
    PeerProcess client;
    ASSERT_TRUE(client.Start(
        {name_pipe_testing::BoardDataClientProgram(), data_socket}));
    ASSERT_TRUE(client.WaitFor("connected"));
    ASSERT_TRUE(client.Send(bad));
    ASSERT_TRUE(client.WaitFor("eof"));
    EXPECT_TRUE(fs::exists(data_socket));

    const std::string pipe = UniqueName("e2e_bad");
    PeerProcess server;
    ASSERT_TRUE(server.Start({name_pipe_testing::FramePipeServerProgram(),
                              GetPipeNameFromServerName(pipe)}));
    ASSERT_TRUE(server.WaitFor("listening"));
    Command("setWbPipeName", {{"pipeName", pipe}});
    ASSERT_TRUE(server.WaitFor("connected"));
    ASSERT_TRUE(server.Send(bad));
    // The client hangs up, maybe in the middle of a frame.
    std::string line;
    while (line != "eof" && line.rfind("bad truncated", 0) != 0)
      ASSERT_TRUE(server.ReadLine(&line));
  }

  const std::string pipe = UniqueName("e2e_good");
  PeerProcess server;
  ASSERT_TRUE(server.Start({name_pipe_testing::FramePipeServerProgram(),
                            GetPipeNameFromServerName(pipe)}));
  ASSERT_TRUE(server.WaitFor("listening"));
  Command("setWbPipeName", {{"pipeName", pipe}});
  ASSERT_TRUE(server.WaitFor("connected"));
  ASSERT_TRUE(server.WaitFor("frame"));

  PeerProcess client;
  ASSERT_TRUE(
      client.Start({name_pipe_testing::BoardDataClientProgram(), data_socket}));
  ASSERT_TRUE(client.WaitFor("connected"));
  ASSERT_TRUE(client.Send("login"));
  std::string line;
  ASSERT_TRUE(client.WaitFor("contents", &line));  // the snapshot
  ASSERT_NO_FATAL_FAILURE(Drag());
  EXPECT_TRUE(ReceivesAStroke(client));
  EXPECT_TRUE(host_->running());
}

// A peer that connects to the board-data pipe and never logs in (silent,
// or a header cut short) holds the server for a few seconds at most, and
// a client that logs in meanwhile takes its place. A logged-in client
// keeps the server whatever connects after it without logging in.
TEST_F(PushProcessTest, AnIdlePeerGivesWayToTheBoardDataClient) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenBoard(true);
  auto socket = [&] {
    return GetPipeNameFromServerName(
        Posted("dataChannelPipeName")["data"]["params"].value("name", ""));
  };
  auto start = [](PeerProcess& peer, const std::string& path) {
    return peer.Start({name_pipe_testing::BoardDataClientProgram(), path}) &&
           peer.WaitFor("connected");
  };
  auto served = [&](PeerProcess& peer) {
    return peer.Send("login") && peer.WaitFor("contents");
  };
  const std::chrono::milliseconds login_wait(Data_ServerChannel::kLoginWaitMs);

  // Neither the peer that sent 7 bytes of a header nor a silent newcomer
  // holds the server past the wait.
  const std::string path = socket();
  PeerProcess cut;
  ASSERT_TRUE(start(cut, path));
  ASSERT_TRUE(cut.Send("raw 01000000080000"));
  ASSERT_TRUE(cut.WaitFor("sent 7"));
  PeerProcess idle;
  ASSERT_TRUE(start(idle, path));
  const auto connected = std::chrono::steady_clock::now();
  EXPECT_TRUE(cut.WaitFor("eof", nullptr, nullptr,
                          login_wait + std::chrono::seconds(3)));
  // The newcomer says nothing either: it goes once the wait is over.
  ASSERT_TRUE(idle.WaitFor("eof", nullptr, nullptr,
                           login_wait + std::chrono::seconds(3)));
  EXPECT_GE(std::chrono::steady_clock::now() - connected,
            login_wait - std::chrono::milliseconds(100));
  PeerProcess good;
  ASSERT_TRUE(start(good, path));
  ASSERT_TRUE(served(good));

  // A stray connection now is sent away; the client goes on being served.
  PeerProcess stray;
  ASSERT_TRUE(start(stray, path));
  EXPECT_TRUE(stray.WaitFor("eof"));
  ASSERT_NO_FATAL_FAILURE(Drag());
  EXPECT_TRUE(ReceivesAStroke(good));
  EXPECT_TRUE(host_->running());
}

// Another process shrinks a shared file under the pusher: the frames are
// skipped while it is short (no SIGBUS) and written again once it is whole.
TEST_F(PushProcessTest, ShrunkFrameFilesSkipFramesUntilWholeAgain) {
  const struct {
    const char* file;
    const char* size;
    const char* whole;
  } kCases[] = {
      {"frame", "0", "35389440"},
      {"frame", "4096", "35389440"},
      {"mutex", "0", "64"},
  };
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenBoard(false);
  // A frame is in: the mutex is set up, so a reader may take it.
  ASSERT_TRUE(WaitForChange(
      "/tmp", IN_CREATE | IN_MODIFY,
      [&] {
        std::ifstream in(frame_file_, std::ios::binary);
        uint32_t bytes = 0;
        return in.read(reinterpret_cast<char*>(&bytes), sizeof bytes) &&
               bytes == kWidth * kHeight * 4;
      },
      kWait));
  // A header of this board's whole page, read by `reader` after its last
  // "clear".
  const std::string written = "frame " + std::to_string(kWidth * kHeight * 4) +
                              " " + std::to_string(kWidth) + " " +
                              std::to_string(kHeight) + " 0 ";
  auto frame_written = [&](PeerProcess& reader) {
    if (!reader.Send("clear") || !reader.WaitFor("cleared"))
      return false;
    // Each pwrite of the pusher wakes the wait; the reader looks again.
    return WaitForChange(
        frame_file_, IN_MODIFY,
        [&] {
          std::string line;
          return reader.Send("read") && reader.WaitFor("frame", &line) &&
                 line.rfind(written, 0) == 0;
        },
        kWait);
  };
  const fs::path log_folder = home_ / "vrnd/logs/ppapi-board/pepper_host";
  auto log_count = [&](const std::string& text) {
    size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(log_folder, ec)) {
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);)
        count += line.find(text) != std::string::npos;
    }
    return count;
  };
  auto wait_for_log = [&](const std::string& text, size_t count) {
    return WaitForChange(
        log_folder, IN_MODIFY, [&] { return log_count(text) >= count; }, kWait);
  };

  PeerProcess reader;
  ASSERT_TRUE(reader.Start(
      {FRAME_FILE_READER, frame_file_.string(), mutex_file_.string()}));
  ASSERT_TRUE(reader.WaitFor("mapped"));
  ASSERT_TRUE(frame_written(reader));
  std::map<std::string, size_t> shrinks;  // by file
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.size);
    const std::string logged =
        std::string("share ") +
        (c.file == std::string("frame") ? "memory" : c.file);
    const size_t n = ++shrinks[c.file];
    ASSERT_TRUE(reader.Send(std::string("truncate ") + c.file + " " + c.size));
    ASSERT_TRUE(reader.WaitFor(std::string("truncated ") + c.size));
    ASSERT_TRUE(wait_for_log(logged + " shrunk", n));
    ASSERT_TRUE(host_->running());
    ASSERT_TRUE(reader.Send(std::string("truncate ") + c.file + " " + c.whole));
    ASSERT_TRUE(reader.WaitFor(std::string("truncated ") + c.whole));
    ASSERT_TRUE(wait_for_log(logged + " whole again", n));
    EXPECT_TRUE(frame_written(reader));
  }
  reader.Send("quit");
  EXPECT_EQ(reader.Wait(), 0);
  EXPECT_TRUE(host_->running());
}

}  // namespace

// A client that logs in while another is served takes the board-data
// channel over (the latest login wins: a stopped client holds nobody out)
// and gets the same snapshot the first one got, documents or none.
TEST_F(PushProcessTest, EveryLoginGetsTheSnapshot) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenBoard(true);
  const std::string path = GetPipeNameFromServerName(
      Posted("dataChannelPipeName")["data"]["params"].value("name", ""));
  auto snapshot_of = [&](PeerProcess& client) {
    std::string line;
    if (!client.Start({name_pipe_testing::BoardDataClientProgram(), path}) ||
        !client.WaitFor("connected") || !client.Send("login") ||
        !client.WaitFor("contents", &line))
      return std::vector<json>();
    return Records(line);
  };
  auto paths = [](const std::vector<json>& records) {
    std::vector<std::string> out;
    for (const json& record : records)
      out.push_back(record.value("Path", ""));
    return out;
  };
  PeerProcess first;
  const std::vector<json> first_snapshot = snapshot_of(first);
  ASSERT_FALSE(first_snapshot.empty());
  ASSERT_GT(first.pid(), 0);
  ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
  PeerProcess second;
  const std::vector<json> second_snapshot = snapshot_of(second);
  ASSERT_FALSE(second_snapshot.empty()) << "the second login got nothing";
  const std::vector<std::string> first_paths = paths(first_snapshot);
  for (const std::string& page : paths(second_snapshot)) {
    if (page.rfind(".room.paint.", 0) == 0) {
      EXPECT_NE(std::find(first_paths.begin(), first_paths.end(), page),
                first_paths.end())
          << page;
    }
  }
  kill(first.pid(), SIGCONT);
  ASSERT_NO_FATAL_FAILURE(Drag());
  EXPECT_TRUE(ReceivesAStroke(second));
  EXPECT_TRUE(host_->running());
}

// Another process shrinks the mutex file and makes it whole again every
// 10 ms while strokes are drawn: the shrink can land anywhere in a frame's
// write, between its lock and its unlock. The board lives on, skipping
// frames, and frames go on once the file stays whole.
TEST_F(PushProcessTest, AMutexFileShrunkMidFrameNeverKillsThePlugin) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  OpenBoard(false);
  auto header_bytes = [&] {
    std::ifstream in(frame_file_, std::ios::binary);
    uint32_t bytes = 0;
    in.read(reinterpret_cast<char*>(&bytes), sizeof bytes);
    return bytes;
  };
  ASSERT_TRUE(WaitForChange(
      "/tmp", IN_CREATE | IN_MODIFY,
      [&] { return header_bytes() == kWidth * kHeight * 4; }, kWait));
  std::atomic<bool> done{false};
  std::thread shrinker([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done && std::chrono::steady_clock::now() < end) {
      truncate(mutex_file_.c_str(), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      truncate(mutex_file_.c_str(), 64);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
  });
  while (!done && host_->running() && !HasFatalFailure())
    Drag();
  done = true;
  shrinker.join();
  ASSERT_TRUE(host_->running()) << "the plug-in died";
  ASSERT_FALSE(HasFatalFailure());
  // Frames go into the file again: the header the pusher writes returns.
  uint32_t zero = 0;
  {
    std::fstream out(frame_file_,
                     std::ios::binary | std::ios::in | std::ios::out);
    out.write(reinterpret_cast<const char*>(&zero), sizeof zero);
  }
  ASSERT_NO_FATAL_FAILURE(Drag());
  EXPECT_TRUE(WaitForChange(
      "/tmp", IN_MODIFY, [&] { return header_bytes() == kWidth * kHeight * 4; },
      kWait));
  EXPECT_TRUE(host_->running());
}
