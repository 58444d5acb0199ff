/*
 * Turns page messages, element attributes and view changes into calls on one ffp player, and that
 * player's notifications into messages for the page. HandleMessage finds the action in kActions
 * and its handler calls the player held in player_; notifications come back through the static
 * callbacks stored in ctx_, pass OnNotice and leave by PostPageMessage. Reset swaps in a new
 * player, while settings_, volume_, rate_ and muted_ outlive it and are sent again by Reset and
 * Prepare. Notifications can come from the player's loop thread, so player_ and the flags both
 * threads use are atomic. A self-renewing timer posts the playback time meanwhile.
 */
#include "player/plugin/vek_player_instance.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include "base/xdg_dirs.h"
#include "media_ext/mx_url_util.h"
#include "player/base/player_log.h"
#include "player/base/reports.h"
#include "player/cef/ff_device.h"
#include "player/player/ff_control.h"
#include "player/player/ff_options.h"
#include "player/player/ff_player.h"
#include "player/plugin/page_rules.h"
#include "player/plugin/page_values.h"
#include "player/plugin/page_var.h"
#include "player/plugin/screenshot_file.h"
#include "ppapi/cpp/module.h"

namespace {

constexpr int32_t kProgressDelayMs = 500;
}  // namespace

// HandleMessage compares names exactly, case included, and runs the first match, so a name belongs
// here once. A handler gets the message's "data" as it came and has to check its type itself.
const VekPlayerInstance::ActionEntry VekPlayerInstance::kActions[] = {
    {"start", &VekPlayerInstance::ActionStart},
    {"play", &VekPlayerInstance::ActionPlay},
    {"prepare", &VekPlayerInstance::ActionPrepare},
    {"reset", &VekPlayerInstance::ActionReset},
    {"release", &VekPlayerInstance::ActionRelease},
    {"pause", &VekPlayerInstance::ActionPause},
    {"resume", &VekPlayerInstance::ActionResume},
    {"stop", &VekPlayerInstance::ActionStop},
    {"src", &VekPlayerInstance::ActionSrc},
    {"seek", &VekPlayerInstance::ActionSeek},
    {"playbackRate", &VekPlayerInstance::ActionPlaybackRate},
    {"mute", &VekPlayerInstance::ActionMute},
    {"volume", &VekPlayerInstance::ActionVolume},
    {"gpu", &VekPlayerInstance::ActionGpu},
    {"audiodev", &VekPlayerInstance::ActionAudioDev},
    {"screenshot", &VekPlayerInstance::ActionScreenshot},
    {"gpustat", &VekPlayerInstance::ActionGpuStat},
    {"setoption", &VekPlayerInstance::ActionSetOption},
    {"playerInfos", &VekPlayerInstance::ActionPlayerInfos},
    {"nextUrl", &VekPlayerInstance::ActionNextUrl},
};

// The order matters: the log path is needed by the context, and the context with its callbacks by
// the player. The player stays idle until Init or a page action gives it a URL.
VekPlayerInstance::VekPlayerInstance(PP_Instance instance)
    : pp::Instance(instance), pp::Graphics3DClient(this) {
  // Seeded with the time in nanoseconds: elements made in the same second
  // still get their own ids.
  std::minstd_rand random(static_cast<uint32_t>(
      std::chrono::system_clock::now().time_since_epoch().count()));
  // The remainder keeps the id in 0 to 999: a draw of 48271 gives 271.
  id_ = static_cast<int32_t>(random() % 1000);

  create_file_mutex();
  char* log_path = get_log_file_path();
  check_log_file(log_path);

  // The callbacks cast their untyped owner straight back to VekPlayerInstance. With several base
  // classes, a pointer to one of the bases could have a different address and break that cast.
  ctx_ = createAppCtx(this, log_path);
  if (ctx_) {
    ctx_->getAppValue = &VekPlayerInstance::getAppValue;
    ctx_->recvMessage = &VekPlayerInstance::recvMessage;
    ctx_->postInfo = &VekPlayerInstance::recvInfo;
    ctx_->release = &VekPlayerInstance::releaseAppCtx;
    out_console("logFilePath:%s", ctx_->logPath ? ctx_->logPath : "");
    // Paired with unrefAppCtx at the end of the destructor.
    refAppCtx(&ctx_, 0);
  }
  PLAYER_TRACE(ctx_, "log in\n");

  player_ = ffp_create(ctx_);
  PLAYER_TRACE(ctx_, "player created, %p", static_cast<void*>(player_.load()));

  holder_ = new CallbackPtr;
  holder_->instance = this;
  // The callback carries the holder, not the instance, because a delayed call cannot be withdrawn
  // and may run after the instance is gone.
  progress_callback_ =
      pp::CompletionCallback(&VekPlayerInstance::progressCallback, holder_);

  // Pepper delivers only the event classes asked for; without this HandleInputEvent would see no
  // clicks.
  RequestInputEvents(PP_INPUTEVENT_CLASS_MOUSE);
  next_url_.Reset();
}

VekPlayerInstance::~VekPlayerInstance() {
  PLAYER_TRACE(ctx_, "release instance %p", static_cast<void*>(this));
  // The player goes first: its loop thread may still arm the timer, which
  // takes a holder reference.
  FFPlayer* player = player_.exchange(nullptr);
  ffp_suspend(player);
  ffp_release(player);
  // Cleared before the reference is dropped, so a callback that runs later finds null and leaves
  // the dead instance alone.
  holder_->instance = nullptr;
  // With a timer pending the count goes from 2 to 1 and the callback frees the holder; with none
  // it goes from 1 to 0 and the holder is freed here.
  int32_t left = holder_->ref.fetch_sub(1) - 1;
  if (left > 0) {
    out_console("bPtr:ref:%d", left);
  } else {
    delete holder_;
    out_console("delete mCbPtr");
  }
  holder_ = nullptr;
  unrefWindow(&window_);
  PLAYER_TRACE(ctx_, "log out\n");
  // Last of the shared objects to go, since the trace above still writes through it.
  unrefAppCtx(&ctx_);
  out_console("delete %p", static_cast<void*>(this));
}

// Gives the form of a URL that goes into the log. The vector starts zero-filled and has 8 bytes
// more than the URL, so even an empty URL yields a terminated string.
std::string VekPlayerInstance::Shown(const std::string& url) const {
  std::vector<char> out(url.size() + 8);
  mx_redact_url(url.c_str(), out.data(), out.size());
  return out.data();
}

// Serves both the element's attributes and the src, gpu and audiodev actions. Device choices reach
// the current player at once; a new URL is only stored and takes effect with the next Prepare.
void VekPlayerInstance::ApplyAttribute(const char* name, const char* value) {
  if (!name)
    return;
  // Copied because the call below may overwrite the URL, and the trace shows both.
  const std::string old_url = settings_.url;
  player::AttributeResult r = player::ApplyAttribute(settings_, name, value);
  if (r == player::AttributeResult::kUnknown)
    return;
  const bool is_src = strcmp(name, "src") == 0;
  if (r == player::AttributeResult::kUrlChanged) {
    PLAYER_TRACE(ctx_, "url change, old:%s, new:%s", Shown(old_url).c_str(),
                 Shown(settings_.url).c_str());
  } else if (r == player::AttributeResult::kRefused) {
    PLAYER_TRACE(ctx_, "attribute %s refused", name);
  }
  player::ApplyDeviceChoices(settings_, player_);
  // A src value is logged only in its Shown form. The temporary string lives until the whole call
  // ends, so passing its c_str() is valid.
  out_console(
      "set end option:%s,value:%s\r\n", name,
      is_src ? Shown(value ? value : "").c_str() : (value ? value : ""));
}

// Applies all attributes before preparing, so autoplay counts even when it stands after src. The
// ready message goes out before Prepare, ahead of what preparing may post. A false result makes
// Pepper give up the instance.
bool VekPlayerInstance::Init(uint32_t argc,
                             const char* argn[],
                             const char* argv[]) {
  for (uint32_t i = 0; i < argc; ++i)
    ApplyAttribute(argn[i], argv[i]);
  if (!ready_posted_) {
    ready_posted_ = true;
    PostPageMessage(player::ReadyMessage());
  }
  if (!settings_.url.empty())
    return Prepare();
  return true;
}

// Loads the stored URL and choices into the player and starts preparing. Its callers run it on a
// fresh player: Init on the constructor's, ActionPlay and ActionSrc right after Reset. It fails
// without a URL or player, while playing_ is set, or when ffp_prepare returns nonzero.
bool VekPlayerInstance::Prepare() {
  if (settings_.url.empty()) {
    out_console("prepare failed,mUrl is null");
    return false;
  }
  if (playing_) {
    out_console("prepare failed,player is playing");
    return false;
  }
  FFPlayer* p = player_;
  if (!p)
    return false;
  // A new attempt starts clean; a leftover error would make the next play action reset the player
  // again.
  error_seen_ = false;
  canplay_count_ = 0;
  if (settings_.autoplay)
    ffp_preparedPlay(p);
  ffp_setDataSource(p, settings_.url.c_str());
  ffp_setFFOption(p, "loglevel", "error");
  if (settings_.watermark) {
    PLAYER_TRACE(ctx_, "add gray mask");
    ffp_setFFOption(p, "gray_mask", settings_.watermark->c_str());
    ffp_setFloatOption(p, 27, watermark_alpha_);
  }
  // -1 means the page has set no volume, so the player keeps its own. rate_ starts at 1.0 instead,
  // so a rate is sent even if the page chose none.
  if (volume_ != -1)
    ffp_setVolume(p, static_cast<int32_t>(volume_));
  if (rate_ != -1)
    ffp_setPlaybackRate(p, rate_);
  // ffp_setMute takes no value and ActionMute calls it for both directions, so this relies on the
  // new player being unmuted and on a single call.
  if (muted_)
    ffp_setMute(p);
  PLAYER_TRACE(ctx_,
               "player prepare, autoplay:%d, volume:%lf, rate:%lf, mute:%d",
               settings_.autoplay ? 1 : 0, volume_, rate_, muted_ ? 1 : 0);
  return ffp_prepare(p) == 0;
}

// Replaces the player without preparing the new one. Device choices and window are handed over
// here; URL, volume, rate and mute follow in Prepare.
void VekPlayerInstance::Reset() {
  // Emptied first, so that the timer or a notification finds null instead of a player that is
  // being released.
  FFPlayer* old = player_.exchange(nullptr);
  ffp_suspend(old);
  ffp_release(old);
  FFPlayer* p = ffp_create(ctx_);
  if (!p) {
    out_console("recreate player falied");
  } else {
    // A new player has the core's defaults; the page's choices stay.
    player::ApplyDeviceChoices(settings_, p);
    ffp_setWindow(p, window_);
  }
  player_ = p;
  // Cleared after the old player's release: a notice posted during its shutdown could set playing_
  // again, and Prepare would then refuse.
  playing_ = false;
  started_ = false;
  // An answer given for the old stream must not reach the new player.
  next_url_.Reset();
  out_console("reset completed");
}

// Expects a dictionary such as {"action": "seek", "data": 1500}. Other shapes and unknown names
// are dropped without a reply; a missing "data" reaches the handler as an undefined value.
void VekPlayerInstance::HandleMessage(const pp::Var& message) {
  if (!message.is_dictionary())
    return;
  pp::VarDictionary dict(message);
  pp::Var action = dict.Get("action");
  if (!action.is_string())
    return;
  const std::string name = action.AsString();
  out_console("action:%s\r\n", name.c_str());
  for (const ActionEntry& entry : kActions) {
    if (name == entry.name) {
      (this->*entry.run)(dict.Get("data"));
      return;
    }
  }
}

// Arms the timer itself, while ActionPlay leaves that to the play notification. If playback has
// not begun by the first tick, the callback disarms it again.
void VekPlayerInstance::ActionStart(const pp::Var&) {
  PLAYER_TRACE(ctx_, "player start");
  if (!player_)
    return;
  ffp_start(player_);
  started_ = true;
  ArmTimer();
}

void VekPlayerInstance::ActionPlay(const pp::Var&) {
  PLAYER_TRACE(ctx_, "player play");
  FFPlayer* p = player_;
  if (!p)
    return;
  // After an error the player is replaced and prepared anew. Reset releases the player p points
  // to, so this branch must not use p; it also clears started_, so the next play action takes the
  // first-start path.
  if (error_seen_) {
    Reset();
    Prepare();
  } else if (started_) {
    if (ffp_getState(p, 2) || ffp_getState(p, 1))
      ffp_start(p);
    else
      ffp_resume(p);
  } else {
    ffp_start(p);
    started_ = true;
  }
}

void VekPlayerInstance::ActionPrepare(const pp::Var&) {
  PLAYER_TRACE(ctx_, "player prepare");
  ffp_prepare(player_);
}

void VekPlayerInstance::ActionReset(const pp::Var&) {
  PLAYER_TRACE(ctx_, "player reset");
  Reset();
}

// Leaves player_ null until a reset or src action makes a new player.
void VekPlayerInstance::ActionRelease(const pp::Var&) {
  FFPlayer* p = player_.exchange(nullptr);
  ffp_suspend(p);
  ffp_release(p);
}

void VekPlayerInstance::ActionPause(const pp::Var&) {
  PLAYER_TRACE(ctx_, "player pause");
  ffp_pause(player_);
}

void VekPlayerInstance::ActionResume(const pp::Var&) {
  PLAYER_TRACE(ctx_, "player resume");
  ffp_resume(player_);
}

void VekPlayerInstance::ActionStop(const pp::Var&) {
  PLAYER_TRACE(ctx_, "player stop");
  ffp_stop(player_);
}

// Accepts a plain URL string or a dictionary with "url" and an optional "host".
void VekPlayerInstance::ActionSrc(const pp::Var& data) {
  pp::Var url;
  pp::Var host;
  if (data.is_string()) {
    url = data;
  } else if (data.is_dictionary()) {
    pp::VarDictionary d(data);
    url = d.Get("url");
    host = d.Get("host");
  }
  if (!url.is_string())
    return;
  const std::string text = url.AsString();
  // Checked before Reset, so an overlong URL leaves the current playback untouched.
  if (text.size() > player::kMaxUrlBytes) {
    PLAYER_TRACE(ctx_, "player set url refused, %zu bytes", text.size());
    return;
  }
  // Must precede the rest: Prepare refuses while playing_ is set, and options given to the old
  // player would be lost with it.
  Reset();
  ApplyAttribute("src", text.c_str());
  PLAYER_TRACE(ctx_, "player set url:%s, prepare", Shown(text).c_str());
  // Set between Reset and Prepare so the new player has it when preparing starts. A refused host
  // is dropped, but the URL is still prepared.
  if (host.is_string()) {
    const std::string h = host.AsString();
    if (const char* why = player::HostRefusal(h)) {
      PLAYER_TRACE(ctx_, "player host dropped: %s", why);
    } else {
      PLAYER_TRACE(ctx_, "player set host:%s", h.c_str());
      ffp_setStringOption(player_, 17, h.c_str(), h.size());
    }
  }
  Prepare();
}

void VekPlayerInstance::ActionSeek(const pp::Var& data) {
  if (!data.is_number()) {
    PLAYER_TRACE(ctx_, "seek failed, data:%s",
                 player::ShownValue(data).c_str());
    return;
  }
  std::optional<int32_t> ms = player::SeekMillis(data);
  if (!ms) {
    PLAYER_TRACE(ctx_, "seek ignored, data:%s",
                 player::ShownValue(data).c_str());
    return;
  }
  if (data.is_int())
    PLAYER_TRACE(ctx_, "seek to:%d", data.AsInt());
  else
    PLAYER_TRACE(ctx_, "seek to:%lf", data.AsDouble());
  ffp_seek(player_, *ms);
}

// A refused rate changes nothing; an accepted one is kept in rate_ so that Prepare can give it to
// later players.
void VekPlayerInstance::ActionPlaybackRate(const pp::Var& data) {
  if (!data.is_number())
    return;
  std::optional<double> rate = player::PlaybackRateOf(data);
  if (!rate) {
    PLAYER_TRACE(ctx_, "playbackRate ignored, data:%s",
                 player::ShownValue(data).c_str());
    return;
  }
  rate_ = *rate;
  ffp_setPlaybackRate(player_, rate_);
}

void VekPlayerInstance::ActionMute(const pp::Var&) {
  muted_ = !muted_;
  ffp_setMute(player_);
}

// Only integers count: 50 is stored for later players and sent, while 50.5 is just logged.
void VekPlayerInstance::ActionVolume(const pp::Var& data) {
  if (data.is_int()) {
    volume_ = data.AsInt();
    out_console("volume to:%d", data.AsInt());
    ffp_setVolume(player_, data.AsInt());
  } else if (data.is_double()) {
    out_console("volume not an integer:%lf", data.AsDouble());
  }
}

void VekPlayerInstance::ActionGpu(const pp::Var& data) {
  if (data.is_string())
    ApplyAttribute("gpu", data.AsString().c_str());
}

void VekPlayerInstance::ActionAudioDev(const pp::Var& data) {
  if (data.is_string())
    ApplyAttribute("audiodev", data.AsString().c_str());
}

void VekPlayerInstance::PostScreenshotFailure() {
  PostPageMessage(player::ScreenshotedMessage(-1));
}

// Refusals post the failure at once. An accepted request gets its answer later, when
// kNoticeScreenshoted arrives in OnNotice.
void VekPlayerInstance::ActionScreenshot(const pp::Var& data) {
  FFPlayer* p = player_;
  if (!data.is_dictionary() || !p)
    return PostScreenshotFailure();
  pp::VarDictionary d(data);
  pp::Var src = d.Get("src");
  if (!src.is_string())
    return PostScreenshotFailure();
  const std::string path = src.AsString();
  if (const char* why =
          player::ScreenshotPathRefusal(path, lorvan::HomeDir())) {
    PLAYER_TRACE(ctx_, "screenshot refused: %s", why);
    return PostScreenshotFailure();
  }
  player::ScreenshotAsk ask{
      player::IntOf(d.Get("width")), player::IntOf(d.Get("height")),
      player::IntOf(d.Get("x")), player::IntOf(d.Get("y"))};
  // Without a window both sizes are 0, and the area then has to come from the player's values or
  // be refused.
  const int32_t view_width = window_ ? window_->width : 0;
  const int32_t view_height = window_ ? window_->height : 0;
  // The player is asked only for a side the page gave: a request with just width 160 passes 0 as
  // the last argument.
  std::optional<player::ScreenshotArea> area =
      player::ScreenshotAreaFor(ask, view_width, view_height, scale_,
                                ask.width ? ffp_getIntOption(p, 4) : 0,
                                ask.height ? ffp_getIntOption(p, 5) : 0);
  if (!area) {
    PLAYER_TRACE(ctx_, "screenshot refused: %s", "no view or video size");
    return PostScreenshotFailure();
  }
  // The request points into path, which therefore has to outlive the call.
  ScreenshotRequest request{path.c_str(), area->x, area->y, area->width,
                            area->height};
  if (ffp_screenshot(p, &request) != 0)
    PostScreenshotFailure();
}

void VekPlayerInstance::ActionGpuStat(const pp::Var&) {
  if (FFPlayer* p = player_)
    PostPageMessage(player::GpuStatusMessage(ffp_getIntOption(p, 3) == 1));
}

// Replies in all cases; result stays -1 unless the name is an integer and the value a string, and
// then it is the player's own result.
void VekPlayerInstance::ActionSetOption(const pp::Var& data) {
  int32_t result = -1;
  if (data.is_dictionary()) {
    pp::VarDictionary d(data);
    pp::Var name = d.Get("optname");
    pp::Var value = d.Get("value");
    if (name.is_int() && value.is_string()) {
      const std::string v = value.AsString();
      result = ffp_setStringOption(player_, name.AsInt(), v.c_str(), v.size());
    }
  }
  PostPageMessage(player::SetOptionReply(result));
}

void VekPlayerInstance::ActionPlayerInfos(const pp::Var&) {
  PostPageMessage(player::PlayerInfosMessage(id_));
}

void VekPlayerInstance::ActionNextUrl(const pp::Var& data) {
  if (!data.is_dictionary())
    return;
  pp::VarDictionary d(data);
  pp::Var code = d.Get("code");
  if (!code.is_int())
    return;
  const std::optional<std::string> u = player::TextOf(d.Get("url"));
  const std::optional<std::string> h = player::TextOf(d.Get("host"));
  // A url or host that is missing or not text goes in as null. The pointers lead to locals, valid
  // only during this call.
  next_url_.SetAnswer(ctx_, code.AsInt(), u ? &*u : nullptr, h ? &*h : nullptr);
}

void VekPlayerInstance::DidChangeView(const pp::View& view) {
  scale_ = view.GetDeviceScale();
  const pp::Rect rect = view.GetRect();
  // The view's size is multiplied by the device scale and cut to whole pixels: 333 at scale 1.5 is
  // 499.5 and becomes 499.
  const int32_t width = static_cast<int32_t>(rect.width() * scale_);
  const int32_t height = static_cast<int32_t>(rect.height() * scale_);
  out_console("changed");
  PLAYER_TRACE(ctx_, "view change, scale:%lf, width:%d, height:%d",
               static_cast<double>(scale_), width, height);
  // A view without width keeps the window it had.
  if (width == 0)
    return;
  // View changes that keep the size, such as scrolling, must not rebuild the window.
  if (window_ && window_->width == width && window_->height == height)
    return;
  unrefWindow(&window_);
  FFWindow* window = createWindow();
  if (!window)
    return;
  window->width = width;
  window->height = height;
  window->scale = scale_;
  window->view = this;
  // The instance's own reference, given back by unrefWindow at the next size change or in the
  // destructor.
  refWindow(&window, 0);
  window_ = window;
  ffp_setWindow(player_, window_);
}

void VekPlayerInstance::DidChangeFocus(bool) {}

bool VekPlayerInstance::HandleInputEvent(const pp::InputEvent& event) {
  if (event.GetType() == PP_INPUTEVENT_TYPE_MOUSEDOWN)
    PostPageMessage(player::ClickMessage());
  return true;
}

bool VekPlayerInstance::HandleDocumentLoad(const pp::URLLoader&) {
  out_console("loaded\r\n");
  return true;
}

void VekPlayerInstance::Graphics3DContextLost() {
  // The refresh thread opens the 2D device in place of the lost one.
  PLAYER_TRACE(ctx_, "graphics 3d context lost");
  // Stored as well as sent, or the next Reset would give a new player the old device choice.
  settings_.video_device = 2;
  ffp_setIntOption(player_, 14, 2);
}

void VekPlayerInstance::PostPageMessage(const player::PageMessage& message) {
  if (message.event == "report") {
    const auto* code = std::get_if<int32_t>(&message.code);
    const auto* data = std::get_if<player::PageValue>(&message.data);
    const auto* text = data ? std::get_if<std::string>(data) : nullptr;
    PLAYER_TRACE(ctx_, "id:%d,report type:{%d,%s},data:%s", id_,
                 code ? *code : 0, message.msg.c_str(),
                 text ? text->c_str() : "");
  }
  PostMessage(player::ToVarDictionary(message));
}

// The exchange lets one of several threads win, so at most one callback is pending per instance.
bool VekPlayerInstance::ArmTimer() {
  bool expected = false;
  if (!timer_armed_.compare_exchange_strong(expected, true))
    return false;
  // Taken before scheduling, because the main thread may run the callback and drop the reference
  // before this thread goes on.
  holder_->ref.fetch_add(1);
  pp::Module::Get()->core()->CallOnMainThread(kProgressDelayMs,
                                              progress_callback_, 0);
  return true;
}

// Unless forced, nothing is posted in state 3, which OnNotice treats as paused.
void VekPlayerInstance::PostTimeUpdate(bool force) {
  FFPlayer* p = player_;
  if (!p || (!force && ffp_getState(p, 3)))
    return;
  PostPageMessage(player::TimeUpdateMessage(
      static_cast<double>(ffp_getCurrentPosition(p))));
}

// One tick on the main thread: posts the time and renews itself while playing, otherwise disarms.
void VekPlayerInstance::progressCallback(void* user_data, int32_t result) {
  auto* holder = static_cast<CallbackPtr*>(user_data);
  // Gives back the reference taken when this tick was scheduled. It reaches 0 only if the
  // destructor has already dropped the instance's own.
  const int32_t left = holder->ref.fetch_sub(1) - 1;
  if (left == 0) {
    delete holder;
    return;
  }
  VekPlayerInstance* self = holder->instance;
  if (!self) {
    out_console("plug us null cbPtr ref:%d", left);
    return;
  }
  if (result != 0)
    return;
  FFPlayer* p = self->player_;
  if (!p) {
    self->timer_armed_ = false;
    out_console("plugin %p,player:%p\r\n", static_cast<void*>(self),
                static_cast<void*>(p));
    return;
  }
  if (ffp_getState(p, 0) && self->playing_) {
    self->PostTimeUpdate(false);
    // The renewed tick needs a new reference; timer_armed_ stays true so that ArmTimer adds no
    // second one.
    holder->ref.fetch_add(1);
    pp::Module::Get()->core()->CallOnMainThread(kProgressDelayMs,
                                                self->progress_callback_, 0);
    return;
  }
  if (ffp_getState(p, 2))
    self->PostTimeUpdate(false);
  // Cleared before playing_ is read again. The other way round, a play notice between the two
  // steps would find the timer armed and leave playback without one.
  self->timer_armed_ = false;
  // A play notification may have found the timer still armed meanwhile.
  if (self->playing_ && ffp_getState(p, 0))
    self->ArmTimer();
}

// Gathers the facts a notice needs, lets NoticeRules decide, then carries out the outcome. The
// player is asked only for the types that use its values.
void VekPlayerInstance::OnNotice(int32_t type, int32_t code, void* data) {
  FFPlayer* p = player_;
  player::NoticeFacts facts;
  facts.id = id_;
  facts.canplay_count = canplay_count_;
  // Declared outside the switch because facts.picture points into it until NoticeRules returns.
  std::optional<std::vector<uint8_t>> picture;
  switch (type) {
    case player::kNoticeCanPlayStart:
      facts.has_video = ffp_hasTrack(p, AVMEDIA_TYPE_VIDEO);
      break;
    case player::kNoticeSeeked:
      facts.paused = ffp_getState(p, 3);
      // A seek that failed tells the time it left, not its target.
      facts.position_ms = static_cast<double>(
          code < 0 ? ffp_getPlayedPosition(p) : ffp_getCurrentPosition(p));
      break;
    case player::kNoticeDurationChange:
      facts.duration_ms = static_cast<double>(ffp_getDuration(p));
      break;
    case player::kNoticeScreenshoted:
      if (code == 0 && data)
        picture = player::ReadScreenshotFile(static_cast<const char*>(data));
      facts.picture = picture ? &*picture : nullptr;
      break;
    case player::kNoticeReport:
      facts.report = static_cast<const player::PageMessage*>(data);
      break;
    default:
      break;
  }
  player::NoticeOutcome out = player::NoticeRules(type, code, facts);
  canplay_count_ = out.canplay_count;
  // Set before the timer is armed, since progressCallback stops renewing when playing_ is false.
  if (out.set_playing)
    playing_ = out.playing;
  if (out.error_seen)
    error_seen_ = true;
  if (!out.console.empty())
    out_console("%s", out.console.c_str());
  if (!out.trace.empty())
    PLAYER_TRACE(ctx_, "%s", out.trace.c_str());
  if (out.arm_timer) {
    out_console("plugin %p,player:%p played\r\n", static_cast<void*>(this),
                static_cast<void*>(p));
    // Only the notice that arms the timer posts a time at once, ahead of its own messages; a
    // repeated play notice adds none.
    if (ArmTimer())
      PostTimeUpdate(false);
  }
  for (const player::PageMessage& m : out.messages)
    PostPageMessage(m);
  if (out.error_seen) {
    char text[64];
    // The text is 32 characters and the id at most 3 digits, so 36 bytes with the terminator fit
    // in 64.
    snprintf(text, sizeof(text), "error posted message, player id:%d", id_);
    player::RecvInfo(this, kReportTrace, text);
  }
}

void* VekPlayerInstance::getAppValue(void* owner, int32_t key) {
  auto* self = static_cast<VekPlayerInstance*>(owner);
  switch (key) {
    case kAppValueNextUrlFunc:
      return reinterpret_cast<void*>(&VekPlayerInstance::getNextUrlInfo);
    // Converted before it becomes void*, so a reader can cast it back to pp::Instance; the base
    // may not lie at the object's own address.
    case kAppValueInstance:
      return static_cast<pp::Instance*>(self);
    default:
      return nullptr;
  }
}

void VekPlayerInstance::recvMessage(void* owner,
                                    int32_t type,
                                    int32_t code,
                                    void* data) {
  out_console("report parame :%d\r\n", code);
  static_cast<VekPlayerInstance*>(owner)->OnNotice(type, code, data);
}

void VekPlayerInstance::recvInfo(void* owner,
                                 int32_t code,
                                 const char* text,
                                 int32_t) {
  player::RecvInfo(static_cast<VekPlayerInstance*>(owner), code, text);
}

// Lets the player poll for the page's answer, which ActionNextUrl stores in next_url_.
int32_t VekPlayerInstance::getNextUrlInfo(void* owner, NextUrlInfo* info) {
  auto* self = static_cast<VekPlayerInstance*>(owner);
  return self->next_url_.Ask(self, info);
}

// The leading :: picks the global function; without it this member would call itself without end.
void VekPlayerInstance::releaseAppCtx(APPCtx* ctx) {
  ::releaseAppCtx(ctx);
}
