// The frame reader against frames written by the producer program, in a
// folder of the test's own.
#include "ppapi-render/share_memory.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "ppapi-render/testing/render_test_support.h"

namespace {

namespace fs = std::filesystem;
using render_testing::Produce;
using render_testing::TestUser;

// Each test gets its own temporary folder, a user id and a reader on that user's file. The
// semaphore is system-wide and found by number, so the id from TestUser is what keeps tests apart.
class ShareMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    folder_ = temp_.str() + "/";
    data_home_.emplace("XDG_DATA_HOME", temp_.str().c_str());
    user_ = std::make_unique<TestUser>(folder_);
    reader_ = std::make_unique<ShareMemoryMac>(user_->id(), folder_);
  }
  void TearDown() override {
    // The reader goes before the user, whose destructor deletes the file and the semaphore set it
    // works on.
    reader_.reset();
    user_.reset();
  }
  // Runs the producer to its end: on true the frame is in the file and its post is counted, so
  // GetFrame can follow on the same thread without a race.
  bool Write(const std::vector<std::string>& options) {
    return Produce(user_->id(), options, folder_);
  }

  lorvan::TempDir temp_{"render_shm"};
  std::string folder_;
  std::optional<lorvan::ScopedEnv> data_home_;
  std::unique_ptr<TestUser> user_;
  std::unique_ptr<ShareMemoryMac> reader_;
};

// 99999999999 does not fit an int and ends at 2147483647. The lowest int is written -2147483647 -
// 1 because 2147483648 is not an int literal.
TEST(ShareMemoryKeyTest, LeadingDecimalNumber) {
  struct {
    const char* id;
    int key;
  } cases[] = {{"1234", 1234},
               {"12ab", 12},
               {"abc", 0},
               {"", 0},
               {"-7x", -7},
               {"007", 7},
               {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}};
  for (const auto& c : cases)
    EXPECT_EQ(ShareMemoryKey(c.id), c.key) << c.id;
}

TEST_F(ShareMemoryTest, OpenMakesTheFixedFileAndTheKeyedSemaphoreAtZero) {
  ASSERT_TRUE(Write({"--count=3"}));  // three posts left before the open
  ASSERT_TRUE(reader_->InitSHM());
  EXPECT_EQ(reader_->data_name(), user_->file());
  struct stat st;
  ASSERT_EQ(stat(user_->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8'388'608);
  int value = -1;
  // Zero shows that InitSHM cleared the three early posts instead of leaving three wake-ups for
  // one file.
  ASSERT_TRUE(render_testing::SemaphoreOf(std::stoi(user_->id()), &value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(semget(std::stoi(user_->id()), 1, 0), reader_->semaphore_id());
}

TEST_F(ShareMemoryTest, FreshFileIsOwnerOnly) {
  // No producer has run and TestUser unlinked any old file, so the mode comes from the reader's
  // own creation.
  ASSERT_TRUE(reader_->InitSHM());
  struct stat st;
  ASSERT_EQ(stat(user_->file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ShareMemoryTest, IdWithoutDigitsGetsAPrivateSetRemovedAtClose) {
  // "abc" has key 0, which is IPC_PRIVATE: semget makes a new set that no lookup by key can find.
  // EINVAL below is semctl's answer for an id that no longer exists.
  ShareMemoryMac reader("abc", folder_);
  ASSERT_TRUE(reader.InitSHM());
  const int id = reader.semaphore_id();
  struct semid_ds ds;
  ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
  reader.UnInitSHM();
  errno = 0;
  EXPECT_EQ(semctl(id, 0, IPC_STAT, &ds), -1);
  EXPECT_EQ(errno, EINVAL);
  fs::remove(folder_ + "abcSHM");
}

// The producer looks its set up once at start and keeps the id, so removing a keyed set at close
// would make its next semop fail.
TEST_F(ShareMemoryTest, KeyedSetStaysForTheProducerAfterClose) {
  ASSERT_TRUE(reader_->InitSHM());
  reader_->UnInitSHM();
  EXPECT_TRUE(render_testing::SemaphoreOf(std::stoi(user_->id())));
  EXPECT_TRUE(fs::exists(user_->file()));
}

TEST_F(ShareMemoryTest, NamesThatLeaveTheFolderOrAreNotOurFileAreRefused) {
  for (const char* id : {"", "..", "../1234", "12/34", "12 34"}) {
    ShareMemoryMac reader(id, folder_);
    EXPECT_FALSE(reader.InitSHM()) << id;
  }
  EXPECT_FALSE(fs::exists(folder_ + "../1234SHM"));
  // A link planted at the name, and a fifo.
  fs::path target = fs::path(folder_) / "target";
  // One byte, so a size still 1 at the end shows the link was not followed and the target not
  // grown to 8,388,608 bytes.
  std::ofstream(target) << "x";
  TestUser linked(folder_), fifo(folder_);
  fs::create_symlink(target, linked.file());
  ASSERT_EQ(mkfifo(fifo.file().c_str(), 0600), 0);
  EXPECT_FALSE(ShareMemoryMac(linked.id(), folder_).InitSHM());
  EXPECT_FALSE(ShareMemoryMac(fifo.id(), folder_).InitSHM());
  EXPECT_EQ(fs::file_size(target), 1u);
}

TEST_F(ShareMemoryTest, FrameWrittenBeforeTheOpenIsNotTaken) {
  // The producer creates the set itself and leaves one post. The open clears it, so GetFrame runs
  // into the 100 ms limit although the file holds a complete frame.
  ASSERT_TRUE(Write({}));
  ASSERT_TRUE(reader_->InitSHM());
  ShareMemory::Wait wait;
  EXPECT_FALSE(reader_->GetFrame(&wait));
  EXPECT_EQ(wait, ShareMemory::Wait::kTimedOut);
  EXPECT_EQ(reader_->GetVideoData(), nullptr);
  ASSERT_TRUE(Write({}));
  EXPECT_TRUE(reader_->GetFrame(&wait));
  ASSERT_NE(reader_->GetVideoData(), nullptr);
}

// 640 x 360 has 230,400 bytes of Y and two chroma planes of 320 x 180 = 57,600, together 345,600;
// alpha adds 230,400 for 576,000. With 361 rows, chroma rounds up to 181.
TEST_F(ShareMemoryTest, PlaneSizesOfEvenAndOddFramesWithAndWithoutAlpha) {
  ASSERT_TRUE(reader_->InitSHM());
  struct {
    int width, height;
    bool alpha;
    int32_t len;
    int chroma_rows;
  } cases[] = {{640, 360, false, 345'600, 180},
               {640, 360, true, 576'000, 180},
               {640, 361, false, 640 * 361 + 2 * 320 * 181, 181}};
  for (const auto& c : cases) {
    std::vector<std::string> options = {
        "--width=" + std::to_string(c.width),
        "--height=" + std::to_string(c.height), "--a=200,60,70,255",
        "--b=50,150,160,128", "--split=rows:" + std::to_string(c.height - 1)};
    if (c.alpha)
      options.push_back("--alpha");
    ASSERT_TRUE(Write(options));
    ASSERT_TRUE(reader_->GetFrame());
    std::lock_guard<std::mutex> lock(reader_->Mutex());
    const PPShareMemory* copy = reader_->GetVideoData();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->len, c.len);
    EXPECT_EQ(copy->width, c.width);
    EXPECT_EQ(copy->height, c.height);
    FramePlanes planes = PlanesOf(copy);
    EXPECT_EQ(planes.v - planes.u, c.chroma_rows * copy->strideU);
    EXPECT_EQ(planes.a != nullptr, c.alpha);
    // The last row is colour b in every plane: row height-1 of Y, chroma
    // row (height-1)/2 when the height is odd.
    const size_t last_y = static_cast<size_t>(c.height - 1) * copy->strideY;
    EXPECT_EQ(planes.y[last_y], 50);
    EXPECT_EQ(planes.y[0], 200);
    const size_t last_chroma =
        static_cast<size_t>(c.chroma_rows - 1) * copy->strideU;
    // The producer takes chroma row r from pixel row 2r. For 361 rows the last, 180, samples row
    // 360, past the split and colour b; for 360 rows the last, 179, samples row 358, still colour
    // a.
    EXPECT_EQ(planes.u[last_chroma], c.height % 2 ? 150 : 60);
    EXPECT_EQ(planes.v[0], 70);
    if (c.alpha) {
      EXPECT_EQ(planes.a[last_y], 128);
      EXPECT_EQ(planes.a[0], 255);
    }
  }
}

TEST_F(ShareMemoryTest, BadHeadersGiveNoFrameAndTheNextGoodOneIsTaken) {
  ASSERT_TRUE(reader_->InitSHM());
  // The bad frames below have another width, 48 or 0, so a width of 64 read back shows that none
  // of them reached the copy.
  ASSERT_TRUE(Write({"--width=64", "--height=32"}));
  ASSERT_TRUE(reader_->GetFrame());
  const char* kinds[] = {
      "negative-len",    "len-past-file",   "zero-width",
      "negative-height", "small-stride-y",  "small-stride-u",
      "stride-overflow", "planes-past-len", "alpha-past-len"};
  for (const char* kind : kinds) {
    ASSERT_TRUE(
        Write({"--width=48", "--height=20", std::string("--bad=") + kind}))
        << kind;
    ShareMemory::Wait wait;
    EXPECT_FALSE(reader_->GetFrame(&wait)) << kind;
    EXPECT_EQ(wait, ShareMemory::Wait::kPosted) << kind;
    // The copy still holds the last good frame.
    std::lock_guard<std::mutex> lock(reader_->Mutex());
    EXPECT_EQ(reader_->GetVideoData()->width, 64) << kind;
  }
  // Well formed but too wide for the scaler.
  ASSERT_TRUE(Write({"--width=16385", "--height=2"}));
  // 16385 x 2 needs just 49,156 bytes and has packed strides, so the side limit alone refuses it.
  EXPECT_FALSE(reader_->GetFrame());
  ASSERT_TRUE(Write({"--width=16384", "--height=2"}));
  ASSERT_TRUE(reader_->GetFrame());
  EXPECT_EQ(reader_->GetVideoData()->width, 16384);
}

TEST_F(ShareMemoryTest, CopyOfTheSameLenIsReusedAndABusyCopyIsSkipped) {
  ASSERT_TRUE(reader_->InitSHM());
  ASSERT_TRUE(Write({"--width=32", "--height=16"}));
  ASSERT_TRUE(reader_->GetFrame());
  const PPShareMemory* first = reader_->GetVideoData();
  ASSERT_TRUE(Write({"--width=32", "--height=16", "--a=90,90,90"}));
  ASSERT_TRUE(reader_->GetFrame());
  // An equal len keeps the buffer, so the pointer stays and shows the new Y of 90.
  EXPECT_EQ(reader_->GetVideoData(), first);
  EXPECT_EQ(PlanesOf(first).y[0], 90);
  ASSERT_TRUE(Write({"--width=32", "--height=16", "--a=30,90,90"}));
  {
    std::lock_guard<std::mutex> lock(reader_->Mutex());
    EXPECT_FALSE(reader_->GetFrame());
  }
  EXPECT_EQ(PlanesOf(reader_->GetVideoData()).y[0], 90);
}

TEST_F(ShareMemoryTest, RemovedSemaphoreIsAFailedWaitNotAFrame) {
  ASSERT_TRUE(reader_->InitSHM());
  ASSERT_TRUE(Write({"--width=32", "--height=16"}));
  // The file still holds a complete frame, but with the set gone no post can be taken, so nothing
  // may be copied.
  render_testing::RemoveSemaphore(std::stoi(user_->id()));
  ShareMemory::Wait wait;
  EXPECT_FALSE(reader_->GetFrame(&wait));
  EXPECT_EQ(wait, ShareMemory::Wait::kFailed);
  EXPECT_EQ(reader_->GetVideoData(), nullptr);
}

TEST_F(ShareMemoryTest, WaitWithoutProducerTimesOutAndOwnPostWakesIt) {
  ASSERT_TRUE(reader_->InitSHM());
  EXPECT_EQ(reader_->WaitSignal(), ShareMemory::Wait::kTimedOut);
  // The post stays in the semaphore until the next wait takes it, so a wake-up sent before the
  // wait is not lost.
  reader_->SignalThread();
  EXPECT_EQ(reader_->WaitSignal(), ShareMemory::Wait::kPosted);
}

}  // namespace
