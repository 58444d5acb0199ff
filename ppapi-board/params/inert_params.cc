/*
 * Turns each command's dictionary into plain outputs, one independent parser per command. They
 * differ in what counts as failure: some require their keys, others return true and leave the
 * output alone when a key is absent. True therefore does not prove that every output was written.
 * Outputs are stored along the way, so false can follow a partial write.
 */
#include "ppapi-board/params/inert_params.h"

#include "platform/ppapi/plugin_log/file_logger.h"
#include "ppapi-board/params/params_util.h"

namespace ParamsParser {

// `url` is required and must not be empty. `partner` may be absent, but an empty one returns
// false, by which time `url` has already been stored.
bool GetIcUrlParams(const pp::Var& params,
                    std::string& url,
                    std::string& partner) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<std::string> text = ReadText(d, "url");
  if (!text) {
    WB_LOG("cannot find url key");
    return false;
  }
  if (text->empty()) {
    WB_LOG("url is a empty string");
    return false;
  }
  url = *text;
  text = ReadText(d, "partner");
  if (!text) {
    WB_LOG("cannot find partner key");
    return true;
  }
  if (text->empty()) {
    WB_LOG("partner is a empty string");
    return false;
  }
  partner = *text;
  return true;
}

// An absent path returns true with `file_path` unchanged, while an empty one returns false. The
// caller can notice the absent case only by the initial value it put in `file_path`.
bool GetFileInfosParams(const pp::Var& params, std::string& file_path) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  std::optional<std::string> text =
      ReadText(pp::VarDictionary(params), "filePath");
  if (!text)
    return true;
  if (text->empty()) {
    WB_LOG("filePath is empty string");
    return false;
  }
  file_path = *text;
  return true;
}

// Both keys are required; when just the width is missing, `path` has already been replaced.
bool GetPPTPathParams(const pp::Var& params,
                      std::string& path,
                      unsigned int& thumbnail_width) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<std::string> text = ReadText(d, "absolutePath");
  if (!text) {
    WB_LOG("cannot find absolutePath key");
    return false;
  }
  if (text->empty()) {
    WB_LOG("path is a empty string");
    return false;
  }
  path = *text;
  std::optional<int32_t> width = ReadNumber(d, "thumbnailWidth");
  if (!width) {
    WB_LOG("cannot find thumbnailWidth key");
    return false;
  }
  thumbnail_width = static_cast<unsigned int>(*width);
  return true;
}

bool GetPPTGotoPageParams(const pp::Var& params, unsigned int& page_index) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  std::optional<int32_t> index =
      ReadNumber(pp::VarDictionary(params), "pageIndex");
  if (!index) {
    WB_LOG("cannot find pageIndex key");
    return false;
  }
  page_index = static_cast<unsigned int>(*index);
  return true;
}

// The flag is required here, whereas GetShowIcWindowParams accepts its absence.
bool GetShowPPTWindowParams(const pp::Var& params, bool& enable) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  std::optional<bool> flag = ReadBool(pp::VarDictionary(params), "enable");
  if (!flag) {
    WB_LOG("cannot find enable key");
    return false;
  }
  enable = *flag;
  return true;
}

// An absent flag is no failure and is not logged: `enable` keeps the caller's value and the call
// returns true.
bool GetShowIcWindowParams(const pp::Var& params, bool& enable) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  if (std::optional<bool> flag = ReadBool(pp::VarDictionary(params), "enable"))
    enable = *flag;
  return true;
}

// Neither key is required, so the one failure is a value that is no dictionary. A missing window
// number passes silently, a missing flag is logged.
bool GetTargetWndParams(const pp::Var& params,
                        unsigned int& target_wnd,
                        bool& fix_black) {
  if (!params.is_dictionary()) {
    WB_LOG("targetWndparamsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  if (std::optional<int32_t> wnd = ReadNumber(d, "targetWnd"))
    target_wnd = static_cast<unsigned int>(*wnd);
  std::optional<bool> flag = ReadBool(d, "fixBlack");
  if (!flag)
    WB_LOG("no fixBlack key or it's not bool type");
  else
    fix_black = *flag;
  return true;
}

// The two flags are independent and optional: with just "removeLabel" present, `good_notes` keeps
// the caller's value and the call still succeeds.
bool GetGoodNotesParams(const pp::Var& params,
                        bool& good_notes,
                        bool& remove_label) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<bool> flag = ReadBool(d, "goodNotes");
  if (!flag)
    WB_LOG("cannot find goodNotes key");
  else
    good_notes = *flag;
  flag = ReadBool(d, "removeLabel");
  if (!flag)
    WB_LOG("cannot find removeLabel key");
  else
    remove_label = *flag;
  return true;
}

bool GetSeekPosParams(const pp::Var& params, int& position) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  std::optional<int32_t> value =
      ReadNumber(pp::VarDictionary(params), "position");
  if (!value) {
    WB_LOG("cannot find position key");
    return false;
  }
  position = *value;
  return true;
}

bool GetMediaVolumeParams(const pp::Var& params, int& volume) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  std::optional<int32_t> value =
      ReadNumber(pp::VarDictionary(params), "volume");
  // The test is on the optional, not on the number, so a volume of 0 counts as found.
  if (!value) {
    WB_LOG("cannot find volume key");
    return false;
  }
  volume = *value;
  return true;
}

// Only "filePath" is required, and it may be empty. The remaining outputs should be initialised by
// the caller, since any of them can be left unwritten on success.
bool GetMediaFileParams(const pp::Var& params,
                        std::string& file_path,
                        std::string& partner,
                        sk_sp<SkData>& data,
                        bool& has_video,
                        bool& has_audio) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<std::string> text = ReadText(d, "filePath");
  if (!text) {
    WB_LOG("cannot find filePath key");
    return false;
  }
  file_path = *text;
  text = ReadText(d, "partner");
  if (!text) {
    WB_LOG("cannot find partner key");
    // Success, but an early end: the background and both media flags are not read, even when the
    // dictionary holds them.
    return true;
  }
  // An empty partner is only logged here and the parse goes on, unlike in GetIcUrlParams.
  if (text->empty())
    WB_LOG("partner is a empty string");
  partner = *text;
  pp::Var background = d.Get("backGround");
  if (background.is_array_buffer()) {
    pp::VarArrayBuffer buffer(background);
    uint32_t size = buffer.ByteLength();
    if (size == 0) {
      WB_LOG("buffer_size is 0");
    } else {
      // The bytes are copied because the mapping ends at Unmap, while `data` lives on with the
      // caller.
      data = SkData::MakeWithCopy(buffer.Map(), size);
      buffer.Unmap();
    }
  } else {
    WB_LOG("cannot find backGround key");
  }
  std::optional<bool> flag = ReadBool(d, "hasVideo");
  if (!flag)
    WB_LOG("cannot find hasVideo key");
  else
    has_video = *flag;
  flag = ReadBool(d, "hasAudio");
  if (!flag)
    WB_LOG("cannot find hasAudio key");
  else
    has_audio = *flag;
  return true;
}

// "mode" is required and picks which flags are set; everything else falls back to a default or to
// what `out` already holds.
bool GetScreenShareParams(const pp::Var& params, ScreenShareParams& out) {
  if (!params.is_dictionary()) {
    WB_LOG("paramsVar is not a dictionary");
    return false;
  }
  pp::VarDictionary d(params);
  std::optional<int32_t> value = ReadNumber(d, "mode");
  if (!value) {
    WB_LOG("modeVar is not number");
    return false;
  }
  out.mode = *value;
  WB_LOG("mode:%d", out.mode);
  pp::Var mode_params_var = d.Get("modeParams");
  // Stays an empty dictionary when "modeParams" is absent, so the reads below need no separate
  // check and simply find nothing.
  pp::VarDictionary mode_params;
  if (mode_params_var.is_dictionary()) {
    WB_LOG("modeparamsVar is really a dictionary");
    mode_params = pp::VarDictionary(mode_params_var);
  }
  // The cases set flags but do not clear those of other modes, so `out` should arrive fresh:
  // parsing mode 1 and then mode 2 into the same struct leaves both `apowersoft` and `area_share`
  // on. An unlisted mode sets none and still succeeds.
  switch (out.mode) {
    case 1:
      out.apowersoft = true;
      // The key is all lower case here, while GetGoodNotesParams reads "goodNotes". Absence stores
      // false instead of keeping the old value.
      out.good_notes = ReadBool(mode_params, "goodnotes").value_or(false);
      out.remove_label = ReadBool(mode_params, "removeLabel").value_or(false);
      WB_LOG("goodnotes:%d removeLabel:%d", out.good_notes, out.remove_label);
      break;
    case 2:
      out.area_share = true;
      break;
    case 3:
      out.app_share = true;
      out.hwnd = ReadNumber(mode_params, "HWND").value_or(0);
      break;
    // Both modes raise the same flag; `out.mode` is what tells them apart.
    case 4:
    case 5:
      out.desktop_share = true;
      break;
    default:
      break;
  }
  // "fixBlack" and "name" are read for every mode, unlisted ones included, and keep the values in
  // `out` when absent.
  std::optional<bool> flag = ReadBool(mode_params, "fixBlack");
  if (!flag)
    WB_LOG("no fixBlack key or it's not bool type");
  else
    out.fix_black = *flag;
  std::optional<std::string> text = ReadText(mode_params, "name");
  if (!text)
    WB_LOG("no name key or it's not string type");
  else
    out.name = *text;
  return true;
}

}  // namespace ParamsParser
