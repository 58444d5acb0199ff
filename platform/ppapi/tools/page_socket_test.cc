// pepper_host's page socket against a WebSocket client on plain POSIX calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "base/scoped_fd.h"
#include "page_socket.h"
#include "ppapi/host/pepper_host_process.h"

namespace lorvan::ppapi {
namespace {

using nlohmann::json;
constexpr auto kWait = std::chrono::seconds(30);
const std::string kSecret(64, 'a');
const std::string kOrigin = "http://127.0.0.1:8000";

class Client {
 public:
  // The handshake's status line ("HTTP/1.1 101 ...").
  std::string Connect(int port,
                      const std::string& path,
                      const std::string& origin,
                      const std::string& host) {
    fd_.reset(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
      return "no connection";
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                          "Sec-WebSocket-Version: 13\r\n";
    if (!origin.empty())
      request += "Origin: " + origin + "\r\n";
    request += "\r\n";
    write(fd_.get(), request.data(), request.size());
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char c;
      if (read(fd_.get(), &c, 1) != 1)
        break;
      head += c;
    }
    return head.substr(0, head.find("\r\n"));
  }
  void SendText(const std::string& text) {
    std::string f;
    f += static_cast<char>(0x81);
    if (text.size() < 126) {
      f += static_cast<char>(0x80 | text.size());
    } else {
      f += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; i--)
        f += static_cast<char>(static_cast<uint64_t>(text.size()) >> (8 * i));
    }
    const char mask[4] = {1, 2, 3, 4};
    f.append(mask, 4);
    for (size_t i = 0; i < text.size(); i++)
      f += static_cast<char>(text[i] ^ mask[i % 4]);
    for (size_t at = 0; at < f.size();) {
      ssize_t n = send(fd_.get(), f.data() + at, f.size() - at, MSG_NOSIGNAL);
      if (n <= 0)
        return;
      at += static_cast<size_t>(n);
    }
  }
  // The next data message, its fragments joined: opcode (1 text, 2 binary,
  // 8 close) and payload. Anything but a continuation between fragments
  // (opcode -1) breaks the protocol.
  std::optional<std::pair<int, std::string>> Read() {
    int opcode = 0;
    std::string payload;
    for (;;) {
      unsigned char h[2];
      if (!ReadAll(h, 2))
        return std::nullopt;
      uint64_t len = h[1] & 127;
      if (len >= 126) {
        unsigned char ext[8];
        int n = len == 126 ? 2 : 8;
        if (!ReadAll(ext, n))
          return std::nullopt;
        len = 0;
        for (int i = 0; i < n; i++)
          len = len << 8 | ext[i];
      }
      const size_t at = payload.size();
      payload.resize(at + len);
      if (!ReadAll(payload.data() + at, len))
        return std::nullopt;
      const int op = h[0] & 15;
      if (opcode == 0)
        opcode = op;
      else if (op != 0)
        return std::make_pair(-1, std::string());
      if (h[0] & 0x80)
        return std::make_pair(opcode, payload);
    }
  }
  // The next binary message, skipping texts.
  std::optional<std::string> ReadFrame() {
    std::optional<std::pair<int, std::string>> m;
    while ((m = Read()) && m->first != 2) {
    }
    if (!m)
      return std::nullopt;
    return m->second;
  }
  // Texts up to the next message carrying `key` in its data (any, when
  // empty).
  json ReadData(const std::string& key) {
    std::optional<std::pair<int, std::string>> m;
    while ((m = Read()) && (m->first == 1 || m->first == 2)) {
      if (m->first != 1)
        continue;
      json j = json::parse(m->second, nullptr, false);
      if (j.is_object() && j["data"].is_object() &&
          (key.empty() || j["data"].contains(key)))
        return j["data"];
    }
    return nullptr;
  }
  json ReadJson() {
    auto m = Read();
    if (!m || m->first != 1)
      return nullptr;
    return json::parse(m->second, nullptr, false);
  }

 private:
  bool ReadAll(void* p, size_t n) {
    auto* c = static_cast<char*>(p);
    while (n > 0) {
      ssize_t r = read(fd_.get(), c, n);
      if (r <= 0)
        return false;
      c += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  ScopedFd fd_;
};

uint32_t Word(const std::string& s, int i) {
  uint32_t v = 0;
  for (int b = 3; b >= 0; b--)
    v = v << 8 | static_cast<unsigned char>(s[i * 4 + b]);
  return v;
}

class PageSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PepperHostProcess::Options options;
    options.end_with_parent = true;
    options.program = LORVAN_PEPPER_HOST;
    options.plugin = LORVAN_EXAMPLE_PLUGIN;
    std::string error;
    ASSERT_TRUE(process_.Start(options, &error)) << error;
    json ready = Event("ready");
    port_ = ready.value("port", 0);
    ASSERT_GT(port_, 0);
  }
  json Event(const std::string& name) {
    json e;
    EXPECT_TRUE(process_.WaitForEvent(
        [&](const json& j) { return j.value("event", "") == name; }, kWait, &e))
        << name;
    return e;
  }
  int Create(const std::string& secret, const std::string& origin = kOrigin) {
    process_.Send({{"cmd", "create"},
                   {"attrs", {{"type", "application/x-test"}}},
                   {"secret", secret},
                   {"origin", origin}});
    return Event("created").value("instance", 0);
  }
  std::string Host() { return "127.0.0.1:" + std::to_string(port_); }

  PepperHostProcess process_;
  int port_ = 0;
};

TEST_F(PageSocketTest, CarriesMessagesAndChangedRectangles) {
  int instance = Create(kSecret);
  ASSERT_GT(instance, 0);
  // Posted before the page connected: kept for it.
  process_.Send(
      {{"cmd", "message"}, {"instance", instance}, {"data", {{"early", 1}}}});
  Client page;
  ASSERT_EQ(page.Connect(port_, "/" + kSecret, kOrigin, Host()),
            "HTTP/1.1 101 Switching Protocols");
  EXPECT_EQ(page.ReadJson(),
            json({{"t", "message"}, {"data", {{"early", 1}}}}));

  page.SendText(R"({"t":"message","data":{"d":{"k":[1,"x"]}}})");
  EXPECT_EQ(page.ReadJson()["data"], json({{"d", {{"k", {1, "x"}}}}}));

  page.SendText(R"({"t":"view","rect":[0,0,200,100],"scale":1})");
  page.SendText(
      R"({"t":"message","data":{"cmd":"draw","rect":[40,30,120,80],"color":-65536}})");
  std::optional<std::pair<int, std::string>> m;
  while ((m = page.Read()) && m->first != 2) {
  }
  ASSERT_TRUE(m);
  const std::string& f = m->second;
  EXPECT_EQ(Word(f, 0), 200u);
  EXPECT_EQ(Word(f, 1), 100u);
  EXPECT_EQ(Word(f, 2), 0u);  // the first frame is sent whole
  EXPECT_EQ(Word(f, 4), 200u);
  ASSERT_EQ(f.size(), 28u + 200 * 100 * 4);
  auto pixel = [&](int x, int y) {
    return f.substr(28 + (y * 200 + x) * 4, 4);
  };
  EXPECT_EQ(pixel(50, 40), std::string("\xff\x00\x00\xff", 4));
  EXPECT_EQ(pixel(10, 10), std::string(4, '\0'));

  // Another colour on the same rectangle: only the rectangle.
  page.SendText(R"({"t":"ack"})");
  page.SendText(
      R"({"t":"message","data":{"cmd":"draw","rect":[40,30,120,80],"color":-16711936}})");
  while ((m = page.Read()) && m->first != 2) {
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(Word(m->second, 2), 40u);
  EXPECT_EQ(Word(m->second, 3), 30u);
  EXPECT_EQ(Word(m->second, 4), 120u);
  EXPECT_EQ(Word(m->second, 5), 70u);  // clipped at the surface's bottom
  EXPECT_EQ(m->second.size(), 28u + 120 * 70 * 4);
  EXPECT_EQ(m->second.substr(28, 4), std::string("\x00\xff\x00\xff", 4));
}

// The socket thread never waits for the plug-in's main thread: while the
// plug-in is busy, an ack still releases the frame waiting behind it, and
// the plug-in's answer to the busy command comes after that frame.
TEST_F(PageSocketTest, AcksAndFramesDoNotWaitForABusyPlugin) {
  int instance = Create(kSecret);
  ASSERT_GT(instance, 0);
  Client page;
  ASSERT_EQ(page.Connect(port_, "/" + kSecret, kOrigin, Host()),
            "HTTP/1.1 101 Switching Protocols");
  page.SendText(R"({"t":"view","rect":[0,0,64,32],"scale":1})");
  page.SendText(
      R"({"t":"message","data":{"cmd":"draw","rect":[0,0,8,8],"color":-65536}})");
  std::optional<std::pair<int, std::string>> m;
  while ((m = page.Read()) && m->first != 2) {
  }
  ASSERT_TRUE(m);
  // Unanswered, the first flush completes after the longest wait; the
  // second frame, made while the first is in flight, waits for the ack.
  EXPECT_EQ(page.ReadData("flushed"), json({{"flushed", 0}}));
  page.SendText(
      R"({"t":"message","data":{"cmd":"draw","rect":[0,0,8,8],"color":-16711936}})");
  page.SendText(R"({"t":"message","data":{"cmd":"busy","ms":2000}})");
  page.SendText(R"({"t":"ack"})");
  std::vector<std::string> order;
  while ((m = page.Read())) {
    if (m->first == 2) {
      order.push_back("frame");
    } else if (m->first == 1) {
      json j = json::parse(m->second, nullptr, false);
      if (j.is_object() && j["data"].is_object() &&
          j["data"].contains("busyDone")) {
        order.push_back("busyDone");
        break;
      }
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"frame", "busyDone"}));
}

// A connected page paces the plug-in's flushes: one completes once the
// page drew its frame, so a plug-in flushing as fast as it may makes no
// frame the page never shows. Without an answer it completes after
// kPacedFlushMaxMs.
TEST_F(PageSocketTest, TheAckCompletesTheFlush) {
  int instance = Create(kSecret);
  ASSERT_GT(instance, 0);
  Client page;
  ASSERT_EQ(page.Connect(port_, "/" + kSecret, kOrigin, Host()),
            "HTTP/1.1 101 Switching Protocols");
  page.SendText(R"({"t":"view","rect":[0,0,64,32],"scale":1})");
  const std::string draw =
      R"({"t":"message","data":{"cmd":"draw","rect":[0,0,8,8],"color":-65536}})";
  page.SendText(draw);
  ASSERT_TRUE(page.ReadFrame());
  // The plug-in's main thread answers in order: a completion already due
  // would come before these answers. Still in flight, a second flush is
  // refused (and its callback told so).
  page.SendText(R"({"t":"message","data":{"cmd":"asInt","value":7}})");
  page.SendText(draw);
  // (The first flush's own answer may have come before its frame.)
  const json first_call = {{"flushCall", PP_OK_COMPLETIONPENDING}};
  std::vector<json> seen;
  for (json d; (d = page.ReadData("")).is_object();) {
    if (d != first_call)
      seen.push_back(d);
    if (d.contains("flushed"))
      break;
  }
  ASSERT_EQ(seen, (std::vector<json>{{{"asInt", 7}},
                                     {{"flushCall", PP_ERROR_INPROGRESS}},
                                     {{"flushed", PP_ERROR_INPROGRESS}}}));
  page.SendText(R"({"t":"ack"})");
  EXPECT_EQ(page.ReadData("flushed"), json({{"flushed", PP_OK}}));

  // Unanswered.
  const auto sent = std::chrono::steady_clock::now();
  page.SendText(
      R"({"t":"message","data":{"cmd":"draw","rect":[0,0,8,8],"color":-16711936}})");
  ASSERT_TRUE(page.ReadFrame());
  EXPECT_EQ(page.ReadData("flushed"), json({{"flushed", PP_OK}}));
  EXPECT_GE(std::chrono::steady_clock::now() - sent,
            std::chrono::milliseconds(kPacedFlushMaxMs));
}

// A frame larger than one fragment arrives whole, its rows converted where
// they belong, and nothing comes between its fragments.
TEST_F(PageSocketTest, ALargeFrameGoesInFragmentsWhole) {
  int instance = Create(kSecret);
  ASSERT_GT(instance, 0);
  Client page;
  ASSERT_EQ(page.Connect(port_, "/" + kSecret, kOrigin, Host()),
            "HTTP/1.1 101 Switching Protocols");
  constexpr int kW = 1000, kH = 700;  // 2.8 MB of rows
  page.SendText(
      json({{"t", "view"}, {"rect", {0, 0, kW, kH}}, {"scale", 1}}).dump());
  // Red over rows 100 to 599 from x 10, translucent blue (premultiplied
  // 0x80000080, straight 0x800000ff) below.
  page.SendText(
      R"({"t":"message","data":{"cmd":"draw","rect":[10,100,980,500],"color":-65536}})");
  std::optional<std::string> f = page.ReadFrame();
  ASSERT_TRUE(f);
  ASSERT_EQ(f->size(), 28u + kW * kH * 4);
  auto pixel = [&](const std::string& m, int w, int x, int y) {
    return m.substr(28 + (static_cast<size_t>(y) * w + x) * 4, 4);
  };
  const std::string red("\xff\x00\x00\xff", 4), clear(4, '\0');
  for (int y : {0, 64, 65, 99, 100, 129, 130, 599}) {
    EXPECT_EQ(pixel(*f, kW, 5, y), clear) << y;
    EXPECT_EQ(pixel(*f, kW, 10, y), y >= 100 ? red : clear) << y;
    EXPECT_EQ(pixel(*f, kW, 989, y), y >= 100 ? red : clear) << y;
  }
  EXPECT_EQ(pixel(*f, kW, 500, 600), clear);
  EXPECT_EQ(pixel(*f, kW, 500, 699), clear);

  // A text posted while the next frame may be going out comes before or
  // after it, never inside it.
  page.SendText(R"({"t":"ack"})");
  page.SendText(
      R"({"t":"message","data":{"cmd":"draw","rect":[0,0,1000,700],"color":-2147483520}})");
  page.SendText(R"({"t":"message","data":{"cmd":"asInt","value":3}})");
  std::optional<std::string> second;
  bool answered = false;
  while (!second || !answered) {
    std::optional<std::pair<int, std::string>> m = page.Read();
    ASSERT_TRUE(m);
    ASSERT_NE(m->first, -1) << "a message inside the frame";
    if (m->first == 2)
      second = m->second;
    else if (m->first == 1)
      answered = answered || json::parse(m->second, nullptr, false)["data"] ==
                                 json({{"asInt", 3}});
  }
  EXPECT_EQ(Word(*second, 4), static_cast<uint32_t>(kW));
  EXPECT_EQ(Word(*second, 5), static_cast<uint32_t>(kH));
  const std::string blue("\x00\x00\xff\x80", 4);
  EXPECT_EQ(pixel(*second, kW, 0, 0), blue);
  EXPECT_EQ(pixel(*second, kW, 999, 699), blue);
}

TEST_F(PageSocketTest, RefusesWhatIsNotTheCreatingPage) {
  ASSERT_GT(Create(kSecret), 0);
  struct Case {
    const char* name;
    std::string path, origin, host;
  } cases[] = {
      {"wrong secret", "/" + std::string(64, 'b'), kOrigin, Host()},
      {"missing secret", "/", kOrigin, Host()},
      {"secret prefix", "/" + kSecret.substr(0, 63), kOrigin, Host()},
      {"wrong origin", "/" + kSecret, "http://127.0.0.1:8001", Host()},
      {"no origin", "/" + kSecret, "", Host()},
      {"wrong host", "/" + kSecret, kOrigin,
       "localhost:" + std::to_string(port_)},
  };
  for (const Case& c : cases) {
    Client client;
    EXPECT_EQ(client.Connect(port_, c.path, c.origin, c.host).find(" 101 "),
              std::string::npos)
        << c.name;
  }
  // The real page still gets in, once.
  Client page;
  ASSERT_EQ(page.Connect(port_, "/" + kSecret, kOrigin, Host()),
            "HTTP/1.1 101 Switching Protocols");
  Client again;
  EXPECT_EQ(again.Connect(port_, "/" + kSecret, kOrigin, Host()).find(" 101 "),
            std::string::npos);

  // Parent-only commands have no page form: nothing is written or made.
  std::filesystem::path dump = std::filesystem::temp_directory_path() /
                               ("page_socket_dump_" + std::to_string(getpid()));
  page.SendText(json({{"t", "dump"}, {"path", dump.string()}}).dump());
  page.SendText(json({{"cmd", "dump"}, {"path", dump.string()}}).dump());
  page.SendText(R"({"t":"create","attrs":[]})");
  page.SendText(R"({"t":"input","event":{"type":"mousedown","x":1e999}})");
  page.SendText("not json");
  page.SendText(R"({"t":"message","data":{"after":true}})");
  EXPECT_EQ(page.ReadJson(),
            json({{"t", "message"}, {"data", {{"after", true}}}}));
  EXPECT_FALSE(std::filesystem::exists(dump));
  json e;
  EXPECT_FALSE(process_.WaitForEvent(
      [](const json& j) { return j.value("event", "") == "created"; },
      std::chrono::milliseconds(0), &e));
}

TEST_F(PageSocketTest, TextsAbove64MiBClose) {
  ASSERT_GT(Create(kSecret), 0);
  Client page;
  ASSERT_EQ(page.Connect(port_, "/" + kSecret, kOrigin, Host()),
            "HTTP/1.1 101 Switching Protocols");
  // At the bound: read (and dropped, its "t" being unknown); the page stays.
  auto padded = [](size_t size) {
    std::string text = R"({"t":"none"})";
    text.resize(size, ' ');
    return text;
  };
  page.SendText(padded(64u << 20));
  page.SendText(R"({"t":"message","data":{"still":1}})");
  EXPECT_EQ(page.ReadJson(),
            json({{"t", "message"}, {"data", {{"still", 1}}}}));
  // One byte above: closed as too large.
  page.SendText(padded((64u << 20) + 1));
  std::optional<std::pair<int, std::string>> m;
  while ((m = page.Read()) && m->first != 8) {
  }
  ASSERT_TRUE(m);
  ASSERT_GE(m->second.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(m->second[0]) << 8 |
                static_cast<unsigned char>(m->second[1]),
            1009);
  EXPECT_TRUE(process_.running());
}

TEST_F(PageSocketTest, OpaqueOriginsAndBadSecretsAtCreation) {
  // An opaque origin sends "null"; the secret alone then holds.
  ASSERT_GT(Create(kSecret, "null"), 0);
  Client page;
  EXPECT_EQ(page.Connect(port_, "/" + kSecret, "null", Host()),
            "HTTP/1.1 101 Switching Protocols");
  // A secret that is not 64 hex digits, or one in use, makes no instance.
  EXPECT_EQ(Create("short"), 0);
  EXPECT_EQ(Create(kSecret), 0);
}

TEST_F(PageSocketTest, DestroyClosesThePageConnection) {
  int instance = Create(kSecret);
  Client page;
  ASSERT_EQ(page.Connect(port_, "/" + kSecret, kOrigin, Host()),
            "HTTP/1.1 101 Switching Protocols");
  process_.Send({{"cmd", "destroy"}, {"instance", instance}});
  std::optional<std::pair<int, std::string>> m;
  while ((m = page.Read()) && m->first != 8) {
  }
  SUCCEED();
}

TEST(StraightRgba, UndoesPremultiplication) {
  Frame f;
  f.width = 3;
  f.height = 1;
  f.stride = 12;
  f.bgra = {10, 20, 30, 255, 0, 0, 0, 0, 32, 64, 128, 128};
  std::vector<uint8_t> out;
  AppendStraightRgba(f, 0, 0, 3, 1, &out);
  EXPECT_EQ(out, (std::vector<uint8_t>{30, 20, 10, 255, 0, 0, 0, 0, 255, 128,
                                       64, 128}));
}

// The conversion as it was first written: a table of exact quotients.
std::vector<uint8_t> TableStraightRgba(const Frame& f,
                                       int32_t x,
                                       int32_t y,
                                       int32_t w,
                                       int32_t h) {
  static const auto* table = [] {
    auto* t = new std::vector<uint8_t>(256 * 256);
    for (uint32_t a = 1; a < 256; a++)
      for (uint32_t c = 0; c < 256; c++)
        (*t)[a * 256 + c] =
            static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
    return t;
  }();
  std::vector<uint8_t> out;
  for (int32_t row = y; row < y + h; row++)
    for (int32_t col = x; col < x + w; col++) {
      const uint8_t* p = f.bgra.data() + row * f.stride + col * 4;
      const uint32_t a = p[3];
      for (int c : {2, 1, 0})
        out.push_back(a == 0 ? 0 : (*table)[a * 256 + p[c]]);
      out.push_back(p[3]);
    }
  return out;
}

// The first pixel where the conversion of `f` differs from the table's, as
// "BGRA -> got, want"; empty when none does.
std::string FirstDifference(const Frame& f, const std::vector<uint8_t>& got) {
  std::vector<uint8_t> want = TableStraightRgba(f, 0, 0, f.width, f.height);
  if (got.size() != want.size())
    return "sizes differ";
  for (size_t i = 0; i < got.size(); i += 4)
    if (std::memcmp(&got[i], &want[i], 4) != 0) {
      auto bytes = [](const uint8_t* p) {
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," +
               std::to_string(p[2]) + "," + std::to_string(p[3]);
      };
      return "pixel " + std::to_string(i / 4) + " " + bytes(&f.bgra[i]) +
             " -> " + bytes(&got[i]) + ", want " + bytes(&want[i]);
    }
  return "";
}

Frame FrameOf(const std::vector<uint32_t>& bgra, int32_t width) {
  Frame f;
  f.width = width;
  f.height = static_cast<int32_t>(bgra.size()) / width;
  f.stride = width * 4;
  f.bgra.resize(bgra.size() * 4);
  std::memcpy(f.bgra.data(), bgra.data(), f.bgra.size());
  return f;
}

// Every alpha with every channel value, also those above alpha that no
// premultiplied picture holds, in rows of widths that reach each path (16
// pixels at a time, 8, single pixels), in order (blocks of one alpha, so
// wholly opaque and wholly clear ones) and shuffled (mixed blocks).
TEST(StraightRgba, EqualsTheTableConversionByteForByte) {
  std::vector<uint32_t> all;
  for (uint32_t a = 0; a < 256; a++)
    for (uint32_t c = 0; c < 256; c++)
      all.push_back(a << 24 | (255 - c) << 16 | ((c * 7) & 255) << 8 | c);
  std::vector<uint32_t> shuffled = all;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(55));
  for (const auto* pixels : {&all, &shuffled})
    for (int32_t width : {256, 16, 15, 7, 1}) {
      SCOPED_TRACE(width);
      std::vector<uint32_t> rows(pixels->begin(),
                                 pixels->end() - pixels->size() % width);
      Frame f = FrameOf(rows, width);
      std::vector<uint8_t> out;
      AppendStraightRgba(f, 0, 0, f.width, f.height, &out);
      ASSERT_EQ(FirstDifference(f, out), "");
    }
  // A rectangle inside a frame: its rows only, packed.
  Frame f = FrameOf(shuffled, 256);
  std::vector<uint8_t> out(5, 9);
  AppendStraightRgba(f, 3, 10, 37, 20, &out);
  std::vector<uint8_t> want(5, 9);
  for (uint8_t v : TableStraightRgba(f, 3, 10, 37, 20))
    want.push_back(v);
  EXPECT_EQ(out, want);
}

TEST(StraightRgba, NamedPixels) {
  struct Case {
    const char* what;
    uint32_t bgra;  // 0xAARRGGBB
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"opaque", 0xFF102030, {0x10, 0x20, 0x30, 255}},
      {"opaque white", 0xFFFFFFFF, {255, 255, 255, 255}},
      {"transparent", 0x00000000, {0, 0, 0, 0}},
      {"clear alpha with colour left in it", 0x00FF8001, {0, 0, 0, 0}},
      {"half red", 0x80800000, {255, 0, 0, 128}},
      {"partial", 0x80402010, {128, 64, 32, 128}},
      {"alpha 1", 0x01010001, {255, 0, 255, 1}},
      {"alpha 254", 0xFEFE7F01, {255, 128, 1, 254}},
      {"above its alpha", 0x10FF2008, {255, 255, 128, 16}},
  };
  for (const Case& c : cases) {
    // Alone and in the middle of a run of sixteen others.
    for (int32_t width : {1, 33}) {
      std::vector<uint32_t> pixels(width, 0x80402010);
      pixels[width / 2] = c.bgra;
      std::vector<uint8_t> out;
      AppendStraightRgba(FrameOf(pixels, width), width / 2, 0, 1, 1, &out);
      EXPECT_EQ(out, c.rgba) << c.what << " in " << width;
    }
  }
}

// The smallest rectangle holding every changed pixel, against a search of
// every pixel.
TEST(ChangedRect, IsTheBoundsOfEveryChangedPixel) {
  constexpr int32_t kW = 67, kH = 23;
  auto brute = [](const Frame& a, const Frame& b, int32_t r[4]) {
    int32_t x0 = kW, y0 = kH, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < kH; y++)
      for (int32_t x = 0; x < kW; x++)
        if (!(a.PixelAt(x, y) == b.PixelAt(x, y))) {
          x0 = std::min(x0, x), x1 = std::max(x1, x);
          y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    r[0] = x0, r[1] = y0, r[2] = x1 - x0 + 1, r[3] = y1 - y0 + 1;
    return x1 >= 0;
  };
  Frame before = FrameOf(std::vector<uint32_t>(kW * kH, 0xFF336699), kW);
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> changed;
  } cases[] = {
      {"nothing", {}},
      {"one pixel", {{30, 11}}},
      {"corners", {{0, 0}, {kW - 1, kH - 1}}},
      {"first column", {{0, 5}, {0, 6}}},
      {"last column", {{kW - 1, 2}}},
      {"two regions", {{3, 2}, {4, 2}, {50, 20}, {49, 19}}},
      {"a later row reaches further out", {{30, 1}, {31, 1}, {2, 9}, {60, 15}}},
      {"within eight of the ends", {{1, 3}, {kW - 2, 3}, {9, 4}}},
  };
  std::mt19937 random(55);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int i = 0; i < 200; i++) {
    Case c{"random", {}};
    for (int n = random() % 6; n > 0; n--)
      c.changed.push_back({static_cast<int32_t>(random() % kW),
                           static_cast<int32_t>(random() % kH)});
    all.push_back(c);
  }
  for (const Case& c : all) {
    Frame now = before;
    for (auto [x, y] : c.changed)
      now.bgra[(y * kW + x) * 4 + random() % 4] ^= 1 + random() % 255;
    int32_t got[4] = {0, 0, 0, 0}, want[4] = {0, 0, 0, 0};
    bool changed = ChangedRect(before, now, got);
    ASSERT_EQ(changed, brute(before, now, want)) << c.what;
    if (changed) {
      ASSERT_EQ(std::vector<int32_t>(got, got + 4),
                std::vector<int32_t>(want, want + 4))
          << c.what;
    }
  }
}

}  // namespace
}  // namespace lorvan::ppapi
