// The whiteboard end to end: the bundle's plug-in in its own pepper_host
// process draws a stroke on a picture page, snapshots it, journals it and
// brings it back in a second run on the same data folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/spawn.h"
#include "base/testing/temp_dir.h"
#include "platform/skia/skia.h"
#include "ppapi-board/record/util.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Plays a JSON script of steps into a separate pepper_host process and checks the results from
// outside: the pixels it dumps, the snapshot it posts, and the files it leaves on disk. Run writes
// the script, spawns the host, waits for it to end and turns its output into events. Dump and
// Decode turn PNG bytes into bitmaps for ExpectStrokeOnPicture. Both runs of the test share one
// temp folder and class id, which is how the second finds what the first stored.
constexpr SkColor kPicture = 0xFF2080C0;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// PNG keeps colours exactly, so the probes can compare with kPicture without a tolerance. The size
// equals the view set up in Run.
std::string PicturePng() {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(480, 360, true);
  bitmap.eraseColor(kPicture);
  sk_sp<SkData> png = SkEncodeBitmap(bitmap, SkEncodedImageFormat::kPNG, 100);
  return std::string(static_cast<const char*>(png->data()), png->size());
}

// Bytes that don't decode give an empty bitmap, so the size check in ExpectStrokeOnPicture reports
// them before a pixel is read.
SkBitmap Decode(const std::string& png) {
  SkBitmap out;
  sk_sp<SkImage> image =
      SkImage::MakeFromEncoded(SkData::MakeWithCopy(png.data(), png.size()));
  if (image && out.tryAllocPixels(
                   SkImageInfo::MakeN32Premul(image->width(), image->height())))
    image->readPixels(out.pixmap(), 0, 0);
  return out;
}

json Message(const std::string& name, const json& params) {
  return {{"cmd", "message"},
          {"data", {{"funcName", name}, {"params", params}}}};
}

json Mouse(const char* type, int x, int y) {
  return {{"cmd", "input"},
          {"event", {{"type", type}, {"x", x}, {"y", y}, {"button", 0}}}};
}

class WhiteboardScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = temp_.path();
    ASSERT_FALSE(home_.empty());
    // The process id keeps the class folders of test processes running side by side apart.
    class_id_ = "e2e" + std::to_string(getpid());
  }

  // The steps up to the page, then `more`, a snapshot barrier and a dump.
  // Returns the events pepper_host wrote.
  std::vector<json> Run(const json& page, const json& more) {
    json steps = json::array(
        {{{"cmd", "create"}, {"attrs", json::array()}},
         Message("initInstance", {{"xPos", 0},
                                  {"yPos", 0},
                                  {"width", 480},
                                  {"height", 360},
                                  {"classId", class_id_},
                                  {"userId", "7"},
                                  {"clientName", "web"},
                                  {"devicePixelRatio", 1},
                                  {"openDataChannel", false}}),
         {{"cmd", "view"}, {"rect", {0, 0, 480, 360}}, {"scale", 1}},
         Message("newPage", page)});
    for (const json& step : more)
      steps.push_back(step);
    steps.push_back(
        Message("requestSnapShort", {{"docId", 1}, {"page", 0}, {"type", 1}}));
    // Holds the script until the answer has come, so that the dump and the destroy don't overtake
    // the snapshot.
    steps.push_back({{"cmd", "waitFor"},
                     {"key", "funcName"},
                     {"value", "requestSnapShortResult"}});
    steps.push_back({{"cmd", "dump"}, {"path", (home_ / "dump.png").string()}});
    steps.push_back({{"cmd", "destroy"}});
    const fs::path script = home_ / "script.json";
    // The unnamed stream closes at the end of this statement, so the script is fully on disk
    // before the host starts to read it.
    std::ofstream(script) << json({{"steps", steps}}).dump();
    lorvan::SpawnOptions options;
    options.end_with_parent = true;
    options.wait = true;
    options.capture_output = true;
    // Puts the plug-in's data below home_, where the test later looks for the journal and the
    // cached picture.
    options.env = {"XDG_DATA_HOME=" + home_.string()};
    lorvan::SpawnResult run =
        lorvan::Spawn({LORVAN_PEPPER_HOST, "--plugin", LORVAN_BOARD_PLUGIN,
                       "--script", script.string()},
                      options);
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exit_status, 0) << run.output;
    std::vector<json> events;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
      // With exceptions off, a line that is not JSON gives a discarded value, which is no object,
      // so other output is skipped.
      json event = json::parse(line, nullptr, false);
      if (event.is_object())
        events.push_back(event);
    }
    return events;
  }
  SkBitmap Dump() { return Decode(Read(home_ / "dump.png")); }
  // Red along the stroke (y 100, x 100 to 250), the picture elsewhere.
  void ExpectStrokeOnPicture(const SkBitmap& shown, const char* what) {
    // A failed ASSERT leaves only this function: it keeps the probes off a bitmap of the wrong
    // size, while the calling test goes on.
    SCOPED_TRACE(what);
    ASSERT_EQ(shown.width(), 480);
    ASSERT_EQ(shown.height(), 360);
    // At width 6 the stroke covers about y 97 to 103, and these points lie at least 10 pixels
    // inside its ends, clear of blended edge pixels.
    for (int x : {110, 150, 200, 240})
      EXPECT_EQ(shown.getColor(x, 100), SK_ColorRED) << x;
    // The last two probes are the near ones: (150, 150) lies below the stroke, (400, 100) on its
    // row but past its end at 250.
    for (auto [x, y] : {std::pair{20, 20}, {300, 300}, {150, 150}, {400, 100}})
      EXPECT_EQ(shown.getColor(x, y), kPicture) << x << "," << y;
  }

  lorvan::TempDir temp_{"board_e2e"};
  fs::path home_;
  std::string class_id_;
};

TEST_F(WhiteboardScriptTest, StrokeOnAPicturePageSnapshotJournalAndReturn) {
  const std::string png = PicturePng();
  json page = {{"docId", 1},
               {"page", 0},
               {"dataType", "image/png"},
               {"backGround", {{"$arraybuffer", lorvan::Base64Encode(png)}}}};
  // As a signed 32-bit number -65536 is 0xFFFF0000, opaque red; the journal shows the same bits
  // unsigned, 4294901760.
  json stroke =
      json::array({Message("chooseBrush", {{"color", -65536}, {"width", 6}}),
                   Mouse("mousedown", 100, 100)});
  for (int x = 110; x <= 250; x += 10)
    stroke.push_back(Mouse("mousemove", x, 100));
  stroke.push_back(Mouse("mouseup", 250, 100));
  std::vector<json> events = Run(page, stroke);
  ExpectStrokeOnPicture(Dump(), "dump");
  std::string snapshot;
  for (const json& e : events) {
    // The defaults let events without these keys pass by. If no answer is found, snapshot stays
    // empty and the size check below fails.
    if (e.value("event", "") == "message" &&
        e["data"].value("funcName", "") == "requestSnapShortResult") {
      ASSERT_TRUE(lorvan::Base64Decode(
          e["data"]["params"]["data"]["$arraybuffer"].get<std::string>(),
          &snapshot));
    }
  }
  ExpectStrokeOnPicture(Decode(snapshot), "snapshot");

  const fs::path folder = home_ / "vrnd" / "wbfile" / class_id_;
  std::istringstream journal(Read(folder / "1-0"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(journal, line);)
    lines.push_back(line);
  // One press, drag and release makes one journal line, however many moves it had.
  ASSERT_EQ(lines.size(), 1u) << Read(folder / "1-0");
  std::vector<std::string> fields = StrSplit(lines[0], ",");
  // Six leading fields and at least one group of three make nine.
  ASSERT_GE(fields.size(), 9u) << lines[0];
  EXPECT_EQ(fields[0], "0");
  EXPECT_EQ(fields[2], "1");
  EXPECT_EQ(fields[3], "4294901760");
  EXPECT_EQ(fields[4], "1");
  EXPECT_EQ(fields[5], "6.000000");
  // After the six leading fields come whole groups of three: 9, 12 or 15 fields pass, 10 does not.
  EXPECT_EQ((fields.size() - 6) % 3, 0u) << lines[0];
  // The cache file must hold the very bytes sent, not a picture encoded anew.
  EXPECT_EQ(Read(folder / "1-0.PIC"), png);

  // A second run on the same folder: the picture from its cache file, the
  // stroke from the journal.
  Run({{"docId", 1}, {"page", 0}, {"dataType", "image/png"}}, json::array());
  ExpectStrokeOnPicture(Dump(), "second run");
}

}  // namespace
