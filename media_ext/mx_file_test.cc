/*
 * Checks the file protocol through the ffurl calls and, in a second fixture, through whole
 * demuxing runs. In the first part a test writes a file into its own folder, opens it with a
 * recorder attached, and compares both the bytes read and the reported messages. The second part
 * makes a short MP4 and takes the framework's own reading of it as the reference for plain,
 * scrambled and memory-served copies. A test that opens more than once and counts reports clears
 * the recorder in between, or the count of one would no longer hold.
 */
#include "media_ext/mx_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "media_ext/mx_address.h"
#include "media_ext/mx_avio.h"
#include "media_ext/mx_extp.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/qk1_table.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/url_testing.h"

namespace {

using media_ext_testing::Qk1Scramble;
using media_ext_testing::ReadFileBytes;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::Report;
using media_ext_testing::ReportMessage;
using media_ext_testing::WriteFileBytes;

// The output of mt19937 is fixed by the standard, so a seed gives the same bytes in each run and a
// failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s)
    c = static_cast<char>(rng());
  return s;
}

// googletest builds a new fixture for each test, which keeps folders and reports apart. Members
// are built in declaration order, so the table variable and the folder exist before SetUp and the
// test body run.
class FileProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.str();
    ASSERT_FALSE(dir_.empty());
  }

  // plh is the parent handle. With 0 the create report names the application context, otherwise it
  // names the handle.
  int Open(URLContext** h, const std::string& url, uint64_t plh = 0) {
    return media_ext_testing::OpenForApp(h, url, app_, plh);
  }

  // Keeps the recorded order, so a test can ask for exactly one report of a kind whatever else was
  // recorded.
  std::vector<Report> ReportsWith(int code) {
    std::vector<Report> out;
    for (const Report& r : app_.reports()) {
      if (r.code == code)
        out.push_back(r);
    }
    return out;
  }

  // Reads everything in pieces of at most `step` bytes.
  static std::string ReadAllOf(URLContext* h, int step) {
    std::string out;
    std::vector<unsigned char> buf(step);
    int n;
    // A read may return less than step, so only n bytes are appended. Zero or a negative value
    // ends the loop, and the check after it accepts AVERROR_EOF alone: a read error cannot pass
    // for a short file.
    while ((n = ffurl_read(h, buf.data(), step)) > 0)
      out.append(reinterpret_cast<char*>(buf.data()), n);
    EXPECT_EQ(n, AVERROR_EOF);
    return out;
  }

  lorvan::ScopedEnv qk1_table_{"LORVAN_QK1_TABLE",
                               media_ext_testing::TestQk1TableHex().c_str()};
  lorvan::TempDir temp_{"mx_file_test"};
  std::string dir_;
  RecordingAppCtx app_;
};

TEST_F(FileProtocolTest, OpenReportsCreateHeadAndSize) {
  std::string path = dir_ + "/five.bin";
  // The explicit length keeps the 0x00 byte; a string built from the bare literal would stop in
  // front of it.
  WriteFileBytes(path, std::string("\x01\xab\x10\x00\xff", 5));
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, "file:" + path), 0);
  auto* c = static_cast<FileContext*>(h->priv_data);
  char want[96];
  snprintf(want, sizeof(want), "|%p|file|%p", static_cast<void*>(app_.ctx()),
           static_cast<void*>(c));
  auto create = ReportsWith(kReportCreate);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(ReportMessage(create[0]), want);
  // The text opens with the stream's log handle, in decimal digits behind the 0x.
  snprintf(want, sizeof(want), "[0x%llu]",
           static_cast<unsigned long long>(h->log_handle));
  EXPECT_EQ(create[0].text.rfind(want, 0), 0u) << create[0].text;
  EXPECT_EQ(file_get_log_handle(c), h->log_handle);
  EXPECT_EQ(file_get_app_ctx(c), app_.ctx());
  EXPECT_EQ(file_get_log_handle(nullptr), 0u);

  // Each byte "%x", the missing seven as "0".
  auto head = ReportsWith(kReportFileHead);
  ASSERT_EQ(head.size(), 1u);
  // 01 prints as 1, then ab, 10, 0 and ff, which makes 1ab100ff; seven zeros fill the twelve
  // places.
  EXPECT_EQ(ReportMessage(head[0]), "1ab100ff0000000");
  auto size = ReportsWith(kReportFileSize);
  ASSERT_EQ(size.size(), 1u);
  EXPECT_EQ(ReportMessage(size[0]), "5");
  // The head read left the position at the start.
  EXPECT_EQ(ReadAllOf(h, 64), std::string("\x01\xab\x10\x00\xff", 5));
  ffurl_closep(&h);

  // With a parent handle; and without "file:".
  app_.clear();
  ASSERT_EQ(Open(&h, path, 987654321), 0);
  // The parent handle now stands where the context pointer stood in the first open.
  snprintf(want, sizeof(want), "|0x987654321|file|%p", h->priv_data);
  create = ReportsWith(kReportCreate);
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(ReportMessage(create[0]), want);
  ffurl_closep(&h);
}

// The head report must not eat the first bytes of a pipe.
TEST_F(FileProtocolTest, APipeKeepsItsFirstBytes) {
  std::string path = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const std::string data = "0123456789abcdefghij";
  // Opening a FIFO for writing waits for a reader, and an ordinary open for reading waits for a
  // writer, so the two ends need separate threads.
  std::thread writer([&] {
    int fd = open(path.c_str(), O_WRONLY);  // waits for the reader
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()),
              static_cast<ssize_t>(data.size()));
    close(fd);
  });
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, path), 0);
  EXPECT_TRUE(h->is_streamed);
  // The writer's close is what ends this loop with AVERROR_EOF. All 20 bytes must arrive,
  // including those a head read would have taken.
  EXPECT_EQ(ReadAllOf(h, 4), data);
  writer.join();
  auto head = ReportsWith(kReportFileHead);
  ASSERT_EQ(head.size(), 1u);
  // No byte was taken for the head, so each of its twelve places prints 0.
  EXPECT_EQ(ReportMessage(head[0]), std::string(12, '0'));
  ffurl_closep(&h);
}

TEST_F(FileProtocolTest, MissingFileReportsTheNegatedErrno) {
  URLContext* h = nullptr;
  EXPECT_EQ(Open(&h, "file:" + dir_ + "/missing.mp4"), AVERROR(ENOENT));
  EXPECT_EQ(h, nullptr);
  bool found = false;
  // Function name and error must stand in the same report. ENOENT is 2, hence the -2.
  for (const Report& r : ReportsWith(kReportTrace)) {
    if (r.text.find(",file_open,") != std::string::npos &&
        r.text.find(">errno: -2") != std::string::npos)
      found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(FileProtocolTest, Qk1InThePathDescrambles) {
  std::string plain = RandomBytes(70000, 3);
  std::string scrambled = Qk1Scramble(plain);
  // If scrambling left the data as it was, the cases that expect plain bytes would prove nothing.
  ASSERT_NE(scrambled, plain);
  std::filesystem::create_directories(dir_ + "/lesson.qk1");
  struct Case {
    std::string name;
    bool descrambled;
  } cases[] = {
      {"/a.qk1", true},
      {"/a.qk1.flv", true},         // before an extension
      {"/lesson.qk1/a.flv", true},  // in a folder name
      {"/a.QK1", false},            // case-sensitive
      {"/aqk1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir_ + c.name;
    // Each file gets the same scrambled bytes, so only the path decides what a read returns.
    WriteFileBytes(path, scrambled);
    URLContext* h = nullptr;
    app_.clear();
    ASSERT_EQ(Open(&h, "file:" + path), 0);
    // Comparing with the flag covers both outcomes: where it is false, the bytes must differ from
    // the plain ones.
    EXPECT_EQ(ReadAllOf(h, 4096) == plain, c.descrambled);
    // The head shows the bytes as read.
    std::string want_head;
    const std::string& shown = c.descrambled ? plain : scrambled;
    for (int i = 0; i < 12; ++i) {
      char b[3];
      // Two hex digits and the terminator fill b. The cast keeps a byte such as 0xff from being
      // widened to ffffffff.
      snprintf(b, sizeof(b), "%x", static_cast<unsigned char>(shown[i]));
      want_head += b;
    }
    auto head = ReportsWith(kReportFileHead);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(ReportMessage(head[0]), want_head);
    ffurl_closep(&h);
  }
}

TEST_F(FileProtocolTest, ScrambledReadsAgreeWhateverTheirSizeAndOffset) {
  std::string plain = RandomBytes(70000, 5);
  std::string path = dir_ + "/clip.qk1";
  WriteFileBytes(path, Qk1Scramble(plain));
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, path), 0);
  // Single-byte reads put a boundary behind each byte, so descrambling has to follow the stream
  // offset and not the start of a read.
  EXPECT_EQ(ReadAllOf(h, 1), plain);
  ASSERT_EQ(ffurl_seek(h, 0, SEEK_SET), 0);
  EXPECT_EQ(ReadAllOf(h, 4096), plain);

  std::mt19937 rng(11);
  for (int i = 0; i < 300; ++i) {
    int64_t at = rng() % plain.size();
    unsigned char buf[1500];
    ASSERT_EQ(ffurl_seek(h, at, SEEK_SET), at);
    // The offset lies in 0 to 69999 and the length in 1 to 1500. Near the end a read may return
    // less, which is why the comparison uses n and not the requested length.
    int n = ffurl_read(h, buf, 1 + rng() % sizeof(buf));
    ASSERT_GT(n, 0);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(buf), n), plain.substr(at, n))
        << at;
  }
  // A relative seek counts from the read offset too.
  ASSERT_EQ(ffurl_seek(h, 600, SEEK_SET), 600);
  ASSERT_EQ(ffurl_seek(h, -100, SEEK_CUR), 500);
  unsigned char buf[100];
  // Bytes 500 to 599 come out plain only if the descrambling offset moved back with the file
  // position.
  ASSERT_EQ(ffurl_read(h, buf, 100), 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 100),
            plain.substr(500, 100));
  ffurl_closep(&h);
}

TEST_F(FileProtocolTest, EndQueryAndFailedSeek) {
  std::string path = dir_ + "/end.bin";
  WriteFileBytes(path, RandomBytes(10000, 9));
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, path), 0);
  // The end query answers 0 or 1. Nothing has been read yet, so the answer is 0.
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_IS_EOF), 0);
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_SIZE), 10000);
  ReadAllOf(h, 4096);
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_IS_EOF), 1);
  // A refused seek moves neither the read offset nor the position.
  EXPECT_EQ(ffurl_seek(h, -5, SEEK_SET), -1);
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_IS_EOF), 1);
  EXPECT_EQ(ffurl_seek(h, 1234, SEEK_SET), 1234);
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_IS_EOF), 0);
  // From offset 1234 there are 8766 bytes left, which shows that neither the queries nor the
  // refused seek disturbed the position.
  EXPECT_EQ(ReadAllOf(h, 4096).size(), 10000u - 1234u);
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_IS_EOF), 1);
  ffurl_closep(&h);
}

TEST_F(FileProtocolTest, HugeSparseFileReportsANegativeSize) {
  std::string path = dir_ + "/huge.bin";
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the length without writing data, so on a file system with sparse files this
  // takes hardly any space.
  ASSERT_EQ(ftruncate(fd, 3000000000LL), 0);
  close(fd);
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, path), 0);
  auto size = ReportsWith(kReportFileSize);
  ASSERT_EQ(size.size(), 1u);
  // The report shows the size as a signed 32-bit number: 3000000000 - 4294967296 = -1294967296.
  // The size query after it still gives the full 64-bit value.
  EXPECT_EQ(ReportMessage(size[0]), "-1294967296");
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_SIZE), 3000000000LL);
  ASSERT_EQ(ffurl_seek(h, 2999999990LL, SEEK_SET), 2999999990LL);
  unsigned char buf[64];
  // Ten bytes lie between 2999999990 and the end. Reading them brings the offset up to the size,
  // so the end query answers 1 without a further, empty read.
  EXPECT_EQ(ffurl_read(h, buf, sizeof(buf)), 10);
  EXPECT_EQ(ffurl_seek(h, 0, AVSEEK_IS_EOF), 1);
  ffurl_closep(&h);
}

// An ffmpeg-made MP4 through our file stream (plain and scrambled) and
// through an extp table serving it from memory.
class FileMediaTest : public FileProtocolTest {
 protected:
  // The base SetUp has to run first because it fills dir_. With a group size of 5 at 10 frames a
  // second, key frames are at most half a second apart, which gives the seeks distinct targets.
  void SetUp() override {
    FileProtocolTest::SetUp();
    mp4_ = dir_ + "/in.mp4";
    ASSERT_TRUE(media_ext_testing::RunFfmpeg(
        {"-f", "lavfi", "-i", "testsrc=duration=3:size=64x48:rate=10", "-f",
         "lavfi", "-i", "sine=duration=3", "-c:v", "mpeg4", "-g", "5", "-c:a",
         "aac", mp4_}));
  }

  struct Result {
    std::vector<media_ext_testing::Pkt> packets;
    std::vector<std::string> seeks;
  };

  // The seeks start after all packets were read. Both sides must keep this order for their results
  // to be comparable, and the targets jump forwards and backwards.
  static Result Play(AVFormatContext* s) {
    Result r;
    r.packets = media_ext_testing::ReadAll(s);
    r.seeks = media_ext_testing::SeekResults(
        s, {0, 1200000, 500000, 2900000, 100000, 2000000});
    return r;
  }

  Result Framework() {
    AVFormatContext* s = nullptr;
    EXPECT_EQ(avformat_open_input(&s, mp4_.c_str(), nullptr, nullptr), 0);
    Result r = Play(s);
    avformat_close_input(&s);
    return r;
  }

  // The application context travels as text in the appctx option.
  Result Ours(const std::string& url) {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    AVFormatContext* s = nullptr;
    EXPECT_EQ(mx_avformat_open_input(&s, url.c_str(), nullptr, &opts), 0);
    av_dict_free(&opts);
    // After a failed open the caller gets an empty Result, and its comparisons fail instead of a
    // null context being played.
    if (!s)
      return {};
    // Without this check the framework's own I/O could serve the file, and the results would agree
    // for the wrong reason.
    EXPECT_TRUE(mx_avio_is_ours(s->pb));
    Result r = Play(s);
    mx_avformat_close_input(&s);
    return r;
  }

  std::string mp4_;
};

TEST_F(FileMediaTest, OurFileStreamGivesTheMovDemuxersOwnResults) {
  Result want = Framework();
  // Three seconds at 10 frames give about 30 video packets, so more than 50 means that audio was
  // read too.
  ASSERT_GT(want.packets.size(), 50u);
  Result got = Ours("file:" + mp4_);
  EXPECT_EQ(got.packets, want.packets);
  EXPECT_EQ(got.seeks, want.seeks);

  // The name turns descrambling on with .qk1 and still ends in .mp4.
  std::string scrambled = dir_ + "/in.qk1.mp4";
  WriteFileBytes(scrambled, Qk1Scramble(ReadFileBytes(mp4_)));
  got = Ours(scrambled);
  EXPECT_EQ(got.packets, want.packets);
  EXPECT_EQ(got.seeks, want.seeks);
}

// A source served from memory through an extp table.
struct MemorySource {
  std::string data;
  int64_t pos = 0;
};
// MemOpen receives no pointer to the source, so the test sets this before the open and clears it
// after the close.
MemorySource* g_memory = nullptr;

int MemOpen(APPCtx*, void** handle) {
  *handle = g_memory;
  return 0;
}
// Gives what is left, up to size. At the end, or for a size of 0, it answers AVERROR_EOF and not
// 0.
int MemRead(void* handle, unsigned char* buf, int size) {
  auto* m = static_cast<MemorySource*>(handle);
  int64_t n = std::min<int64_t>(size, m->data.size() - m->pos);
  if (n <= 0)
    return AVERROR_EOF;
  memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}
// The three queries return without moving. The other modes are turned into an absolute offset: at
// pos 100, SEEK_CUR with -30 gives 70. An offset equal to the size is accepted; one below 0 or
// beyond the size is refused and leaves pos alone.
int64_t MemSeek(void* handle, int64_t offset, int whence) {
  auto* m = static_cast<MemorySource*>(handle);
  auto size = static_cast<int64_t>(m->data.size());
  switch (whence) {
    case AVSEEK_SIZE:
      return size;
    case AVSEEK_IS_EOF:
      return m->pos >= size;
    case AVSEEK_READED_SIZE:
      return m->pos;
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += m->pos;
      break;
    case SEEK_END:
      offset += size;
      break;
    default:
      return AVERROR(EINVAL);
  }
  if (offset < 0 || offset > size)
    return AVERROR(EINVAL);
  return m->pos = offset;
}
int MemShutdown(void*, int) {
  return 0;
}
int MemClose(void** handle) {
  *handle = nullptr;
  return 0;
}

TEST_F(FileMediaTest, AnExtpTableServingFromMemoryGivesTheSameResults) {
  Result want = Framework();
  MemorySource mem;
  mem.data = ReadFileBytes(mp4_);
  g_memory = &mem;
  // The URL carries the address of this local table, so the table is registered before the open
  // and taken back only after Ours has closed the stream.
  ExtendSource table = {MemOpen, MemRead,     nullptr,
                        MemSeek, MemShutdown, MemClose};
  mx_register_address(&table, kMxAddressExtpTable);
  char url[64];
  snprintf(url, sizeof(url), "extp://media?extp=%p",
           static_cast<void*>(&table));
  Result got = Ours(url);
  EXPECT_EQ(got.packets, want.packets);
  EXPECT_EQ(got.seeks, want.seeks);
  mx_unregister_address(&table, kMxAddressExtpTable);
  g_memory = nullptr;
}

}  // namespace
