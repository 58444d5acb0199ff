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
// "mode" and, inside "modeParams", the keys of that mode.
bool GetScreenShareParams(const pp::Var& params,
                          bool& apowersoft,
                          bool& area_share,
                          bool& good_notes,
                          bool& remove_label,
                          bool& desktop_share,
                          bool& app_share,
                          int& hwnd,
                          int& mode,
                          bool& fix_black,
                          std::string& name);

}  // namespace ParamsParser

#endif  // LORVAN_PPAPI_BOARD_PARAMS_INERT_PARAMS_H_
