/*
 * Exercises the option functions from outside: options are set by name or by number, then the
 * tests read the player's fields and its dictionaries directly to see where the value went. The
 * return code tells the two routes apart. A name answers 1 when it took a value, 0 for a switch
 * and a negative error otherwise, while a numbered setter answers 0 or -1. Refusals are checked
 * three ways: by code, by the logged line and by the state that must not have changed. Log flags,
 * log level, log callback and exit function are shared by the whole process, so tests that change
 * them put them back.
 */
#include "player/player/ff_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "base/testing/temp_dir.h"
#include "media_ext/testing/media_files.h"
#include "media_ext/testing/recording_app_ctx.h"
#include "player/cef/gray_bmp.h"

namespace {

using media_ext_testing::LogCapture;
using media_ext_testing::RecordingAppCtx;

// Null means that the key is absent, also when the dictionary itself is still null. Flags of 0 ask
// for the whole key, ignoring case. The text belongs to the dictionary and must not be kept across
// a later change to it.
const char* Get(AVDictionary* d, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
  return e ? e->value : nullptr;
}

// Gives each test a fresh player and undoes what the test did to the log settings of the process.
class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ffp_ = ffp_create(rec_.ctx());
    ASSERT_NE(ffp_, nullptr);
    // libavutil keeps one set of log flags and one level per process, and the "loglevel" option
    // writes to them, so both are saved here.
    flags_ = av_log_get_flags();
    level_ = av_log_get_level();
  }
  void TearDown() override {
    av_log_set_flags(flags_);
    av_log_set_level(level_);
    // Members are destroyed after TearDown, so the player goes while the context it was created
    // with still exists.
    ffp_release(ffp_);
  }
  // Read anew on each call: adding the first entry or removing the last one changes the dictionary
  // pointer itself.
  AVDictionary* format() { return ffp_->opt.format_opts; }

  RecordingAppCtx rec_;
  FFPlayer* ffp_ = nullptr;
  int flags_ = 0;
  int level_ = 0;
};

// Pins the table's names, their order and the kind of each record; a new option has to be added to
// the lists here as well.
TEST(OptionTableTest, FiftyRecordsInOrder) {
  const char* const names[] = {
      "x",
      "y",
      "s",
      "an",
      "vn",
      "sn",
      "ast",
      "vst",
      "sst",
      "ss",
      "t",
      "bytes",
      "seek_interval",
      "nodisp",
      "noborder",
      "alwaysontop",
      "volume",
      "f",
      "pix_fmt",
      "stats",
      "fast",
      "genpts",
      "drp",
      "lowres",
      "sync",
      "autoexit",
      "exitonkeydown",
      "exitonmousedown",
      "loop",
      "framedrop",
      "infbuf",
      "left",
      "top",
      "vf",
      "af",
      "rdftspeed",
      "showmode",
      "default",
      "i",
      "acodec",
      "scodec",
      "vcodec",
      "autorotate",
      "find_stream_info",
      "fast_find_flv_stream_info",
      "filter_threads",
      "loglevel",
      "gray_mask",
      "vrender",
      "arender",
  };
  // The records that take no value. "nodisp" and "noborder" are full names in the table, not the
  // negated form of some other switch.
  const char* const switches[] = {"an",
                                  "vn",
                                  "sn",
                                  "nodisp",
                                  "noborder",
                                  "alwaysontop",
                                  "stats",
                                  "fast",
                                  "genpts",
                                  "autoexit",
                                  "exitonkeydown",
                                  "exitonmousedown",
                                  "framedrop",
                                  "infbuf",
                                  "autorotate"};
  // Declared outside the loop because its final value is the number of records found.
  int i = 0;
  for (; ffp_options[i].name; ++i) {
    // names has no end marker, so a table with a 51st record must stop here before names[50] is
    // read.
    ASSERT_LT(i, 50);
    EXPECT_STREQ(ffp_options[i].name, names[i]);
    EXPECT_NE(ffp_options[i].func_arg, nullptr);
    bool is_switch = false;
    for (const char* s : switches)
      is_switch |= !strcmp(s, names[i]);
    // Together with the next check this makes the two flags exclusive: a record has either
    // OPT_BOOL or HAS_ARG, not both and not neither.
    EXPECT_EQ((ffp_options[i].flags & OPT_BOOL) != 0, is_switch) << names[i];
    EXPECT_EQ((ffp_options[i].flags & HAS_ARG) != 0, !is_switch) << names[i];
  }
  // Catches a table that ends early; with 49 matching records the loop alone would pass.
  EXPECT_EQ(i, 50);
}

TEST_F(OptionsTest, RoutingIntoTheDictionaries) {
  // None of these six is in the named table, so they take the fallback route and must end in the
  // format dictionary under their own name.
  for (const char* name : {"open_flv_ex", "plh", "host_name", "get_urls_fun",
                           "set_ap_fun", "appctx"}) {
    EXPECT_EQ(ffp_setFFOption(ffp_, name, "1"), 1) << name;
    EXPECT_STREQ(Get(format(), name), "1") << name;
  }
  EXPECT_EQ(ffp_setFFOption(ffp_, "probesize", "5000"), 1);
  EXPECT_STREQ(Get(format(), "probesize"), "5000");
  EXPECT_EQ(ffp_setFFOption(ffp_, "threads", "2"), 1);
  EXPECT_STREQ(Get(ffp_->opt.codec_opts, "threads"), "2");
  // A codec option must not be left in the format dictionary as well.
  EXPECT_EQ(Get(format(), "threads"), nullptr);
  EXPECT_EQ(ffp_setFFOption(ffp_, "sws_flags", "bilinear"), 1);
  // The entry keeps the prefixed name it was given, not the shorter "flags".
  EXPECT_STREQ(Get(ffp_->opt.sws_dict, "sws_flags"), "bilinear");
  EXPECT_EQ(ffp_setFFOption(ffp_, "dither_method", "triangular"), 1);
  EXPECT_STREQ(Get(ffp_->opt.swr_opts, "dither_method"), "triangular");
  // Flag values with a sign add to what is there.
  EXPECT_EQ(ffp_setFFOption(ffp_, "fflags", "+nobuffer"), 1);
  EXPECT_EQ(ffp_setFFOption(ffp_, "fflags", "+genpts"), 1);
  // A plain overwrite would leave only "+genpts".
  EXPECT_STREQ(Get(format(), "fflags"), "+nobuffer+genpts");

  LogCapture log;
  // The scaler does know this name, but it is refused before anything is stored, so the dictionary
  // stays without it.
  EXPECT_EQ(ffp_setFFOption(ffp_, "srcw", "100"), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("Directly using swscale dimensions/format"));
  EXPECT_EQ(Get(ffp_->opt.sws_dict, "srcw"), nullptr);
  // A name that nothing recognises has its own error code, which lets a caller tell it from a
  // known option with a bad value.
  EXPECT_EQ(ffp_setFFOption(ffp_, "zzz", "1"), AVERROR_OPTION_NOT_FOUND);
  EXPECT_EQ(ffp_setFFOption(ffp_, "ss", nullptr), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("Missing argument for option 'ss'"));
}

TEST_F(OptionsTest, SwitchesValuesAndTimes) {
  EXPECT_EQ(ffp_setFFOption(ffp_, "an", nullptr), 0);
  EXPECT_EQ(ffp_->audio_disable, 1);
  // A leading "no" on a switch is taken off and the switch is set to 0, so "noan" undoes "an".
  EXPECT_EQ(ffp_setFFOption(ffp_, "noan", nullptr), 0);
  EXPECT_EQ(ffp_->audio_disable, 0);
  EXPECT_EQ(ffp_setFFOption(ffp_, "noautorotate", nullptr), 0);
  EXPECT_EQ(ffp_->autorotate, 0);
  EXPECT_EQ(ffp_setFFOption(ffp_, "ss", "95"), 1);
  // Times are kept in microseconds: 95 s * 1,000,000 = 95,000,000.
  EXPECT_EQ(ffp_->start_time, 95000000);
  EXPECT_EQ(ffp_setFFOption(ffp_, "t", "1:00"), 1);
  // "1:00" is read as minutes and seconds: 60 s, thus 60,000,000.
  EXPECT_EQ(ffp_->duration, 60000000);
  EXPECT_EQ(ffp_setFFOption(ffp_, "sync", "ext"), 1);
  EXPECT_EQ(ffp_->av_sync_type, AV_SYNC_EXTERNAL_CLOCK);
  // The mode can be given as a word; "rdft" is stored as the number 2.
  EXPECT_EQ(ffp_setFFOption(ffp_, "showmode", "rdft"), 1);
  EXPECT_EQ(ffp_->show_mode, 2);
  EXPECT_EQ(ffp_setFFOption(ffp_, "bytes", "1"), 1);
  EXPECT_EQ(ffp_->seek_by_bytes, 1);
  EXPECT_EQ(ffp_setFFOption(ffp_, "vrender", "2"), 1);
  EXPECT_EQ(ffp_->vrender, 2);
  EXPECT_EQ(ffp_setFFOption(ffp_, "arender", "1"), 1);
  EXPECT_EQ(ffp_->arender, 1);
  EXPECT_EQ(ffp_setFFOption(ffp_, "vcodec", "h264"), 1);
  EXPECT_STREQ(ffp_->video_codec_name, "h264");
  EXPECT_EQ(ffp_setFFOption(ffp_, "ast", "a:1"), 1);
  EXPECT_STREQ(ffp_->wanted_stream_spec[AVMEDIA_TYPE_AUDIO], "a:1");
  EXPECT_EQ(ffp_setFFOption(ffp_, "gray_mask", "abc"), 1);
  ASSERT_NE(ffp_->gray_mask, nullptr);
  // Setting the mask once leaves one reference to it.
  EXPECT_EQ(ffp_->gray_mask->refCount, 1);

  // The filter list keeps its own copy.
  std::string filter = "scale=320:240";
  EXPECT_EQ(ffp_setFFOption(ffp_, "vf", filter.c_str()), 1);
  // The new text is 13 characters long, just like the old one, so it overwrites the same buffer. A
  // list entry that still pointed into the string would now read as x's.
  filter.assign("xxxxxxxxxxxxx");
  ASSERT_EQ(ffp_->nb_vfilters, 1);
  EXPECT_STREQ(ffp_->vfilters_list[0], "scale=320:240");

  LogCapture log;
  EXPECT_EQ(ffp_setDataSource(ffp_, "/tmp/a.flv"), 1);
  // The first source wins: the second is answered with -1, the log names both, and the stored name
  // stays as it was.
  EXPECT_EQ(ffp_setDataSource(ffp_, "/tmp/b.flv"), -1);
  EXPECT_TRUE(
      log.Contains("Argument '/tmp/b.flv' provided as input filename, "
                   "but '/tmp/a.flv' was already specified."));
  EXPECT_STREQ(ffp_->input_filename, "/tmp/a.flv");
}

TEST_F(OptionsTest, BadValuesAreRefusedAndTheProcessLives) {
  // Each line is only the start or a part of the expected message, enough to show which check
  // refused the value.
  struct Case {
    const char* name;
    const char* value;
    const char* line;
  } cases[] = {
      {"ss", "abc", "Invalid duration specification for ss: abc"},
      {"sync", "bogus", "Unknown value for sync: bogus"},
      {"showmode", "9", "The value for showmode was 9 which is not within"},
      {"loglevel", "loud", "Invalid loglevel \"loud\". Possible levels"},
      {"bytes", "7", "The value for bytes was 7 which is not within"},
      {"x", "abc", "Expected number for x but found: abc"},
      {"lowres", "1.5", "Expected int for lowres but found 1.5"},
      {"f", "nosuchformat", "Unknown input format: nosuchformat"},
  };
  for (const Case& c : cases) {
    // A new capture per case, so that a line logged for an earlier value cannot satisfy this one.
    LogCapture log;
    EXPECT_EQ(ffp_setFFOption(ffp_, c.name, c.value), AVERROR(EINVAL))
        << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    EXPECT_TRUE(log.Contains("Failed to set value")) << c.name;
  }
  // The refused "ss" and "bytes" must leave the fields at their unset values, not at 0 or a
  // half-parsed number.
  EXPECT_EQ(ffp_->start_time, AV_NOPTS_VALUE);
  EXPECT_EQ(ffp_->seek_by_bytes, -1);
}

TEST_F(OptionsTest, LogLevelWordsAndLevels) {
  // A sign changes single flags and an unsigned first word starts from none. From 0,
  // "-repeat+level+warning" turns on both flags; from both flags, "repeat+info" ends with 0. A
  // lone level such as "debug" or "40" leaves the flags alone.
  struct Case {
    int start_flags;
    const char* text;
    int flags;
    int level;
  } cases[] = {
      {0, "-repeat+level+warning", AV_LOG_SKIP_REPEATED | AV_LOG_PRINT_LEVEL,
       AV_LOG_WARNING},
      {AV_LOG_SKIP_REPEATED | AV_LOG_PRINT_LEVEL, "repeat+info", 0,
       AV_LOG_INFO},
      {AV_LOG_SKIP_REPEATED, "debug", AV_LOG_SKIP_REPEATED, AV_LOG_DEBUG},
      {AV_LOG_SKIP_REPEATED, "+level",
       AV_LOG_SKIP_REPEATED | AV_LOG_PRINT_LEVEL, AV_LOG_QUIET},
      {0, "40", 0, 40},
  };
  for (const Case& c : cases) {
    av_log_set_flags(c.start_flags);
    // Starting from quiet shows when a text carries no level: "+level" only adds a flag, so quiet
    // must still be there afterwards.
    av_log_set_level(AV_LOG_QUIET);
    EXPECT_EQ(ffp_setFFOption(ffp_, "loglevel", c.text), 1) << c.text;
    EXPECT_EQ(av_log_get_flags(), c.flags) << c.text;
    EXPECT_EQ(av_log_get_level(), c.level) << c.text;
  }
}

TEST_F(OptionsTest, NumberedOptions) {
  // This id takes whole seconds and the field holds microseconds, hence 95 becomes 95,000,000.
  EXPECT_EQ(ffp_setIntOption(ffp_, 22, 95), 0);
  EXPECT_EQ(ffp_->start_time, 95000000);
  EXPECT_EQ(ffp_setIntOption(ffp_, 6, 3000), 0);
  EXPECT_EQ(ffp_->time_limit, 3000);
  EXPECT_EQ(ffp_setIntOption(ffp_, 14, 1), 0);
  EXPECT_EQ(ffp_getIntOption(ffp_, 14), 1);
  EXPECT_EQ(ffp_setIntOption(ffp_, 15, 0), 0);
  EXPECT_EQ(ffp_getIntOption(ffp_, 15), 0);
  // The rate must be positive. Zero and -5 are refused and the field keeps its starting value of
  // 10, until 15 is accepted.
  EXPECT_EQ(ffp_setIntOption(ffp_, 20, 0), -1);
  EXPECT_EQ(ffp_setIntOption(ffp_, 20, -5), -1);
  EXPECT_EQ(ffp_->playback_rate, 10);
  EXPECT_EQ(ffp_setIntOption(ffp_, 20, 15), 0);
  EXPECT_EQ(ffp_->playback_rate, 15);
  // A 2 is answered with 0 like an accepted value, yet the field stays 0; the 1 below switches it
  // on.
  EXPECT_EQ(ffp_setIntOption(ffp_, 21, 2), 0);
  EXPECT_EQ(ffp_->fast_find_flv_stream_info, 0);
  EXPECT_EQ(ffp_setIntOption(ffp_, 21, 1), 0);
  EXPECT_EQ(ffp_->fast_find_flv_stream_info, 1);
  EXPECT_EQ(ffp_setIntOption(ffp_, 28, 2), 0);
  EXPECT_EQ(ffp_->dafh_index_request, 2);
  EXPECT_EQ(ffp_setIntOption(ffp_, 29, 7), 0);
  EXPECT_EQ(ffp_->video_extra, 7);
  // Dictionaries hold only text, so the number is stored in decimal. The value needs more than 32
  // bits and would show any narrowing on the way.
  EXPECT_EQ(ffp_setInt64Option(ffp_, 18, 1234567890123LL), 0);
  EXPECT_STREQ(Get(format(), "get_urls_fun"), "1234567890123");
  EXPECT_EQ(ffp_setFloatOption(ffp_, 27, 0.5f), 0);
  EXPECT_FLOAT_EQ(ffp_->gray_alpha, 0.5f);

  // No media is opened here, so the fields the getters read are filled in by hand.
  ffp_->video_width = 640;
  ffp_->video_height = 360;
  ffp_->format_kind = 3;
  EXPECT_EQ(ffp_getIntOption(ffp_, 4), 640);
  EXPECT_EQ(ffp_getIntOption(ffp_, 5), 360);
  EXPECT_EQ(ffp_getIntOption(ffp_, 10), 1);
  EXPECT_EQ(ffp_getIntOption(ffp_, 26), 3);
  // Three answers: -1 before the status is playing, 1 while playing and 0 once paused is set, even
  // though the status still says playing.
  EXPECT_EQ(ffp_getIntOption(ffp_, 16), -1);
  ffp_->status = kStatusPlaying;
  EXPECT_EQ(ffp_getIntOption(ffp_, 16), 1);
  ffp_->is.paused = 1;
  EXPECT_EQ(ffp_getIntOption(ffp_, 16), 0);
  ffp_->status = kStatusIdle;
  EXPECT_EQ(ffp_getIntOption(ffp_, 3), 0);
  // Zero counts as an opened device: the answer goes from 0 to 1 when the id becomes 0.
  ffp_->is.video_device_id = 0;
  EXPECT_EQ(ffp_getIntOption(ffp_, 3), 1);

  // Unknown ids change nothing.
  EXPECT_EQ(ffp_setIntOption(ffp_, 99, 1), -1);
  EXPECT_EQ(ffp_getIntOption(ffp_, 99), -1);
  // Each setter has its own set of ids. 5 is readable as an int above but unknown here, and 14 is
  // an int option that the string setter refuses.
  EXPECT_EQ(ffp_setInt64Option(ffp_, 5, 1), -1);
  EXPECT_EQ(ffp_getInt64Option(ffp_, 5), -1);
  EXPECT_EQ(ffp_setFloatOption(ffp_, 3, 1), -1);
  EXPECT_EQ(ffp_setStringOption(ffp_, 14, "x"), -1);
  EXPECT_EQ(ffp_getStringOption(ffp_, 12), nullptr);
  // An exact count also catches an entry left behind by one of the refused calls.
  EXPECT_EQ(av_dict_count(format()), 3);  // timeout, reconnect, get_urls_fun
}

TEST(OptionGroupTest, AppliesInOrderAndRefusesTheWrongDirection) {
  // Static, so that the lambda can use it without a capture; only a lambda without captures
  // converts to the plain function pointer in OptionDef.
  static std::string applied;
  auto record = [](void*, const char* opt, const char* arg) {
    applied += std::string(opt) + "=" + arg + ";";
    return 0;
  };
  // The three records differ in direction: input only, both, and output only. The group below is
  // an input group, so only the last one conflicts with it.
  const OptionDef in_opt = {"i1", HAS_ARG | OPT_INPUT, record, "in", "v"};
  const OptionDef any_opt = {"a1", HAS_ARG | OPT_INPUT | OPT_OUTPUT, record,
                             "any", "v"};
  const OptionDef out_opt = {"o1", HAS_ARG | OPT_OUTPUT, record, "out", "v"};
  const OptionGroupDef input = {"input url", "i", OPT_INPUT};
  struct Case {
    std::vector<Option> opts;
    int ret;
    const char* applied;
  };
  // In the second case i1 has already been applied when o1 is refused. Parsing stops there, so a1
  // is not reached and i1 is not undone.
  const Case cases[] = {
      {{{&in_opt, "i1", "x"}, {&any_opt, "a1", "y"}}, 0, "i1=x;a1=y;"},
      {{{&in_opt, "i1", "x"}, {&out_opt, "o1", "z"}, {&any_opt, "a1", "y"}},
       AVERROR(EINVAL),
       "i1=x;"},
  };
  for (const Case& c : cases) {
    applied.clear();
    // The group wants a mutable array while the cases are const; the copy has to live until
    // parse_optgroup returns.
    std::vector<Option> opts = c.opts;
    OptionGroup g{};
    g.group_def = &input;
    g.arg = "in.flv";
    g.opts = opts.data();
    g.nb_opts = static_cast<int>(opts.size());
    LogCapture log;
    EXPECT_EQ(parse_optgroup(nullptr, &g), c.ret);
    EXPECT_EQ(applied, c.applied);
    // The message must appear exactly when the call fails, so the first case also proves that
    // nothing was logged.
    EXPECT_EQ(log.Contains("Option o1 (out) cannot be applied to input url "
                           "in.flv"),
              c.ret != 0);
  }
}

// Without a player the number setters answer 0 for these ids, while the string setter, the named
// setter and the data source answer -1. Getters give -1 or null.
TEST(OptionsNullPlayerTest, Answers) {
  EXPECT_EQ(ffp_setIntOption(nullptr, 6, 1), 0);
  EXPECT_EQ(ffp_setInt64Option(nullptr, 18, 1), 0);
  EXPECT_EQ(ffp_setFloatOption(nullptr, 27, 1), 0);
  EXPECT_EQ(ffp_setStringOption(nullptr, 12, "A: b\r\n"), -1);
  EXPECT_EQ(ffp_getIntOption(nullptr, 4), -1);
  EXPECT_EQ(ffp_getInt64Option(nullptr, 7), -1);
  EXPECT_EQ(ffp_getStringOption(nullptr, 12), nullptr);
  EXPECT_EQ(ffp_setFFOption(nullptr, "an", nullptr), -1);
  EXPECT_EQ(ffp_setDataSource(nullptr, "/tmp/a"), -1);
}

TEST_F(OptionsTest, PageStringOptionsRefuseInjection) {
  // The value is a std::string built with an explicit length where it holds a zero byte: "X:
  // a\0b\r\n" is 8 bytes, and a plain literal would end after "X: a".
  struct Case {
    int id;
    const char* key;
    std::string value;
    bool taken;
  } cases[] = {
      {12, "headers", "Referer: http://a/\r\nX-Id: 7\r\n", true},
      {12, "headers", "Referer: a\r\nHost: evil\r\n", true},
      {12, "headers", "X: a\r\nY: b", false},
      {12, "headers", "X: a\nY: b\r\n", false},
      {12, "headers", "X: a\rY: b\r\n", false},
      {12, "headers", "Bad Name: a\r\n", false},
      {12, "headers", ": a\r\n", false},
      {12, "headers", std::string("X: a\0b\r\n", 8), false},
      {13, "cookies", "a=1; b=2", true},
      {13, "cookies", "a=1\r\nSet-Cookie: b=2", false},
      {13, "cookies", std::string("a=1\0b", 5), false},
      {17, "host_name", "cdn.example.org:8080", true},
      {17, "host_name", "cdn.example.org\r\nX: y", false},
      {17, "host_name", "a/b", false},
      {17, "host_name", std::string("a\0b", 3), false},
      {31, "http_proxy", "http://127.0.0.1:3128/", true},
      {31, "http_proxy", "http://proxy/", true},
      {31, "http_proxy", "http://proxy\r\n/", false},
      {31, "http_proxy", "https://proxy/", false},
      {31, "http_proxy", "http://proxy/x", false},
      {31, "http_proxy", std::string("http://a\0b/", 11), false},
      {12, "headers", "X: " + std::string(8200, 'a') + "\r\n", false},
  };
  for (const Case& c : cases) {
    // A null value deletes the entry. Without this and the reset below, what an earlier case
    // stored could pass for the result of this one.
    av_dict_set(&ffp_->opt.format_opts, c.key, nullptr, 0);
    ffp_->proxy_set = 0;
    // Passing size() hands over the bytes after an embedded zero too; the overload without a
    // length could not express them.
    int ret = ffp_setStringOption(ffp_, c.id, c.value.data(), c.value.size());
    EXPECT_EQ(ret, c.taken ? 0 : -1) << c.value.substr(0, 40);
    const char* stored = Get(format(), c.key);
    if (c.taken) {
      EXPECT_STREQ(stored, c.value.c_str());
    } else {
      EXPECT_EQ(stored, nullptr) << c.value.substr(0, 40);
    }
    if (c.id == 31) {
      EXPECT_EQ(ffp_->proxy_set, c.taken ? 1 : 0);
    }
  }
}

// The numbered option only sets a field; it is the prepare call that turns it into a format
// option.
TEST_F(OptionsTest, PrepareAddsTheFastStartOption) {
  ffp_setIntOption(ffp_, 21, 1);
  EXPECT_EQ(ffp_prepare(ffp_), 0);
  EXPECT_STREQ(Get(format(), "open_flv_ex"), "1");
  // No source was set, so prepare itself succeeds and the failure arrives later as a notification.
  // Waiting for it lets that work reach its end before the player is released.
  ASSERT_TRUE(rec_.WaitForNotification(kNotifyError));
}

TEST(OptionHelpersTest, GrowArrayZeroFillsAndRefusesHugeSizes) {
  int* values = nullptr;
  int count = 0;
  // Growing from a null array with a count of 0 is the first allocation; the count is updated by
  // the call.
  ASSERT_EQ(
      grow_array(reinterpret_cast<void**>(&values), sizeof(int), &count, 4), 0);
  EXPECT_EQ(count, 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(values[i], 0);
  LogCapture log;
  // 1024 * 4,194,304 bytes is 2^32, more than an int can hold. The refusal must come before any
  // reallocation, so the count stays 4 and the old array is still valid to free.
  EXPECT_EQ(
      grow_array(reinterpret_cast<void**>(&values), 1024, &count, 1 << 22),
      AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("Array too big."));
  EXPECT_EQ(count, 4);
  av_free(values);
  EXPECT_EQ(opt_max_alloc(nullptr, "max_alloc", "lots"), AVERROR(EINVAL));
  EXPECT_TRUE(log.Contains("Invalid max_alloc \"lots\"."));
  static int exited = -1;
  register_exit([](int ret) { exited = ret; });
  // Control comes back here: the registered function gets the code and the process goes on.
  exit_program(3);
  EXPECT_EQ(exited, 3);
  // The registration is not tied to a player, so it is cleared for whatever runs afterwards.
  register_exit(nullptr);
}

}  // namespace

namespace {

// Uses a real file with one video and one audio stream to show which codec options reach which
// stream.
TEST(OptionHelpersTest, StreamOptionsAndRotation) {
  lorvan::TempDir dir("ffp-opts");
  std::string file = dir.str() + "/av.mp4";
  ASSERT_TRUE(media_ext_testing::RunFfmpeg(
      {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=5", "-f",
       "lavfi", "-i", "sine=duration=1", "-c:v", "mpeg4", "-c:a", "aac", "-y",
       file}));
  AVFormatContext* s = nullptr;
  ASSERT_EQ(avformat_open_input(&s, file.c_str(), nullptr, nullptr), 0);
  ASSERT_EQ(s->nb_streams, 2u);
  // The order of the streams is looked up, not assumed. With exactly two of them, 1 - v is the
  // audio stream.
  int v = s->streams[0]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
  EXPECT_DOUBLE_EQ(get_rotation(s->streams[v]), 0.0);

  AVDictionary* opts = nullptr;
  // One option for every stream, one limited to audio by its ":a" suffix and one that no codec
  // knows. The audio stream gets the second as "err_detect", without the suffix, and the third is
  // dropped.
  av_dict_set(&opts, "threads", "2", 0);
  av_dict_set(&opts, "err_detect:a", "crccheck", 0);
  av_dict_set(&opts, "zzz", "1", 0);
  AVDictionary** per = setup_find_stream_info_opts(s, opts);
  ASSERT_NE(per, nullptr);
  EXPECT_STREQ(Get(per[v], "threads"), "2");
  EXPECT_EQ(Get(per[v], "err_detect"), nullptr);
  EXPECT_STREQ(Get(per[1 - v], "err_detect"), "crccheck");
  EXPECT_EQ(Get(per[1 - v], "zzz"), nullptr);
  // The caller owns both levels. The dictionaries go first, because their pointers are lost once
  // the array is freed.
  for (unsigned i = 0; i < s->nb_streams; ++i)
    av_dict_free(&per[i]);
  av_freep(&per);

  LogCapture log;
  // One invalid specifier voids the whole result: the plain "threads" entry is still in opts and
  // would apply, yet the answer is null.
  av_dict_set(&opts, "threads:q!", "3", 0);
  EXPECT_EQ(filter_codec_opts(opts, s->streams[v]->codecpar->codec_id, s,
                              s->streams[v], nullptr),
            nullptr);
  EXPECT_TRUE(log.Contains("Invalid stream specifier: q!."));
  av_dict_free(&opts);
  avformat_close_input(&s);
}

// Matrices made with a clockwise angle; the rotation is clockwise too.
TEST(OptionHelpersTest, RotationFromTheDisplayMatrix) {
  // Results are brought into the range from 0 up to 360: -90 + 360 = 270 and 450 - 360 = 90. An
  // angle just below zero must read as 0 and not as 359.999.
  struct Case {
    double clockwise;
    double rotation;
  } cases[] = {{90, 90},    {-90, 270}, {180, 180}, {450, 90},
               {-0.001, 0}, {0, 0},     {45, 45}};
  for (const Case& c : cases) {
    AVFormatContext* s = avformat_alloc_context();
    AVStream* st = avformat_new_stream(s, nullptr);
    // The display matrix is 3 by 3 with 32-bit entries, so 9 * 4 = 36 bytes. The stream owns it,
    // and it goes with the context below.
    auto* m = reinterpret_cast<int32_t*>(
        av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
    av_display_rotation_set(m, c.clockwise);
    // The matrix holds fixed-point numbers, so an angle does not come back exactly.
    EXPECT_NEAR(get_rotation(st), c.rotation, 1e-3) << c.clockwise;
    avformat_free_context(s);
  }
}

// Global because the print function is a plain function pointer and has no argument for a context.
std::string g_printed;
TEST(PrintLogTest, RoutesFrameworkLinesAtLevelZero) {
  int level = av_log_get_level();
  ffp_setPrintLog(nullptr);
  ffp_setPrintLog([](int lvl, const char* text) {
    // The function gets 0 as the level of a framework line, not the value it was logged with;
    // lines with other levels are ignored here.
    if (lvl == 0)
      g_printed += text;
  });
  // Installing the function also leaves the threshold at errors, so the line logged next is just
  // severe enough to pass.
  EXPECT_EQ(av_log_get_level(), AV_LOG_ERROR);
  av_log(nullptr, AV_LOG_ERROR, "printed %d\n", 7);
  EXPECT_EQ(g_printed, "printed 7\n");
  // libavutil has no call to read the current callback, so the default one is put back instead of
  // a saved one.
  av_log_set_callback(av_log_default_callback);
  av_log_set_level(level);
}

}  // namespace
