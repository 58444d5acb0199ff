// "newPage" on the bundle's plug-in in its own pepper_host process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/spawn.h"
#include "base/testing/temp_dir.h"
#include "platform/skia/skia.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A plain colour in a lossless format, so the shown pixel can be compared exactly even after the
// picture is scaled to the page.
std::string GreenPng() {
  SkBitmap bitmap;
  bitmap.allocN32Pixels(40, 30, true);
  bitmap.eraseColor(SK_ColorGREEN);
  sk_sp<SkData> png = SkEncodeBitmap(bitmap, SkEncodedImageFormat::kPNG, 100);
  return std::string(static_cast<const char*>(png->data()), png->size());
}

json Message(const std::string& name, const json& params) {
  return {{"cmd", "message"},
          {"data", {{"funcName", name}, {"params", params}}}};
}

// Writes a script of steps, runs the plug-in with it in a separate process and judges the run by
// what it leaves behind: a dumped frame, the cache files and the events printed on its output.
TEST(PageListScriptTest, NewPageShowsThePictureAndCachesItsBytes) {
  const lorvan::TempDir temp("board_pages");
  const fs::path& home = temp.path();
  ASSERT_FALSE(home.empty());
  const std::string png = GreenPng();
  const fs::path dump = home / "page.png";
  // The first page must reach a frame before the dump. The second claims to be a PDF but carries
  // plain text, so its background must fail; waiting for that message before "destroy" makes sure
  // it is printed.
  json steps = json::array(
      {{{"cmd", "create"}, {"attrs", json::array()}},
       Message("initInstance", {{"xPos", 0},
                                {"yPos", 0},
                                {"width", 320},
                                {"height", 240},
                                {"classId", "room9"},
                                {"userId", "7"},
                                {"clientName", "web"},
                                {"devicePixelRatio", 1},
                                {"openDataChannel", false}}),
       Message("newPage",
               {{"docId", 3},
                {"page", 0},
                {"dataType", "image/png"},
                {"backGround", {{"$arraybuffer", lorvan::Base64Encode(png)}}}}),
       {{"cmd", "waitFrame"}},
       {{"cmd", "dump"}, {"path", dump.string()}},
       Message("newPage", {{"docId", 3},
                           {"page", 1},
                           {"dataType", "application/pdf"},
                           {"backGround",
                            {{"$arraybuffer",
                              lorvan::Base64Encode("no document here")}}}}),
       {{"cmd", "waitFor"},
        {"key", "funcName"},
        {"value", "pptPageLoadFailed"}},
       {{"cmd", "destroy"}}});
  const fs::path script = home / "pages.json";
  std::ofstream(script) << json({{"steps", steps}}).dump();
  lorvan::SpawnOptions options;
  options.end_with_parent = true;
  options.wait = true;
  options.capture_output = true;
  // Points the plug-in's data directory into the temporary one, so the search for cache files
  // below sees those of this run alone.
  options.env = {"XDG_DATA_HOME=" + home.string()};
  lorvan::SpawnResult run =
      lorvan::Spawn({LORVAN_PEPPER_HOST, "--plugin", LORVAN_BOARD_PLUGIN,
                     "--script", script.string()},
                    options);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_status, 0) << run.output;

  sk_sp<SkImage> shown =
      SkImage::MakeFromEncoded(SkData::MakeFromFileName(dump.c_str()));
  ASSERT_TRUE(shown);
  SkBitmap pixels;
  ASSERT_TRUE(pixels.tryAllocPixels(
      SkImageInfo::MakeN32Premul(shown->width(), shown->height())));
  ASSERT_TRUE(shown->readPixels(pixels.pixmap(), 0, 0));
  // The dump may differ in size from the picture, so the middle is taken from the dump's own width
  // and height.
  EXPECT_EQ(pixels.getColor(shown->width() / 2, shown->height() / 2),
            SK_ColorGREEN);

  std::vector<fs::path> cached;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.path().extension() == ".PIC")
      cached.push_back(entry.path());
  }
  // Two pages were sent, but only one may leave a cache file: bytes that failed to load are not
  // kept. The file must hold the bytes as sent, not a picture encoded again.
  ASSERT_EQ(cached.size(), 1u);
  EXPECT_EQ(Read(cached[0]), png);

  bool failed = false;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // The output may hold lines that are not JSON. With exceptions turned off, parse gives a
    // discarded value for those, and is_object() skips it.
    json event = json::parse(line, nullptr, false);
    if (event.is_object() && event.value("event", "") == "message" &&
        event["data"].value("funcName", "") == "pptPageLoadFailed") {
      EXPECT_EQ(event["data"]["params"],
                json({{"docId", 3}, {"pageIndex", 1}}));
      // Without this flag the test would pass when no such message was printed at all, as the
      // check above would never run.
      failed = true;
    }
  }
  EXPECT_TRUE(failed) << run.output;
}

}  // namespace
