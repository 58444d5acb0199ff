// The URL layer's operations beyond reading, over our file protocol.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "media_ext/mx_address.h"
#include "media_ext/mx_extp.h"
#include "media_ext/mx_url.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "media_ext/testing/url_testing.h"

namespace {

using media_ext_testing::ReadFileBytes;
using media_ext_testing::RecordingAppCtx;
using media_ext_testing::WriteFileBytes;
namespace fs = std::filesystem;

class UrlOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.str();
    ASSERT_FALSE(dir_.empty());
  }

  AVDictionary* Options() {
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "appctx", app_.option_text().c_str(), 0);
    return opts;
  }
  int Open(URLContext** h, const std::string& url, int flags) {
    return media_ext_testing::OpenForApp(h, url, app_, 0, flags);
  }
  // Whether a trace report named `func` and ended in `message`.
  bool Traced(const std::string& func, const std::string& message) {
    for (const auto& r : app_.reports()) {
      if (r.code == kReportTrace &&
          r.text.find("," + func + ",") != std::string::npos &&
          r.text.size() >= message.size() &&
          r.text.compare(r.text.size() - message.size(), message.size(),
                         message) == 0)
        return true;
    }
    return false;
  }

  lorvan::TempDir temp_{"mx_url_ops_test"};
  std::string dir_;
  RecordingAppCtx app_;
};

int NopOpen(APPCtx*, void**) {
  return 0;
}
int64_t NopSeek(void*, int64_t, int) {
  return 0;
}
int NopClose(void**) {
  return 0;
}

TEST_F(UrlOpsTest, AcceptAndHandleLists) {
  std::string path = dir_ + "/a.bin";
  WriteFileBytes(path, "abc");
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, path, AVIO_FLAG_READ), 0);
  URLContext* c = nullptr;
  EXPECT_EQ(ffurl_accept(h, &c), AVERROR(EBADF));
  EXPECT_EQ(c, nullptr);
  EXPECT_TRUE(Traced("ffurl_accept", ">AVERROR(EBADF)"));
  // One handle makes a list of one.
  int* handles = nullptr;
  int n = 0;
  ASSERT_EQ(ffurl_get_multi_file_handle(h, &handles, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(handles[0], ffurl_get_file_handle(h));
  EXPECT_GE(handles[0], 0);
  av_free(handles);
  EXPECT_EQ(ffurl_shutdown(h, AVIO_FLAG_READ), AVERROR(ENOSYS));
  ffurl_closep(&h);

  // No handle at all.
  ExtendSource table = {NopOpen, nullptr, nullptr, NopSeek, nullptr, NopClose};
  mx_register_address(&table, kMxAddressExtpTable);
  char url[64];
  snprintf(url, sizeof(url), "extp:extp=%p", static_cast<void*>(&table));
  ASSERT_EQ(Open(&h, url, AVIO_FLAG_READ), 0);
  EXPECT_EQ(ffurl_get_multi_file_handle(h, &handles, &n), AVERROR(ENOSYS));
  EXPECT_TRUE(Traced("ffurl_get_multi_file_handle", ">AVERROR(ENOSYS)"));
  ffurl_closep(&h);
  mx_unregister_address(&table, kMxAddressExtpTable);
}

TEST_F(UrlOpsTest, WriteCheckMoveDelete) {
  std::string a = dir_ + "/a.txt", b = dir_ + "/b.txt";
  URLContext* h = nullptr;
  ASSERT_EQ(Open(&h, "file:" + a, AVIO_FLAG_WRITE), 0);
  EXPECT_EQ(ffurl_write(h, reinterpret_cast<const unsigned char*>("hello"), 5),
            5);
  ffurl_closep(&h);
  EXPECT_EQ(ReadFileBytes(a), "hello");

  EXPECT_EQ(mx_avio_check(("file:" + a).c_str(), AVIO_FLAG_READ),
            AVIO_FLAG_READ);
  EXPECT_EQ(mx_avio_check((dir_ + "/none").c_str(), AVIO_FLAG_READ),
            AVERROR(ENOENT));

  EXPECT_EQ(avpriv_io_move(("file:" + a).c_str(), b.c_str()), 0);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(ReadFileBytes(b), "hello");
  EXPECT_EQ(avpriv_io_move(a.c_str(), b.c_str()), AVERROR(ENOENT));
  // Across protocols.
  EXPECT_EQ(avpriv_io_move(b.c_str(), "mds://1?x"), AVERROR(ENOSYS));
  EXPECT_TRUE(fs::exists(b));

  EXPECT_EQ(avpriv_io_delete(b.c_str()), 0);
  EXPECT_FALSE(fs::exists(b));
  fs::create_directory(dir_ + "/empty");
  EXPECT_EQ(avpriv_io_delete(("file:" + dir_ + "/empty").c_str()), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/empty"));
  EXPECT_EQ(avpriv_io_delete(b.c_str()), AVERROR(ENOENT));
  EXPECT_EQ(avpriv_io_delete("mds://1?x"), AVERROR(ENOSYS));
}

TEST_F(UrlOpsTest, FollowAnswersAgainAtTheEnd) {
  std::string path = dir_ + "/grow.bin";
  WriteFileBytes(path, "ab");
  AVDictionary* follow = nullptr;
  av_dict_set(&follow, "follow", "1", 0);
  URLContext* h = nullptr;
  ASSERT_EQ(media_ext_testing::OpenForApp(
                &h, path, app_, 0, AVIO_FLAG_READ | AVIO_FLAG_NONBLOCK, follow),
            0);
  av_dict_free(&follow);
  unsigned char buf[8];
  EXPECT_EQ(ffurl_read(h, buf, sizeof(buf)), 2);
  EXPECT_EQ(ffurl_read(h, buf, sizeof(buf)), AVERROR(EAGAIN));
  ffurl_closep(&h);
}

TEST_F(UrlOpsTest, FolderListingLeavesDescriptorZeroOpen) {
  // Descriptor 0 must exist for the check to mean anything.
  int null_fd = -1;
  if (fcntl(0, F_GETFD) < 0)
    null_fd = open("/dev/null", O_RDONLY);
  ASSERT_NE(fcntl(0, F_GETFD), -1);

  WriteFileBytes(dir_ + "/five", "12345");
  fs::create_directory(dir_ + "/sub");
  AVDictionary* opts = Options();
  AVIODirContext* d = nullptr;
  ASSERT_EQ(mx_avio_open_dir(&d, ("file:" + dir_).c_str(), &opts), 0);
  av_dict_free(&opts);
  std::vector<std::string> seen;
  AVIODirEntry* e = nullptr;
  while (mx_avio_read_dir(d, &e) == 0 && e) {
    std::string line = e->name;
    line +=
        e->type == AVIO_ENTRY_DIRECTORY ? "/" : " " + std::to_string(e->size);
    seen.push_back(line);
    avio_free_directory_entry(&e);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"five 5", "sub/"}));
  EXPECT_EQ(mx_avio_close_dir(&d), 0);
  EXPECT_EQ(d, nullptr);
  EXPECT_NE(fcntl(0, F_GETFD), -1);
  if (null_fd >= 0)
    close(null_fd);

  opts = Options();
  EXPECT_EQ(mx_avio_open_dir(&d, (dir_ + "/none").c_str(), &opts),
            AVERROR(ENOENT));
  av_dict_free(&opts);
  EXPECT_EQ(d, nullptr);
  EXPECT_TRUE(Traced("file_open_dir", ">errno: -2"));
  EXPECT_TRUE(Traced("avio_open_dir", ">ret:-2"));
  EXPECT_EQ(mx_avio_open_dir(&d, "mds://1?x", nullptr), AVERROR(ENOSYS));
  EXPECT_EQ(mx_avio_read_dir(nullptr, &e), AVERROR(EINVAL));
  EXPECT_EQ(mx_avio_close_dir(&d), AVERROR(EINVAL));
}

}  // namespace
