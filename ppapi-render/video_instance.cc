/*
 * Turns the page's dictionary messages into calls on one tile and keeps its video drawn. A play
 * opens the user's shared frame memory and starts a pump thread, which waits for a frame to be
 * copied and then posts a render task to the main thread. The main thread hands the reader to the
 * renderer; frames that arrive during a draw collapse into one pending mark, and the finished draw
 * starts the next. Both threads use the reader and a few atomic flags, so the pump has to be
 * joined before the reader is closed or replaced.
 */
#include "ppapi-render/video_instance.h"

#include <chrono>

#include "ppapi-render/render_log.h"
#include "ppapi/cpp/module.h"
#include "ppapi/cpp/var_dictionary.h"

namespace {

constexpr int kNotReadyBackOffMs = 33;

// A phone number in a log line: only its last four characters.
std::string MaskPhone(const std::string& phone) {
  if (phone.size() <= 4)
    return phone;
  // "13800001234" has 11 characters, so it becomes seven stars and "1234". The test above also
  // keeps the unsigned size() - 4 from wrapping for shorter numbers.
  return std::string(phone.size() - 4, '*') + phone.substr(phone.size() - 4);
}

}  // namespace

VideoInstance::VideoInstance(PP_Instance instance)
    : pp::Instance(instance),
      pp::Graphics3DClient(this),
      callback_factory_(this),
      instance_id_(static_cast<int32_t>(instance)) {
  RENDER_LOG("instance:%d", instance_id_);
}

// Closing joins the pump, so it no longer uses the reader when the members go. The renderer goes
// before the reader because Render() gave it a plain pointer to it.
VideoInstance::~VideoInstance() {
  PlayAVClose();
  render_.reset();
  reader_.reset();
}

// Returns true even without a renderer: the tile stays up and still answers messages, and the uses
// of render_ test it for null first.
bool VideoInstance::Init(uint32_t, const char*[], const char*[]) {
  render_ = CreateGraphicRender(this);
  if (!render_) {
    RENDER_LOG("instance:%d, userid:%s _render is null", instance_id_,
               user_id_.c_str());
  }
  return true;
}

void VideoInstance::DidChangeView(const pp::View& view) {
  if (render_)
    render_->DidChangeView(view);
}

void VideoInstance::Graphics3DContextLost() {
  RENDER_LOG("instance:%d, userid:%s, graphics 3d context lost", instance_id_,
             user_id_.c_str());
  if (render_)
    render_->Graphics3DContextLost();
}

void VideoInstance::HandleMessage(const pp::Var& message) {
  if (!message.is_dictionary()) {
    RENDER_LOG_AT(2, "HandleMessage, invalid message, message=%s",
                  message.DebugString().c_str());
    return;
  }
  pp::VarDictionary params(message);
  pp::Var command_var = params.Get("command");
  if (!command_var.is_string())
    return;
  const std::string command = command_var.AsString();
  if (command == "playAV") {
    OnPlayAV(params);
  } else if (command == "updateUserInfo") {
    OnUpdateUserInfo(params);
  } else if (command == "playAVClose") {
    PlayAVClose();
  } else if (command == "screenshootSaveFile") {
    OnScreenShot(params);
  } else if (command == "openImageFile") {
    if (render_)
      render_->OpenFile();
  } else if (command == "wbFullScreen") {
    pp::Var enable = params.Get("enable");
    if (!enable.is_bool()) {
      RENDER_LOG("enable is not bool type");
    } else if (render_) {
      render_->SetWbFullScreen(enable.AsBool());
    }
  } else {
    RENDER_LOG("HandleMessage, Ignore message, message=%s", command.c_str());
  }
}

// A null `error` leaves "errmsg" out, which tells a failed open from a bad parameter. The spelling
// "isSucessed" is part of the page protocol and must stay as it is.
void VideoInstance::PostCompletion(const char* command,
                                   bool ok,
                                   const char* error) {
  pp::VarDictionary reply;
  reply.Set("command", command);
  reply.Set("isSucessed", ok);
  if (error)
    reply.Set("errmsg", error);
  PostMessage(reply);
}

// The user is stored before the other parameters are looked at, so a call with "audioOnly" 1
// records the user, opens nothing and gets no reply, while a running play goes on with its old
// reader.
void VideoInstance::OnPlayAV(const pp::VarDictionary& params) {
  static constexpr char kReply[] = "playAVCompleteNotify";
  pp::Var user = params.Get("userNumber");
  if (!user.is_string()) {
    RENDER_LOG("Receive PlayAV command, instance:%d, userNumber Failed",
               instance_id_);
    PostCompletion(kReply, false, "userNumber error");
    return;
  }
  user_id_ = user.AsString();
  pp::Var is_self = params.Get("isSelf");
  // A bad "isSelf" is reported but does not stop the call. With "isSelf" 1 and "audioOnly" 0 the
  // page gets two replies: this error, then the result of the open.
  if (is_self.is_bool())
    is_self_ = is_self.AsBool();
  else
    PostCompletion(kReply, false, "isSelf error");
  pp::Var audio_only = params.Get("audioOnly");
  int32_t audio_only_value = -1;
  if (audio_only.is_number()) {
    audio_only_value = audio_only.AsInt();
    if (audio_only_value == 0) {
      if (playing_)
        PlayAVClose();
      PlayAV();
    }
  } else {
    PostCompletion(kReply, false, "audioOnly error");
  }
  pp::Var slot = params.Get("scratchScaleSlot");
  if (slot.is_double() && render_) {
    render_->SetScratchScaleSlot(slot.AsDouble());
  } else {
    RENDER_LOG("Receive PlayAV command, instance:%d, scratchScaleSlot Failed",
               instance_id_);
  }
  RENDER_LOG(
      "Receive PlayAV command, instance:%d, userID:%s, is_self:%d, "
      "is_audioOnly:%d",
      instance_id_, user_id_.c_str(), is_self_ ? 1 : 0, audio_only_value);
}

void VideoInstance::OnUpdateUserInfo(const pp::VarDictionary& params) {
  static constexpr char kReply[] = "updateUserInfoCompleteNotify";
  struct Field {
    const char* name;
    std::string* into;
    const char* error;
    const char* log;
  } fields[] = {
      {"userPhone", &user_phone_, "userPhone error", "userPhone Failed"},
      {"userNumber", &user_number_, "userID error", "userID Failed"},
      {"streamName", &stream_name_, "streamName error", "streamName Failed"},
  };
  // Fields are stored one by one and the first bad one ends the call with a single reply. With a
  // bad "streamName" the phone and number have already been replaced.
  for (const Field& f : fields) {
    pp::Var value = params.Get(f.name);
    if (!value.is_string()) {
      RENDER_LOG("Receive updateUserInfo command, instance:%d, %s",
                 instance_id_, f.log);
      PostCompletion(kReply, false, f.error);
      return;
    }
    *f.into = value.AsString();
  }
  if (stream_name_.empty() || stream_name_ == "LocalCameraVideoStream") {
    RENDER_LOG(
        "Receive updateUserInfo command, instance:%d, streamName :%s ,don't "
        "Update Graph UserInfo",
        instance_id_, stream_name_.c_str());
  } else {
    RENDER_LOG(
        "Receive updateUserInfo command, instance:%d, streamName :%s ,Update "
        "Graph UserInfo:userID: %s ,userPhone :%s",
        instance_id_, stream_name_.c_str(), user_number_.c_str(),
        MaskPhone(user_phone_).c_str());
  }
  PostCompletion(kReply, true, nullptr);
}

void VideoInstance::OnScreenShot(const pp::VarDictionary& params) {
  ShotItem item;
  pp::Var type = params.Get("shotType");
  if (type.is_int())
    item.shot_type = type.AsInt();
  pp::Var key = params.Get("key");
  if (key.is_string())
    item.key = key.AsString();
  pp::Var path = params.Get("filePath");
  if (path.is_string())
    item.file_path = path.AsString();
  pp::Var clipboard = params.Get("copyClipboard");
  if (clipboard.is_bool())
    item.copy_clipboard = clipboard.AsBool();
  if (render_)
    render_->ScreenShot(item);
}

void VideoInstance::PlayAV() {
  RENDER_LOG("instance:%d, userid:%s", instance_id_, user_id_.c_str());
  // The old reader's pump must be gone before the reader is.
  StopThread();
  reader_ = CreateShareMemory(user_id_);
  if (reader_->InitSHM()) {
    PostCompletion("playAVCompleteNotify", true, nullptr);
    playing_ = true;
    first_frame_announced_ = false;
    StartThread();
  } else {
    PostCompletion("playAVCompleteNotify", false, nullptr);
    RENDER_LOG("InitSHM failed!, instance:%d, userid:%s", instance_id_,
               user_id_.c_str());
  }
}

// May be called with nothing open: StopThread() returns at once and a null reader is skipped. The
// pump is joined before UnInitSHM() because it may still be inside GetFrame().
void VideoInstance::PlayAVClose() {
  RENDER_LOG("instance:%d,PlayAVClose userid:%s ", instance_id_,
             user_id_.c_str());
  playing_ = false;
  StopThread();
  if (reader_)
    reader_->UnInitSHM();
}

void VideoInstance::StartThread() {
  if (pump_running_)
    StopThread();
  pump_running_ = true;
  pump_ = std::thread(&VideoInstance::DataThread, this);
}

void VideoInstance::StopThread() {
  // The flag is set to true only by StartThread(), after PlayAV() has created the reader, so past
  // this test reader_ is not null.
  if (!pump_running_)
    return;
  {
    // The flag changes under the lock so that BackOff() cannot test it, miss the notify and then
    // sleep its full time.
    std::lock_guard<std::mutex> lock(stop_lock_);
    pump_running_ = false;
  }
  stop_signal_.notify_all();
  // Wakes our pump at once when it is waiting; should another reader of
  // the user take the post, the pump's timed wait ends it all the same.
  reader_->SignalThread();
  if (pump_.joinable())
    pump_.join();
}

void VideoInstance::BackOff(int ms) {
  std::unique_lock<std::mutex> lock(stop_lock_);
  stop_signal_.wait_for(lock, std::chrono::milliseconds(ms),
                        [this] { return !pump_running_; });
}

void VideoInstance::DataThread() {
  // The page may name another user while this one plays ("audioOnly" 1):
  // the pump logs its reader's id, which does not change.
  const char* user = reader_->user_id().c_str();
  while (pump_running_) {
    ShareMemory::Wait wait = ShareMemory::Wait::kFailed;
    const bool copied = reader_->GetFrame(&wait);
    if (!pump_running_)
      break;
    if (!copied) {
      if (wait == ShareMemory::Wait::kTimedOut)
        continue;
      RENDER_LOG(
          "instance:%d, userid:%s, Share memory is not ready, sleep for a "
          "while",
          instance_id_, user);
      BackOff(kNotReadyBackOffMs);
      continue;
    }
    // Pending first, then the look at what is in flight: a render that is
    // just finishing either sees pending or leaves nothing in flight here.
    render_pending_ = true;
    // render_posted_ admits one task at a time to the main thread's queue. If three frames come
    // before it runs, the first posts it and the other two find the flag set and go on.
    if (render_in_flight_ || render_posted_.exchange(true)) {
      RENDER_LOG("instance:%d, userid:%s, render in fly", instance_id_, user);
      continue;
    }
    pp::Module::Get()->core()->CallOnMainThread(
        0, callback_factory_.NewCallback(&VideoInstance::RenderPosted));
  }
}

void VideoInstance::RenderPosted(int32_t result) {
  // Cleared before drawing, and also when the pump has stopped: left set, it would keep later
  // frames from posting a task.
  render_posted_ = false;
  Render(result);
}

void VideoInstance::Render(int32_t) {
  if (!pump_running_) {
    RENDER_LOG("instance:%d, userid:%s, thread is not running", instance_id_,
               user_id_.c_str());
    return;
  }
  if (render_in_flight_) {
    render_pending_ = true;
    return;
  }
  if (!render_ || !reader_)
    return;
  // In flight is set first, pending is cleared next, and then the renderer gets the reader. A
  // frame copied during the draw sets pending again, and RenderFinished() picks that up.
  render_in_flight_ = true;
  render_pending_ = false;
  render_->Render(callback_factory_.NewCallback(&VideoInstance::RenderFinished),
                  reader_.get(), render_in_flight_);
  // PlayAV() resets the flag, so each successful open can announce once. The notice goes out when
  // the draw is handed over, which may be before it is finished.
  if (!first_frame_announced_) {
    static constexpr char kFirstFrame[] = "playFirstFrameNotify";
    pp::VarDictionary notice;
    notice.Set("command", kFirstFrame);
    PostMessage(notice);
    RENDER_LOG("instance:%d, userid:%s, Post %s message.", instance_id_,
               user_id_.c_str(), kFirstFrame);
    first_frame_announced_ = true;
  }
}

void VideoInstance::RenderFinished(int32_t result) {
  render_in_flight_ = false;
  if (!first_completion_logged_) {
    RENDER_LOG("instance:%d, userid:%s, status:%d", instance_id_,
               user_id_.c_str(), result);
    first_completion_logged_ = true;
  }
  // exchange() takes the mark and clears it in one step, so several frames during one draw lead to
  // one more draw. Render() still refuses when the pump has stopped.
  if (render_pending_.exchange(false))
    Render(0);
}
