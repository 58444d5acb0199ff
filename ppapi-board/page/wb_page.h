// One document page of a board. The page families add their members and
// operations here (construction and backgrounds, drawing and tool slots,
// records, erasing, snapshots, camera, objects); this file starts with the
// page's link to its board and the operations of the inert commands.
#ifndef LORVAN_PPAPI_BOARD_PAGE_WB_PAGE_H_
#define LORVAN_PPAPI_BOARD_PAGE_WB_PAGE_H_

#include <string>

#include "platform/skia/sk_data.h"

class WBInstance;
struct IcMsgFeInfo;
struct PPTMsgThumbnail;

class WBPage {
 public:
  explicit WBPage(WBInstance* instance);
  ~WBPage();
  WBPage(const WBPage&) = delete;
  WBPage& operator=(const WBPage&) = delete;

  // The IC window, the PPT window, screen sharing and media files have no
  // back end on this platform: these do nothing or write a line
  // (wb_page_inert.cc).
  void LoadIcUrl(std::string url, std::string partner);
  void ShowIcWindow(bool enable);
  void CloseIcWindow();
  bool SendIcData(std::string data);
  void SendIcMouseEvent(int x, int y, int type);
  void SendIcWheelEvent(int dx, int dy);
  void LoadPPT(std::string path, unsigned int thumbnail_width);
  void ClosePPTWindow();
  void RequestThumbnails();
  void GotoPPTPage(unsigned int page_index);
  void ShowPPTWindow(bool enable);
  void SendPPTMouseClick();
  void SendPPTPrevStep();
  void LoadScreenShare(bool apowersoft,
                       bool area_share,
                       bool good_notes,
                       bool remove_label,
                       bool desktop_share,
                       bool app_share,
                       int hwnd,
                       int mode,
                       bool fix_black,
                       const std::string& name,
                       const std::string& partner);
  void CloseScreenShare();
  void SendTargetWnd(unsigned int target_wnd, bool fix_black);
  void ShowApowerSoftWindow(bool enable);
  void SetGoodNotes(bool good_notes, bool remove_label);
  void ShowProgress(bool need_big_pic);
  void OpenMediaFile(std::string file_path,
                     std::string partner,
                     sk_sp<SkData> data,
                     bool has_video,
                     bool has_audio);
  void CloseMediaFile();
  void PlayMediaFile();
  void PauseMediaFile();
  void SeekMediaFile(int position);
  void StopMediaFile();
  void SetMediaFileVolume(int volume);
  void OnHandleFeMsg(IcMsgFeInfo* info, void* user);
  void OnIcSrvError(void* user);
  void OnPPTSrvReady(void* user);
  void OnPPTSrvError(void* user);
  void OnPPTThumbnailData(PPTMsgThumbnail* thumbnail, void* user);
  void OnPPTProgress(unsigned int progress, void* user);
  void OnSCSClose(void* user);
  void OnSCSSrvError(void* user);

  // Opens the bundle's snipping program; `minimize` is not used
  // (wb_page_snip.cc).
  void ScreenSnapshot(bool minimize);

 private:
  // The board's Pepper instance number, which the page's lines start with.
  int InstanceNumber() const;

  WBInstance* _instance;
};

#endif  // LORVAN_PPAPI_BOARD_PAGE_WB_PAGE_H_
