/*
 * Turns a notification of the player core into the messages the page receives and the changes the
 * instance has to make. NoticeRules picks a case by type, fills a NoticeOutcome and performs none
 * of it itself. Nothing is kept between calls: the canplay count comes in with the facts and goes
 * out with the outcome, so the caller has to store it and hand it back next time. The builders at
 * the end make the messages that don't follow the common form, and some of the rules use them too.
 */
#include "player/plugin/page_rules.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

namespace player {

// The index is the notification type, so the order is fixed. Types 5 and 22 share "canplay", and
// 10 and 11 share "play": the page can't tell them apart by name. An entry left out would shift
// the later names and leave a null pointer at the end.
const char* const events[kNoticeTypeCount] = {
    "loadstart",      "loadedmetadata", "videoSizeChange",
    "durationchange", "loadeddata",     "canplay",
    "renderStart",    "waiting",        "playing",
    "pause",          "play",           "play",
    "seeking",        "seeked",         "error",
    "ended",          "canplaythrough", "ratechange",
    "volumechange",   "suspend",        "progress",
    "abort",          "canplay",        "screenshoted",
    "gpustatus",      "report",         "playerInfos",
};

namespace {

// The attribute makes the compiler check the arguments against the format string. It needs this
// separate declaration because GCC refuses it on a definition.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  // Longer text is cut to 255 characters and still terminated.
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  return text;
}

PageFields PlayerData() {
  return {{"name", std::string("native player")},
          {"os", std::string("Mac")},
          {"version", std::string("1.1.0")}};
}

// The common form: every member the empty text but "id".
PageMessage Common(int32_t id, int32_t type) {
  PageMessage m;
  // There is no range check here: NoticeRules rejects unknown types before any case runs, and
  // PlayerInfosMessage passes a constant.
  m.event = events[type];
  m.id = id;
  return m;
}

// Cases that use Common instead leave the code as empty text, so the choice between the two
// decides whether the page sees the code.
PageMessage Named(int32_t id, int32_t type, int32_t code) {
  PageMessage m = Common(id, type);
  m.code = code;
  return m;
}

}  // namespace

NoticeOutcome NoticeRules(int32_t type,
                          int32_t code,
                          const NoticeFacts& facts) {
  NoticeOutcome out;
  // Copied before the range check, so an unknown type hands the count back unchanged instead of
  // resetting it to 0.
  out.canplay_count = facts.canplay_count;
  if (type < 0 || type >= kNoticeTypeCount)
    return out;
  const int32_t id = facts.id;
  switch (type) {
    case kNoticeLoadedMetadata: {
      PageMessage m = Common(id, type);
      m.data = PageValue(code);
      out.messages.push_back(std::move(m));
      break;
    }
    case kNoticeDurationChange: {
      const double seconds = facts.duration_ms / 1000.0;
      PageMessage m = Named(id, type, code);
      m.data = PageFields{{"time", seconds}};
      out.messages.push_back(std::move(m));
      out.trace = Format("id:%d,duration:%lf", id, seconds);
      break;
    }
    case kNoticeCanPlayStart:
      // With a video stream the first picture announces it.
      out.canplay_count++;
      // Without video the count goes from 0 to 2 and "canplay" is posted at once. With video it
      // stops at 1 until the first picture, so 2 means announced in both cases.
      if (!facts.has_video) {
        out.canplay_count++;
        out.messages.push_back(Named(id, type, code));
      }
      break;
    case kNoticeRenderStart:
      // Code 1 is the video stream: its first picture raises the count from 1 to 2 and goes out as
      // "canplay", not as "renderStart".
      if (code == 1) {
        out.canplay_count++;
        out.trace = Format("id:%d,video render start", id);
        out.messages.push_back(Named(id, kNoticeCanPlayStart, 1));
      } else {
        out.messages.push_back(Named(id, type, code));
      }
      break;
    case kNoticeWaiting:
    case kNoticePlaying: {
      out.trace = Format("id:%d,buffering:%d,stream:%d,type:%d", id,
                         code & 0xff, code & 0xff00, type);
      PageMessage m = Common(id, type);
      // The range holds the codes whose second byte is exactly 1. Code 257 gets the text; 768, or
      // 0x300, does not.
      if (code >= 256 && code <= 511)
        m.data = PageValue(std::string("SEEK_OCCUR_BUFFERING"));
      out.messages.push_back(std::move(m));
      break;
    }
    case kNoticePlay:
    case kNoticeResume:
      // The instance's playing flag changes only when set_playing is true. The other cases leave
      // both false, which means keep the flag, not clear it.
      out.set_playing = true;
      out.playing = true;
      out.arm_timer = true;
      out.messages.push_back(Named(id, type, code));
      break;
    case kNoticeSeeked:
      // A paused page gets no timeupdate of its own; one that failed has
      // been told the target meanwhile and must hear the time it left.
      if (facts.paused || code < 0)
        out.messages.push_back(TimeUpdateMessage(facts.position_ms));
      out.trace = Format("id:%d,seek complete", id);
      out.messages.push_back(Named(id, type, code));
      break;
    case kNoticeError:
      out.trace = Format("id:%d,player error:%d", id, code);
      out.set_playing = true;
      out.playing = false;
      out.error_seen = true;
      out.messages.push_back(Named(id, type, code));
      break;
    // A count of 1 means type 5 came with a video stream and no picture followed. At 0 type 5
    // never came, and at 2 "canplay" is already out. When it is reissued it goes before "ended".
    case kNoticeEnded:
      out.trace = Format("id:%d,play complete", id);
      out.set_playing = true;
      out.playing = false;
      // A video stream was announced but no picture ever came.
      if (facts.canplay_count == 1) {
        out.console = "reissue can play";
        out.messages.push_back(Named(id, kNoticeCanPlayStart, code));
      }
      out.messages.push_back(Named(id, type, code));
      break;
    case kNoticeScreenshoted:
      // Any failure code reaches the page as -1. A null picture with code 0 keeps status 0 and
      // sends no bytes.
      if (code != 0) {
        out.messages.push_back(ScreenshotedMessage(-1));
      } else {
        out.messages.push_back(ScreenshotedMessage(
            0, facts.picture ? *facts.picture : std::vector<uint8_t>()));
      }
      break;
    case kNoticeGpuStatus: {
      out.trace = Format("id:%d,device type:%d", id, code);
      PageMessage m = Common(id, type);
      m.data = PageValue(std::string(code == 0 ? "on" : "off"));
      out.messages.push_back(std::move(m));
      break;
    }
    case kNoticeReport:
      // The report is posted as it stands, without the instance id being added. With none given,
      // nothing is posted.
      if (facts.report)
        out.messages.push_back(*facts.report);
      break;
    case kNoticePlayerInfos:
      out.messages.push_back(PlayerInfosMessage(id));
      break;
    default:
      out.messages.push_back(Named(id, type, code));
      break;
  }
  return out;
}

PageMessage ReadyMessage() {
  PageMessage m;
  m.event = "ready";
  m.code = 0;
  m.data = PlayerData();
  return m;
}

PageMessage PlayerInfosMessage(int32_t id) {
  PageMessage m = Named(id, kNoticePlayerInfos, 0);
  m.data = PlayerData();
  return m;
}

PageMessage TimeUpdateMessage(double position_ms) {
  PageMessage m;
  m.event = "timeupdate";
  m.code = 0;
  m.data = PageFields{{"time", position_ms / 1000.0}};
  return m;
}

PageMessage ClickMessage() {
  PageMessage m;
  m.event = "click";
  m.code = std::string("0");
  // A new message holds empty text as its data. The monostate replaces it, so that the click has
  // no data at all.
  m.data = std::monostate();
  return m;
}

PageMessage GpuStatusMessage(bool gles) {
  PageMessage m;
  m.event = "gpustatus";
  m.code = 0;
  m.data = PageValue(std::string(gles ? "on" : "off"));
  return m;
}

PageMessage ScreenshotedMessage(int32_t status, std::vector<uint8_t> picture) {
  PageMessage m;
  m.event = "screenshoted";
  // The status is given twice, as the code and again inside the data beside the picture.
  m.code = status;
  m.data = PageFields{{"picture", PageBytes{std::move(picture)}},
                      {"status", status}};
  return m;
}

PageMessage SetOptionReply(int32_t result) {
  PageMessage m;
  m.event = "report";
  m.code = result;
  // Any result but 0 gives the failure text, while the code keeps the exact number.
  m.msg = result == 0 ? "setOption success" : "setOption falied";
  return m;
}

}  // namespace player
