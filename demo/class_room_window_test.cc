// The built client's class-room window on our own Xvfb: the client's own
// top-level holding Chromium's app window. Its title, its centred 800 x 600
// content showing the page from the top row down, the close decision of a
// class, the controls bar with IsAdmin, a display that answers late, and
// downloads.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string_view>
#include <thread>

#include "base/file_util.h"

#include "demo/class_room_window_fixture.h"

namespace class_room {
namespace {

TEST_F(ClassRoomWindowTest, OwnWindowCentredWithThePageAndTheCloseDecision) {
  Start({"--url=" + server_.url("/room.html?class")});
  Window window = WaitForWindow("/ready/class", 0);
  ASSERT_NE(window, 0u);

  // The client's title and an 800 x 600 content area centred on the screen.
  EXPECT_EQ(Utf8(display_, window, "_NET_WM_NAME"), kTitle);
  const Geometry g = OnScreen(display_, window);
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 600);
  EXPECT_EQ(g.x, (1600 - 800) / 2);
  EXPECT_EQ(g.y, (1000 - 600) / 2);
  // Chromium's window fills it, and the page's colour starts at the top
  // row: no tab strip, address bar or infobar.
  Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  const Geometry inner = OnScreen(display_, chromium);
  EXPECT_EQ(inner.x, g.x);
  EXPECT_EQ(inner.y, g.y);
  EXPECT_EQ(inner.width, 800);
  EXPECT_EQ(inner.height, 600);
  EXPECT_GE(PageRowsFrom(display_, g, 0), 590);

  // The client hands its keyboard on to Chromium's window. In class, the
  // window losing and regaining the focus reaches the page once each (the
  // focus passing on to Chromium's window inside it is no loss).
  EXPECT_TRUE(WaitUntil([&] { return Focused() == chromium; }, kBound));
  Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0,
                                     0, 20, 20, 0, 0, 0);
  XMapWindow(display_, other);
  XSync(display_, False);
  XSetInputFocus(display_, other, RevertToParent, CurrentTime);
  XFlush(display_);
  EXPECT_TRUE(WaitUntil([&] { return ForeReports() == "1"; }, kBound))
      << ForeReports();
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XFlush(display_);
  EXPECT_TRUE(WaitUntil([&] { return ForeReports() == "10"; }, kBound))
      << ForeReports();
  EXPECT_TRUE(WaitUntil([&] { return Focused() == chromium; }, kBound));

  // In class the window manager's close is refused: the window stays and
  // the page is told to shut down, once; the page then leaves the class.
  lorvan::desktop::testing::SendWindowDelete(display_, window);
  ASSERT_TRUE(WaitUntil([&] { return Count("/left") == 1; }, kBound));
  EXPECT_EQ(ShutdownEvents(), 1u);
  EXPECT_EQ(TopLevelOf(display_, pid_), window);

  // Out of class the same close ends the client.
  lorvan::desktop::testing::SendWindowDelete(display_, window);
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_EQ(ShutdownEvents(), 1u);
  EXPECT_EQ(ForeReports(), "10");
}

TEST_F(ClassRoomWindowTest, AdminControlsBarAboveThePageGoesBack) {
  server_.SetResponse(
      "/second.html",
      HttpTestResponse::Make(
          200,
          "<!DOCTYPE html><body style='background:#fff'><script>"
          "fetch('/ready/second', {method: 'POST'});</script></body>",
          "text/html"));
  // Switch names are case-blind; the word counts anywhere.
  Start({"--url=" + server_.url("/room.html"), "--role=IsAdmin"});
  Window window = WaitForWindow("/ready/", 32);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  // The bar's 32 rows come on top of the 800 x 600 page.
  EXPECT_EQ(g.width, 800);
  EXPECT_EQ(g.height, 632);
  EXPECT_EQ(g.y, (1000 - 632) / 2);
  EXPECT_EQ(PageRowsFrom(display_, g, 0), 0);
  EXPECT_GE(PageRowsFrom(display_, g, 32), 590);

  // Type the second page's address into the field and go there, then Back.
  auto click = [&](int x, int y) { Click(g, x, y); };
  auto key = [&](KeySym sym, bool shift = false, bool control = false) {
    Key(sym, shift, control);
  };
  // The field takes input once the first load has begun: until the second
  // page is asked for, select what the field holds and type over it.
  const std::string address = server_.url("/second.html");
  ASSERT_TRUE(WaitUntil(
      [&] {
        click(304 + 100, 16);
        key(XK_a, false, true);
        for (char c : address) {
          if (c == ':')
            key(XK_colon, true);
          else if (c == '/')
            key(XK_slash);
          else if (c == '.')
            key(XK_period);
          else
            key(static_cast<KeySym>(c));
        }
        key(XK_Return);
        XFlush(display_);
        return WaitUntil([&] { return Count("/ready/second") == 1; },
                         std::chrono::seconds(2));
      },
      kBound));

  // Back (the first button) returns to the room page (which may come back
  // from the cache, without running its scripts again).
  const size_t before = Count("/shown");
  ASSERT_TRUE(WaitUntil(
      [&] {
        click(8 + 36, 16);
        return WaitUntil([&] { return Count("/shown") > before; },
                         std::chrono::seconds(2));
      },
      kBound));
}

// The page's keyboard goes to the address field when the field is clicked,
// and back to the page when the page is: a click in Chromium's window takes
// the keyboard, as under a window manager.
TEST_F(ClassRoomWindowTest, AClickInThePageTakesTheKeyboardBackFromTheField) {
  Start({"--url=" + server_.url("/room.html"), "--role=IsAdmin"});
  Window window = WaitForWindow("/ready/", 32);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  Window chromium = ForeignInside(display_, window, pid_);
  ASSERT_NE(chromium, 0u);
  ASSERT_TRUE(WaitUntil([&] { return Focused() == chromium; }, kBound));

  // The field: the keyboard is the client window's, keys are not the page's.
  Click(g, 304 + 100, 16);
  ASSERT_TRUE(WaitUntil([&] { return Focused() == window; }, kBound));
  Key(XK_y);
  EXPECT_FALSE(WaitUntil([&] { return Count("/key/y") > 0; },
                         std::chrono::milliseconds(500)));

  // A click in the page, and its keys are the page's again.
  Click(g, 400, 32 + 300);
  ASSERT_TRUE(WaitUntil([&] { return Focused() == chromium; }, kBound));
  Key(XK_z);
  EXPECT_TRUE(WaitUntil([&] { return Count("/key/z") > 0; }, kBound));
}

// An X display that answers late: a TCP display on 127.0.0.1 whose every
// connection reaches the real server (a local display ":N") only after a
// delay, as a loaded or distant server does.
class LateDisplay {
 public:
  ~LateDisplay() {
    state_->stop = true;
    if (listener_ >= 0)
      shutdown(listener_, SHUT_RDWR);
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      close(listener_);
  }

  bool Start(const std::string& server, std::chrono::milliseconds delay) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    for (number_ = 60; number_ < 100; ++number_) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(6000 + number_));
      if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0)
        break;
    }
    if (number_ >= 100 || listen(listener_, 16) != 0)
      return false;
    const std::string path = "/tmp/.X11-unix/X" + server.substr(1);
    std::shared_ptr<State> state = state_;
    const int listener = listener_;
    thread_ = std::thread([state, listener, path, delay] {
      for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0 || state->stop) {
          if (client >= 0)
            close(client);
          return;
        }
        std::thread(Forward, state, client, path, delay).detach();
      }
    });
    return true;
  }

  std::string name() const { return "127.0.0.1:" + std::to_string(number_); }

 private:
  struct State {
    std::atomic<bool> stop{false};
  };

  static void Forward(std::shared_ptr<State> state,
                      int client,
                      std::string path,
                      std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
      char buffer[65536];
      bool open = true;
      while (open && !state->stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(fds, 2, 100) <= 0)
          continue;
        for (int i = 0; i < 2 && open; ++i) {
          if (!fds[i].revents)
            continue;
          const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
          open = n > 0 &&
                 lorvan::WriteFully(fds[1 - i].fd, std::string_view(buffer, n));
        }
      }
    }
    close(server);
    close(client);
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  int listener_ = -1;
  int number_ = 0;
  std::thread thread_;
};

// A display that answers, however late, gets the class-room window: the
// client never runs headless while the display it was given answers.
TEST_F(ClassRoomWindowTest, ADisplayThatAnswersLateStillGetsTheWindow) {
  LateDisplay late;
  ASSERT_TRUE(late.Start(xvfb_.name(), std::chrono::milliseconds(2500)));
  extra_env_ = {"DISPLAY=" + late.name()};
  Start({"--url=" + server_.url("/room.html")});
  const Window window = WaitForWindow("/ready/", 0);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(Utf8(display_, window, "_NET_WM_NAME"), kTitle);
}

// /links.html with two links, /f1 at y 35 and /f2 at y 225, each served as
// an attachment named f.bin ("download 1", "download 2").
void ServeTwoSameNamedDownloads(lorvan::HttpTestServer& server) {
  for (const char* n : {"1", "2"}) {
    HttpTestResponse r = HttpTestResponse::Make(
        200, std::string("download ") + n, "application/octet-stream");
    r.headers.push_back({"Content-Disposition", "attachment; filename=f.bin"});
    server.SetResponse(std::string("/f") + n, r);
  }
  server.SetResponse(
      "/links.html",
      HttpTestResponse::Make(
          200,
          "<!DOCTYPE html><body style='margin:0;background:#3a7bd5;"
          "font-size:40px'><a href='/f1' style='position:absolute;left:10px;"
          "top:10px'>one</a><a href='/f2' style='position:absolute;"
          "left:10px;top:200px'>two</a><script>fetch('/ready/links', "
          "{method: 'POST'});</script></body>",
          "text/html"));
}

// Two links served as attachments of the same name: each download gets a
// name of its own in the user's download folder, and the file the user
// had there under that name is left as it was.
TEST_F(ClassRoomWindowTest, DownloadsNeverOverwriteAFile) {
  const fs::path downloads = temp_.path() / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "f.bin") << "the user's own";
  extra_env_ = {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config"};
  ServeTwoSameNamedDownloads(server_);
  Start({"--url=" + server_.url("/links.html")});
  const Window window = WaitForWindow("/ready/links", 300);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  const struct {
    const char* link;
    int y;
    const char* saved_as;
  } kLinks[] = {{"/f1", 35, "f (1).bin"}, {"/f2", 225, "f (2).bin"}};
  for (const auto& l : kLinks) {
    SCOPED_TRACE(l.link);
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click(g, 30, l.y);
          return WaitUntil([&] { return Count(l.link) > 0; },
                           std::chrono::seconds(2));
        },
        kBound));
    EXPECT_TRUE(
        WaitUntil([&] { return fs::exists(downloads / l.saved_as); }, kBound));
  }
  using lorvan::desktop::testing::ReadFile;
  EXPECT_EQ(ReadFile(downloads / "f.bin"), "the user's own");
  EXPECT_EQ(ReadFile(downloads / "f (1).bin"), "download 1");
  EXPECT_EQ(ReadFile(downloads / "f (2).bin"), "download 2");
  int files = 0;
  for (const auto& entry : fs::directory_iterator(downloads))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 3);
}

// Attachments whose names are as long as the file system allows (a course
// file's name of 84 Chinese characters, 253 bytes; 248 letters and ".bin")
// and a compressed archive, each downloaded twice: every download arrives,
// the second under a numbered name that fits ("f (1).tar.gz"), and none is
// left behind in the client's own folders.
TEST_F(ClassRoomWindowTest, LongNamedDownloadsAreAllDelivered) {
  const fs::path downloads = temp_.path() / "Downloads";
  fs::create_directories(downloads);
  extra_env_ = {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config"};
  std::string course = "\xe7\xac\xac";  // 第 and 课 82 times
  for (int i = 0; i < 82; ++i)
    course += "\xe8\xaf\xbe";
  std::string course_encoded = "%E7%AC%AC";
  for (int i = 0; i < 82; ++i)
    course_encoded += "%E8%AF%BE";
  const std::string letters(248, 'L');
  const struct {
    std::string disposition, first, second;
  } kNames[] = {
      {"filename*=UTF-8''" + course_encoded + ".pdf", course + ".pdf",
       course.substr(0, 246) + " (1).pdf"},
      {"filename=" + letters + ".bin", letters + ".bin",
       letters.substr(0, 247) + " (1).bin"},
      {"filename=f.tar.gz", "f.tar.gz", "f (1).tar.gz"},
  };
  std::string links;
  for (int i = 0; i < 6; ++i) {
    const std::string path = "/d" + std::to_string(i);
    HttpTestResponse r = HttpTestResponse::Make(
        200, "download " + std::to_string(i), "application/octet-stream");
    r.headers.push_back(
        {"Content-Disposition", "attachment; " + kNames[i / 2].disposition});
    server_.SetResponse(path, r);
    links += "<a href='" + path + "' style='position:absolute;left:10px;top:" +
             std::to_string(10 + 80 * i) + "px'>" + std::to_string(i) + "</a>";
  }
  server_.SetResponse(
      "/links.html",
      HttpTestResponse::Make(200,
                             "<!DOCTYPE html><body style='margin:0;background:"
                             "#3a7bd5;font-size:40px'>" +
                                 links +
                                 "<script>fetch('/ready/links', {method: "
                                 "'POST'});</script></body>",
                             "text/html"));
  Start({"--url=" + server_.url("/links.html")});
  const Window window = WaitForWindow("/ready/links", 500);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const std::string path = "/d" + std::to_string(i);
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click(g, 20, 35 + 80 * i);
          return WaitUntil([&] { return Count(path) > 0; },
                           std::chrono::seconds(2));
        },
        kBound));
    const std::string& saved =
        i % 2 == 0 ? kNames[i / 2].first : kNames[i / 2].second;
    EXPECT_TRUE(
        WaitUntil([&] { return fs::exists(downloads / saved); }, kBound));
    EXPECT_EQ(lorvan::desktop::testing::ReadFile(downloads / saved),
              "download " + std::to_string(i));
  }
  int files = 0;
  for (const auto& entry : fs::directory_iterator(downloads))
    files += entry.is_regular_file();
  EXPECT_EQ(files, 6);
  // Nothing stays in the client's own folders.
  EXPECT_EQ(Joined(LeftDownloading()), "");
}

// With the desktop's save panel (zenity here; no portal on the bus), each
// download asks where it goes, the first free name proposed: the place
// the user chose gets the file, and a cancelled panel cancels the
// download, leaving nothing anywhere.
TEST_F(ClassRoomWindowTest, DownloadsAskTheDesktopsSavePanel) {
  const fs::path downloads = temp_.path() / "Downloads";
  fs::create_directories(downloads);
  std::ofstream(downloads / "f.bin") << "the user's own";
  const fs::path bin = temp_.path() / "bin";
  fs::create_directories(bin);
  const fs::path asked = temp_.path() / "asked.txt";
  const fs::path chosen = temp_.path() / "elsewhere" / "chosen.bin";
  fs::create_directories(chosen.parent_path());
  {
    // The first panel answers a place, the second is cancelled.
    std::ofstream script(bin / "zenity");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << asked.string()
           << "'\necho >> '" << asked.string() << "'\n"
           << "if [ \"$(grep -c -- --save '" << asked.string()
           << "')\" = 1 ]; then echo '" << chosen.string()
           << "'; else exit 1; fi\n";
  }
  fs::permissions(bin / "zenity", fs::perms::owner_all);
  const char* path = getenv("PATH");
  extra_env_ = {"HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/config",
                "PATH=" + bin.string() + ":" + (path ? path : "/usr/bin"),
                "DBUS_SESSION_BUS_ADDRESS=unix:path=" + home_ + "/no-bus"};
  ServeTwoSameNamedDownloads(server_);
  Start({"--url=" + server_.url("/links.html")});
  const Window window = WaitForWindow("/ready/links", 300);
  ASSERT_NE(window, 0u);
  const Geometry g = OnScreen(display_, window);
  using lorvan::desktop::testing::ReadFile;
  auto panels = [&] {
    const std::string a = ReadFile(asked);
    size_t n = 0;
    for (size_t at = a.find("--save"); at != std::string::npos;
         at = a.find("--save", at + 1))
      ++n;
    return n;
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string link = i == 0 ? "/f1" : "/f2";
    ASSERT_TRUE(WaitUntil(
        [&] {
          Click(g, 30, i == 0 ? 35 : 225);
          return WaitUntil([&] { return Count(link) > 0; },
                           std::chrono::seconds(2));
        },
        kBound));
    EXPECT_TRUE(WaitUntil([&] { return panels() == size_t(i) + 1; }, kBound))
        << ReadFile(asked);
  }
  // The free name was proposed, each time.
  const std::string proposed =
      "--filename=" + (downloads / "f (1).bin").string() + "\n";
  EXPECT_NE(ReadFile(asked).find(proposed), std::string::npos)
      << ReadFile(asked);
  EXPECT_TRUE(WaitUntil([&] { return fs::exists(chosen); }, kBound));
  EXPECT_EQ(ReadFile(chosen), "download 1");
  // The cancelled one is nowhere: not in the folder, not in the client's.
  WaitUntil([&] { return false; }, std::chrono::seconds(2));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(downloads))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(Joined(names), "f.bin");
  EXPECT_EQ(ReadFile(downloads / "f.bin"), "the user's own");
  EXPECT_EQ(Joined(LeftDownloading()), "");
}

}  // namespace
}  // namespace class_room
