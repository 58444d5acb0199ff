// One 1920 x 1080 pass of the frame pusher into the frame file (copy out of
// the board, cursor, copy into the file under the mutex) and one pass over
// the frame pipe to a reading peer, each against memcpy of the same
// 8,294,400 bytes. Prints the median of each and the ratios.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "name_pipe/pipe_names.h"
#include "name_pipe/testing/peer_process.h"
#include "ppapi-board/desktop/desktop_util.h"
#include "ppapi-board/sync/bmp_push.h"
#include "ppapi-board/sync/testing/fake_sync_board.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The 4ull factor comes first so the product is computed in 64 bits: 4 * 1920 * 1080 = 8,294,400.
constexpr size_t kBytes = 4ull * kWidth * kHeight;

class BenchBmpPush : public BmpPush {
 protected:
  SyncBoard* LockedBoard() override { return nullptr; }
};

// Times each pass alone, sorts the times and takes the middle one, so a few slow passes don't
// shift the result. For an even count this is the upper middle: 100 passes give times[50], the
// 51st smallest. passes must be at least 1, or the index falls outside an empty vector.
double MedianMs(int passes, const std::function<void()>& pass) {
  std::vector<double> times;
  for (int i = 0; i < passes; ++i) {
    auto start = std::chrono::steady_clock::now();
    pass();
    times.push_back(std::chrono::duration<double, std::milli>(
                        std::chrono::steady_clock::now() - start)
                        .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is no number, and the clamp turns that or a negative count into one
  // pass.
  int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
  const lorvan::TempDir folder("board_push_bench");
  if (folder.path().empty())
    return 1;
  BmpPush::SetFileFolderForTesting(folder.str());
  SetPipeFolderForTesting(folder.str());
  SetPluginPathForTesting(LORVAN_BOARD_PLUGIN);

  SkBitmap bitmap;
  bitmap.tryAllocPixels(SkImageInfo::Make(
      kWidth, kHeight, kBGRA_8888_SkColorType, kOpaque_SkAlphaType));
  // One memset covers the bitmap because its rows have no padding: 1920 * 4 = 7,680 bytes a row,
  // times 1080 rows is kBytes.
  memset(bitmap.getPixels(), 0x7f, kBytes);
  FakeSyncBoard board;
  FakeSyncBoard::Values values;
  values.open = false;
  values.tool = 1;
  values.cursor = {500, 400};
  board.Set(values);
  board.SetBitmap(bitmap);

  // Both vectors are written when built, so first-touch page faults stay out of the timed copies.
  std::vector<char> from(kBytes, 1);
  std::vector<char> to(kBytes);
  double copy = MedianMs(passes, [&] {
    memcpy(to.data(), from.data(), kBytes);
    // Tells the compiler that the copied bytes may be read here, so it can't drop the memcpy.
    asm volatile("" : : "r"(to.data()) : "memory");
  });

  BenchBmpPush push;
  push.SetBoard(&board);
  push.SetCapturePos(0, kHeight);
  push.UpdateUserId("bench");
  double file = MedianMs(passes, [&] { push.RunPass(); });

  values.open = true;
  board.Set(values);
  name_pipe_testing::PeerProcess server;
  std::vector<std::string> argv_server = {
      name_pipe_testing::FramePipeServerProgram(),
      GetPipeNameFromServerName("bench"), "--no-sum"};
  // Stays 0 unless the server starts and reports that it listens; the printing below tests for
  // that.
  double pipe = 0;
  if (server.Start(argv_server) && server.WaitFor("listening")) {
    push.SetWbPipeName("bench");
    // This untimed pass keeps the cost of connecting out of the median. Its "frame" line is
    // awaited here, so that each wait below matches its own pass.
    push.RunPass();  // connects
    server.WaitFor("frame");
    pipe = MedianMs(passes, [&] {
      push.RunPass();
      // The wait is inside the timed pass, so the figure includes the peer's reading of the frame.
      server.WaitFor("frame");
    });
  }

  printf("memcpy of %zu bytes:        %8.3f ms\n", kBytes, copy);
  printf("frame file pass:             %8.3f ms  (%.2f x memcpy)\n", file,
         file / copy);
  if (pipe > 0)
    printf("frame pipe pass to a reader: %8.3f ms  (%.2f x memcpy)\n", pipe,
           pipe / copy);
  else
    printf("frame pipe pass: the server did not start\n");
  return 0;
}
