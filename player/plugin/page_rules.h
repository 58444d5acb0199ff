// What the instance posts to the page, as plain values: the rules that turn
// a core notification into messages, and the builders of the other forms.
// One place (page_var.h) turns these records into Pepper dictionaries.
#ifndef LORVAN_PLAYER_PLUGIN_PAGE_RULES_H_
#define LORVAN_PLAYER_PLUGIN_PAGE_RULES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "player/base/page_message.h"

namespace player {

// The page's event name of each notification type; type 26 is
// "playerInfos".
constexpr int32_t kNoticeTypeCount = 27;
extern const char* const events[kNoticeTypeCount];

// Notification types the instance handles itself.
enum NoticeType : int32_t {
  kNoticeLoadedMetadata = 1,
  kNoticeDurationChange = 3,
  kNoticeCanPlayStart = 5,
  kNoticeRenderStart = 6,
  kNoticeWaiting = 7,
  kNoticePlaying = 8,
  kNoticePlay = 10,
  kNoticeResume = 11,
  kNoticeSeeked = 13,
  kNoticeError = 14,
  kNoticeEnded = 15,
  kNoticeScreenshoted = 23,
  kNoticeGpuStatus = 24,
  kNoticeReport = 25,
  kNoticePlayerInfos = 26,
};

// What the rules read besides the notification itself.
struct NoticeFacts {
  int32_t id = 0;             // the instance id
  int32_t canplay_count = 0;  // before this notification
  bool has_video = false;     // type 5
  bool paused = false;        // type 13
  double duration_ms = 0;     // type 3
  double position_ms = 0;     // type 13's forced time update
  // Type 23 with code 0: the file's bytes, or null when it was unreadable.
  const std::vector<uint8_t>* picture = nullptr;
  // Type 25: the report channel's message, or null.
  const PageMessage* report = nullptr;
};

// What the instance does with a notification.
struct NoticeOutcome {
  std::vector<PageMessage> messages;  // posted in this order
  int32_t canplay_count = 0;          // the new count
  bool set_playing = false;           // playing := `playing`
  bool playing = false;
  bool error_seen = false;  // error seen := true; report 35 after posting
  // A play notification: arm the timer when it is not armed, posting a time
  // update at once (before `messages`) when this call armed it.
  bool arm_timer = false;
  std::string trace;    // a trace line, or empty
  std::string console;  // a console line, or empty
};

NoticeOutcome NoticeRules(int32_t type, int32_t code, const NoticeFacts& facts);

// {"event":"ready","code":0,"msg":"","data":{name, os, version}}.
PageMessage ReadyMessage();
// The common form with the ready data and "id".
PageMessage PlayerInfosMessage(int32_t id);
// {"event":"timeupdate","code":0,"msg":"","data":{"time":seconds}}.
PageMessage TimeUpdateMessage(double position_ms);
// {"event":"click","code":"0","msg":""}: no data, no id.
PageMessage ClickMessage();
// {"event":"gpustatus","code":0,"msg":"","data":"on"|"off"}.
PageMessage GpuStatusMessage(bool gles);
// Status 0 with the picture, or -1 with an empty one.
PageMessage ScreenshotedMessage(int32_t status,
                                std::vector<uint8_t> picture = {});
// The "setoption" reply.
PageMessage SetOptionReply(int32_t result);

}  // namespace player

#endif  // LORVAN_PLAYER_PLUGIN_PAGE_RULES_H_
