// The IC window, PPT window, screen-share, media-file, progress and file
// commands: parsed, logged and handed to the page on show, whose operations
// do nothing on this platform. The pass-through tools that "loadIcUrl",
// "loadPPT" and "loadScreenCapture" put on the page, and the repaints of the
// media commands, are wired with the tools and the paint cycle.
#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/instance/wb_instance.h"
#include "ppapi-board/page/wb_page.h"
#include "ppapi-board/params/inert_params.h"

// The parameters are checked before the page is looked for, so a bad command is logged even on a
// board without a page.
void WBInstance::LoadIcUrl(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  std::string url, partner;
  if (!ParamsParser::GetIcUrlParams(params, url, partner)) {
    WB_LOG("%d, GetIcUrlParams failed", pp_instance());
    return;
  }
  ReLoadIcUrl(0, url, partner);
}

// Takes its strings by value and ignores a leading int, the shape of a completion callback.
// LoadIcUrl calls it directly and passes 0 for it.
void WBInstance::ReLoadIcUrl(int, std::string url, std::string partner) {
  if (!HasPage())
    return;
  _currentPage->LoadIcUrl(url, partner);
  // The IC pass-through tool comes with the tools.
}

void WBInstance::SendIcData(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  // The var itself has to be the string, not a dictionary holding one. AsString on another type
  // would give an empty string, and that would be sent on as data.
  if (!params.is_string()) {
    WB_LOG("%d, params is not string", pp_instance());
    return;
  }
  if (HasPage())
    _currentPage->SendIcData(params.AsString());
}

void WBInstance::ShowIcWindow(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  // Starts as true, whereas ShowPPTWindow and ShowApowerSoftWindow start from false.
  bool enable = true;
  if (!ParamsParser::GetShowIcWindowParams(params, enable)) {
    WB_LOG("%d, GetShowIcWindowParams failed", pp_instance());
    return;
  }
  if (HasPage())
    _currentPage->ShowIcWindow(enable);
}

void WBInstance::CloseIcWindow(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (HasPage())
    _currentPage->CloseIcWindow();
}

void WBInstance::GetFileInfos(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  std::string file_path;
  if (!ParamsParser::GetFileInfosParams(params, file_path)) {
    WB_LOG("%d, GetFileInfosParams failed", pp_instance());
    return;
  }
  GetFileInfosInternal(file_path);
}

// Empty body: the path that GetFileInfos parsed is dropped, and nothing is sent back to the page
// from here.
void WBInstance::GetFileInfosInternal(std::string) {}

void WBInstance::LoadPPT(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  std::string path;
  unsigned int width = 0;
  if (!ParamsParser::GetPPTPathParams(params, path, width)) {
    WB_LOG("%d, GetPPTPathParams failed", pp_instance());
    return;
  }
  // Without a page the parsed path and width are forgotten. They are not kept for a page that is
  // made later.
  if (!HasPage())
    return;
  _currentPage->LoadPPT(path, width);
  // The PPT pass-through tool comes with the tools.
}

void WBInstance::ClosePPTWindow(const pp::Var&) {
  WB_LOG("%s", "");
  if (HasPage())
    _currentPage->ClosePPTWindow();
}

void WBInstance::RequestThumbnails(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (HasPage())
    _currentPage->RequestThumbnails();
}

void WBInstance::GotoPPTPage(const pp::Var& params) {
  unsigned int index = 0;
  // Parsed ahead of the log line so that the line can show the index. After a failed parse it
  // shows whatever the parser left there, 0 if it wrote nothing.
  bool parsed = ParamsParser::GetPPTGotoPageParams(params, index);
  WB_LOG("%d, pageIndex:%d", pp_instance(), static_cast<int>(index));
  if (!parsed) {
    WB_LOG("%d, GetPPTGotoPageParams failed", pp_instance());
    return;
  }
  if (HasPage())
    _currentPage->GotoPPTPage(index);
}

void WBInstance::ShowPPTWindow(const pp::Var& params) {
  bool enable = false;
  bool parsed = ParamsParser::GetShowPPTWindowParams(params, enable);
  WB_LOG("%d, enable:%d", pp_instance(), enable);
  if (!parsed) {
    WB_LOG("%d, GetShowPPTWindowParams failed", pp_instance());
    return;
  }
  if (HasPage())
    _currentPage->ShowPPTWindow(enable);
}

// The step forward is sent as a mouse click, while the step back below has an operation of its
// own.
void WBInstance::PPTNextStep(const pp::Var&) {
  if (HasPage())
    _currentPage->SendPPTMouseClick();
}

void WBInstance::PPTPrevStep(const pp::Var&) {
  if (HasPage())
    _currentPage->SendPPTPrevStep();
}

// Compares the wanted mode with _screenShareMode, the mode of the last full load. Mode 1 after 0
// loads; a second mode 1 only passes on the label settings; mode 3 after that loads again.
void WBInstance::LoadScreenCapture(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  ParamsParser::ScreenShareParams in;
  if (!ParamsParser::GetScreenShareParams(params, in))
    return;
  WB_LOG(
      "mode:%d, apowersoft:%d, areaShare:%d, goodNotes:%d, removeLabel:%d, "
      "appShare:%d, desktopShare:%d, _index:%d, HWND:%d, name:%s",
      in.mode, in.apowersoft, in.area_share, in.good_notes, in.remove_label,
      in.app_share, in.desktop_share, _screenShareMode, in.hwnd,
      in.name.c_str());
  // A repeat of mode 1 or 3 only passes its new settings on.
  if (_screenShareMode == 1 && in.mode == 1) {
    if (HasPage())
      _currentPage->SetGoodNotes(in.good_notes, in.remove_label);
    return;
  }
  // In mode 3 a repeat changes just the target window and its black fix, through the same page
  // call that TargetWnd makes. The other fields of the command are ignored.
  if (_screenShareMode == 3 && in.mode == 3) {
    WB_LOG("%d, targetWnd:%d", pp_instance(), in.hwnd);
    if (HasPage())
      _currentPage->SendTargetWnd(static_cast<unsigned int>(in.hwnd),
                                  in.fix_black);
    return;
  }
  // Reached when the mode changes and also by repeats of modes other than 1 and 3: mode 2 after
  // mode 2 loads afresh.
  if (HasPage()) {
    _currentPage->LoadScreenShare(in.apowersoft, in.area_share, in.good_notes,
                                  in.remove_label, in.desktop_share,
                                  in.app_share, in.hwnd, in.mode, in.fix_black,
                                  in.name, std::string());
    // The screen-share pass-through tool comes with the tools.
  }
  // Stored last, because both tests above need the previous mode.
  _screenShareMode = in.mode;
}

void WBInstance::ShowApowerSoftWindow(const pp::Var& params) {
  bool enable = false;
  // Shares its parser with ShowPPTWindow, although the failure text names another one. A change to
  // the keys that parser accepts alters both commands.
  bool parsed = ParamsParser::GetShowPPTWindowParams(params, enable);
  WB_LOG("%d, enable:%d", pp_instance(), enable);
  if (!parsed) {
    WB_LOG("%d, GetShowApowerSoftWindowParams failed", pp_instance());
    return;
  }
  if (HasPage())
    _currentPage->ShowApowerSoftWindow(enable);
}

// Makes the same page call as a repeated mode 1 in LoadScreenCapture, but doesn't look at the
// mode. A failed parse returns before the log line.
void WBInstance::SetGoodNotes(const pp::Var& params) {
  bool good_notes = false, remove_label = false;
  if (!ParamsParser::GetGoodNotesParams(params, good_notes, remove_label))
    return;
  WB_LOG("goodNotes:%d, removeLabel:%d", good_notes, remove_label);
  if (HasPage())
    _currentPage->SetGoodNotes(good_notes, remove_label);
}

void WBInstance::OpenMediaFile(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  std::string file_path, partner;
  sk_sp<SkData> data;
  bool has_video = false, has_audio = false;
  // The parser runs first and fills the locals; with no page they are discarded. Either failure
  // ends the command without a message of its own here.
  if (!ParamsParser::GetMediaFileParams(params, file_path, partner, data,
                                        has_video, has_audio) ||
      !HasPage())
    return;
  _currentPage->OpenMediaFile(file_path, partner, data, has_video, has_audio);
  // The repaint comes with the paint cycle.
}

void WBInstance::CloseMediaFile(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (HasPage())
    _currentPage->CloseMediaFile();
}

void WBInstance::PlayMediaFile(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (HasPage())
    _currentPage->PlayMediaFile();
  // The repaint comes with the paint cycle.
}

void WBInstance::PauseMediaFile(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (HasPage())
    _currentPage->PauseMediaFile();
}

void WBInstance::SeekMediaFile(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  int position = 0;
  // The position is handed on only if it parsed, so the initial 0 can't cause a jump to the start
  // after a bad command. SetMediaFileVolume guards its volume in the same way.
  if (ParamsParser::GetSeekPosParams(params, position) && HasPage())
    _currentPage->SeekMediaFile(position);
}

void WBInstance::StopMediaFile(const pp::Var&) {
  WB_LOG("%d", pp_instance());
  if (HasPage())
    _currentPage->StopMediaFile();
}

void WBInstance::SetMediaFileVolume(const pp::Var& params) {
  WB_LOG("%d", pp_instance());
  int volume = 0;
  if (ParamsParser::GetMediaVolumeParams(params, volume) && HasPage())
    _currentPage->SetMediaFileVolume(volume);
}

void WBInstance::ShowProgress(const pp::Var& params) {
  WB_LOG("%d, showprogress", pp_instance());
  if (!params.is_dictionary()) {
    WB_LOG("params is not a dictionary");
    return;
  }
  pp::Var value = pp::VarDictionary(params).Get("needBigPic");
  bool need_big_pic = false;
  // A missing key, or one that isn't a bool, is logged but doesn't stop the command: the page is
  // still called, with false. Only a parameter that is no dictionary ends it early.
  if (value.is_bool())
    need_big_pic = value.AsBool();
  else
    WB_LOG("cannot find needBigPic key");
  if (HasPage())
    _currentPage->ShowProgress(need_big_pic);
}

void WBInstance::TargetWnd(const pp::Var& params) {
  unsigned int target_wnd = 0;
  bool fix_black = false;
  // Parsed before logging, as in GotoPPTPage, so the line appears for refused commands too. The
  // window is cast to int there to suit %d.
  bool parsed = ParamsParser::GetTargetWndParams(params, target_wnd, fix_black);
  WB_LOG("%d, targetWnd:%d, fixBlack:%d", pp_instance(),
         static_cast<int>(target_wnd), fix_black);
  if (!parsed) {
    WB_LOG("%d, GetTargetWndParams failed", pp_instance());
    return;
  }
  if (HasPage())
    _currentPage->SendTargetWnd(target_wnd, fix_black);
}

void WBInstance::CloseScreenCapture(const pp::Var&) {
  WB_LOG("Recieved close msg");
  if (!HasPage())
    return;
  // Back to 0, so the next command of mode 1 or 3 takes the full load instead of being treated as
  // a repeat.
  _screenShareMode = 0;
  _currentPage->CloseScreenShare();
}

// Logs and does nothing with its parameter; UploadFileCompletionCallback likewise only logs its
// result.
void WBInstance::UploadFile(const pp::Var&) {
  WB_LOG("%d", pp_instance());
}

void WBInstance::UploadFileCompletionCallback(int32_t result) {
  WB_LOG("%d", result);
}
