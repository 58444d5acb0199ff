// Parameters of the inert commands. Each parser writes an output only when
// its key holds a usable value, so the caller's initial values are the
// defaults.
#ifndef LORVAN_PPAPI_BOARD_PARAMS_INERT_PARAMS_H_
#define LORVAN_PPAPI_BOARD_PARAMS_INERT_PARAMS_H_

#include <cstdint>
#include <string>

#include "platform/skia/sk_data.h"
#include "ppapi/cpp/var.h"

namespace ParamsParser {

bool GetIcUrlParams(const pp::Var& params,
                    std::string& url,
                    std::string& partner);
bool GetFileInfosParams(const pp::Var& params, std::string& file_path);
bool GetPPTPathParams(const pp::Var& params,
                      std::string& path,
                      unsigned int& thumbnail_width);
bool GetPPTGotoPageParams(const pp::Var& params, unsigned int& page_index);
bool GetShowPPTWindowParams(const pp::Var& params, bool& enable);
bool GetShowIcWindowParams(const pp::Var& params, bool& enable);
bool GetTargetWndParams(const pp::Var& params,
                        unsigned int& target_wnd,
                        bool& fix_black);
bool GetGoodNotesParams(const pp::Var& params,
                        bool& good_notes,
                        bool& remove_label);
bool GetSeekPosParams(const pp::Var& params, int& position);
bool GetMediaVolumeParams(const pp::Var& params, int& volume);
bool GetMediaFileParams(const pp::Var& params,
                        std::string& file_path,
                        std::string& partner,
                        sk_sp<SkData>& data,
                        bool& has_video,
                        bool& has_audio);
// What "loadScreenCapture" asks for; all off to start with.
struct ScreenShareParams {
  bool apowersoft = false;
  bool area_share = false;
  bool good_notes = false;
  bool remove_label = false;
  bool desktop_share = false;
  bool app_share = false;
  int hwnd = 0;
  int mode = 0;
  bool fix_black = false;
  std::string name;
};

// "mode" and, inside "modeParams", the keys of that mode.
bool GetScreenShareParams(const pp::Var& params, ScreenShareParams& out);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_INERT_PARAMS_H_
