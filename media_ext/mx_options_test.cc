/*
 * Checks that the application context's address is read from a dictionary and survives option
 * setting. The second group applies one dictionary to two objects in turn and compares the values
 * they took and the leftover each time. Dump writes the leftover in dictionary order, so the
 * expected strings fix the order of entries too.
 */
#include "media_ext/mx_options.h"

#include <gtest/gtest.h>

#include <string>

#include "media_ext/mx_url.h"
#include "media_ext/testing/recording_app_ctx.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

std::string Dump(const AVDictionary* d) {
  std::string out;
  const AVDictionaryEntry* e = nullptr;
  while ((e = av_dict_get(d, "", e, AV_DICT_IGNORE_SUFFIX)))
    out += std::string(e->key) + "=" + e->value + ";";
  return out;
}

TEST(GetAppCtxFromDict, Cases) {
  EXPECT_EQ(get_appctx_from_dict(nullptr), nullptr);
  AVDictionary* d = nullptr;
  EXPECT_EQ(get_appctx_from_dict(&d), nullptr);
  av_dict_set(&d, "plh", "5", 0);
  EXPECT_EQ(get_appctx_from_dict(&d), nullptr);
  // The first value is 2 to the 47th, so reading it through 32 bits would fail.
  struct {
    const char* text;
    intptr_t want;
  } cases[] = {
      {"140737488355328", 140737488355328},
      {"0", 0},
      {"12abc", 12},  // read as a decimal number, as far as it goes
      {"junk", 0},
  };
  for (const auto& c : cases) {
    // Replaces the entry of the round before, as av_dict_set does without flags.
    av_dict_set(&d, "appctx", c.text, 0);
    EXPECT_EQ(reinterpret_cast<intptr_t>(get_appctx_from_dict(&d)), c.want)
        << c.text;
  }
  av_dict_free(&d);
}

// An object that takes "appctx" itself.
struct Taker {
  // Has to come first: the option functions find an object's class through its first pointer.
  const AVClass* av_class;
  uint64_t appctx;
  int64_t other;
};
const AVOption kTakerOptions[] = {
    {"appctx",
     "appctx",
     offsetof(Taker, appctx),
     AV_OPT_TYPE_UINT64,
     {.i64 = 0},
     0,
     static_cast<double>(UINT64_MAX),
     AV_OPT_FLAG_DECODING_PARAM},
    {"other",
     "other",
     offsetof(Taker, other),
     AV_OPT_TYPE_INT64,
     {.i64 = 0},
     0,
     100,
     AV_OPT_FLAG_DECODING_PARAM},
    {nullptr},
};
const AVClass kTakerClass = {.class_name = "taker",
                             .item_name = av_default_item_name,
                             .option = kTakerOptions,
                             .version = LIBAVUTIL_VERSION_INT};

TEST(OptSetDict2, AppCtxStaysInTheLeftover) {
  // The URL context does not know "appctx"; the taker does.
  URLContext uc{};
  uc.av_class = &ffurl_context_class.base;
  AVDictionary* d = nullptr;
  av_dict_set(&d, "appctx", "1234", 0);
  av_dict_set(&d, "rw_timeout", "99", 0);
  av_dict_set(&d, "unknown", "x", 0);
  ASSERT_EQ(mx_av_opt_set_dict2(&uc, &d, 0), 0);
  EXPECT_EQ(uc.rw_timeout, 99);
  // rw_timeout was taken and so left the dictionary; the other two stay.
  EXPECT_EQ(Dump(d), "appctx=1234;unknown=x;");

  Taker t{&kTakerClass, 0, 0};
  av_dict_set(&d, "other", "7", 0);
  ASSERT_EQ(mx_av_opt_set_dict2(&t, &d, 0), 0);
  EXPECT_EQ(t.appctx, 1234u);
  EXPECT_EQ(t.other, 7);
  // appctx now stands last, because the taker consumed it and it was added again afterwards.
  EXPECT_EQ(Dump(d), "unknown=x;appctx=1234;");
  av_dict_free(&d);
  av_opt_free(&uc);
}

TEST(OptSetDict2, BadValueLeavesTheDictionaryUnchanged) {
  Taker t{&kTakerClass, 0, 0};
  AVDictionary* d = nullptr;
  av_dict_set(&d, "appctx", "1234", 0);
  av_dict_set(&d, "other", "1000", 0);  // out of range
  av_dict_set(&d, "unknown", "x", 0);
  media_ext_testing::LogCapture log;
  // 1000 exceeds the maximum of 100 in kTakerOptions. appctx must still stand first below, which
  // shows that it was not taken out and added again.
  EXPECT_LT(mx_av_opt_set_dict2(&t, &d, 0), 0);
  EXPECT_EQ(Dump(d), "appctx=1234;other=1000;unknown=x;");
  EXPECT_TRUE(log.Contains("Error setting option other to value 1000."));
  av_dict_free(&d);
}

}  // namespace
