/*
 * Checks the write buffer's growth, seeking, zero filling, overflow handling and locking through
 * its public methods. The allocated size has no getter, so Allocated finds it with Seek and Tell
 * and puts the position back. Expected sizes follow from the growth rule: a growth adds the larger
 * of the step and the write's length.
 */
#include "host/browser/bridge/bytes_write_handler.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace client {
namespace {

// The allocated size, found by the end-relative seek.
int64_t Allocated(BytesWriteHandler* h) {
  int64_t keep = h->Tell();
  EXPECT_EQ(h->Seek(0, SEEK_END), 0);
  int64_t size = h->Tell();
  // The position is also what GetDataSize reports and where the next Write lands, so it has to be
  // restored.
  EXPECT_EQ(h->Seek(keep, SEEK_SET), 0);
  return size;
}

TEST(BytesWriteHandlerTest, GrowsByStepOrLengthAndKeepsData) {
  CefRefPtr<BytesWriteHandler> h = new BytesWriteHandler(4);
  EXPECT_EQ(Allocated(h), 4);
  EXPECT_EQ(h->Write("0123456789", 1, 10), 10u);
  EXPECT_EQ(h->Tell(), 10);
  // Ten bytes do not fit in 4, so max(4, 10) is added: 4 + 10 = 14.
  EXPECT_EQ(Allocated(h), 14);
  // 10 + 4 reaches the end exactly: still grows, by the step.
  EXPECT_EQ(h->Write("abcd", 2, 2), 2u);
  EXPECT_EQ(h->Tell(), 14);
  EXPECT_EQ(Allocated(h), 18);
  EXPECT_EQ(h->GetDataSize(), 14);
  EXPECT_EQ(std::string(static_cast<char*>(h->GetData()), 14),
            "0123456789abcd");
  EXPECT_EQ(h->Flush(), 0);
  EXPECT_FALSE(h->MayBlock());
}

TEST(BytesWriteHandlerTest, SeeksAgainstTheAllocatedSize) {
  CefRefPtr<BytesWriteHandler> h = new BytesWriteHandler(4);
  h->Write("0123456789", 1, 10);  // 14 bytes allocated
  struct Case {
    int64_t start;
    int64_t offset;
    int whence;
    int result;
    int64_t position;
  };
  // With 14 bytes allocated, SEEK_END by 3 or -3 gives 14 - 3 = 11. A refused seek has to leave
  // the position at the start value, 10.
  const Case cases[] = {
      {10, -3, SEEK_END, 0, 11},
      {10, 3, SEEK_END, 0, 11},
      {10, 15, SEEK_SET, -1, 10},
      {10, 14, SEEK_SET, 0, 14},
      {10, -1, SEEK_SET, -1, 10},
      {10, 4, SEEK_CUR, 0, 14},
      {10, 5, SEEK_CUR, -1, 10},
      {10, -10, SEEK_CUR, 0, 0},
      {10, -11, SEEK_CUR, -1, 10},
      {10, 15, SEEK_END, -1, 10},
      {10, 14, SEEK_END, 0, 0},
      {10, 0, 7, -1, 10},
      {10, std::numeric_limits<int64_t>::max(), SEEK_CUR, -1, 10},
      {10, std::numeric_limits<int64_t>::min(), SEEK_CUR, -1, 10},
      {10, std::numeric_limits<int64_t>::min(), SEEK_END, -1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " whence " << c.whence);
    ASSERT_EQ(h->Seek(c.start, SEEK_SET), 0);
    EXPECT_EQ(h->Seek(c.offset, c.whence), c.result);
    EXPECT_EQ(h->Tell(), c.position);
  }
}

TEST(BytesWriteHandlerTest, GrownAndInitialBytesAreZero) {
  CefRefPtr<BytesWriteHandler> h = new BytesWriteHandler(64);
  std::vector<char> junk(1000, 'x');
  ASSERT_EQ(h->Write(junk.data(), 1, junk.size()), junk.size());
  // 64 + max(64, 1000) = 1064, so bytes 1000 to 1063 are the ones checked.
  const int64_t allocated = Allocated(h);
  ASSERT_EQ(h->Seek(allocated, SEEK_SET), 0);
  // Everything between the written data and the seek target reads as zero.
  const char* bytes = static_cast<const char*>(h->GetData());
  for (int64_t i = 1000; i < allocated; ++i)
    ASSERT_EQ(bytes[i], 0) << i;

  CefRefPtr<BytesWriteHandler> fresh = new BytesWriteHandler(32);
  ASSERT_EQ(fresh->Seek(0, SEEK_END), 0);
  const char* untouched = static_cast<const char*>(fresh->GetData());
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(untouched[i], 0) << i;
}

TEST(BytesWriteHandlerTest, OverflowingSizesWriteNothing) {
  CefRefPtr<BytesWriteHandler> h = new BytesWriteHandler(8);
  h->Write("abc", 1, 3);
  const size_t huge = std::numeric_limits<size_t>::max();
  // With a 64-bit size_t this product is 2^64 and would wrap to 0, which would look like a valid
  // empty write.
  EXPECT_EQ(h->Write("abc", huge / 2 + 1, 2), 0u);
  EXPECT_EQ(h->Write("abc", 2, huge / 2 + 1), 0u);
  EXPECT_EQ(h->Write("abc", 1, huge), 0u);
  EXPECT_EQ(h->Tell(), 3);
  // Three bytes fit in 8, and the refused writes must not grow the buffer.
  EXPECT_EQ(Allocated(h), 8);
  EXPECT_EQ(std::string(static_cast<char*>(h->GetData()), 3), "abc");
}

TEST(BytesWriteHandlerTest, ConcurrentWritersLoseNothing) {
  CefRefPtr<BytesWriteHandler> h = new BytesWriteHandler(16);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([h, t] {
      const char c = static_cast<char>('a' + t);
      for (int i = 0; i < 500; ++i)
        h->Write(&c, 1, 1);
    });
  }
  // GetDataSize and GetData take no lock, so the writers have to finish first.
  for (auto& w : writers)
    w.join();
  // 4 threads times 500 bytes. Two writers that used the same position would leave the total
  // short.
  ASSERT_EQ(h->GetDataSize(), 2000);
  int counts[4] = {0, 0, 0, 0};
  const char* bytes = static_cast<const char*>(h->GetData());
  for (int i = 0; i < 2000; ++i)
    ++counts[bytes[i] - 'a'];
  for (int count : counts)
    EXPECT_EQ(count, 500);
}

}  // namespace
}  // namespace client
