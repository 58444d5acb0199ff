#include "media_ext/mx_version.h"

#include <gtest/gtest.h>

#include "media_ext/testing/recording_app_ctx.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

TEST(DemuxerVersionPin, OnlyMajor59RunsOurDemuxers) {
  EXPECT_EQ(mx_demuxers_usable(), 0);  // the library we are linked with
  EXPECT_EQ(mx_demuxers_usable_with(AV_VERSION_INT(59, 0, 0)), 0);
  EXPECT_EQ(mx_demuxers_usable_with(AV_VERSION_INT(59, 27, 100)), 0);
  media_ext_testing::LogCapture log;
  EXPECT_EQ(mx_demuxers_usable_with(AV_VERSION_INT(60, 3, 100)),
            AVERROR(ENOSYS));
  EXPECT_EQ(mx_demuxers_usable_with(AV_VERSION_INT(58, 45, 100)),
            AVERROR(ENOSYS));
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(log.Contains("libavformat 60.3.100 is not major 59"));
}

}  // namespace
