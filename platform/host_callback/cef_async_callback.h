// The host's callback object, as the engine and the audio/video library see
// it. Both call it by slot position, so the order of the operations is part of
// the binary interface: never reorder, insert or remove one.
//
// Texts are zero-terminated UTF-8, borrowed for the duration of the call.
// Every operation may be called on any thread.
#ifndef LORVAN_PLATFORM_HOST_CALLBACK_CEF_ASYNC_CALLBACK_H_
#define LORVAN_PLATFORM_HOST_CALLBACK_CEF_ASYNC_CALLBACK_H_

class CEFAsyncCallback {
 public:
  virtual void RunCefSucceed() = 0;
  // `unused` is null from the engine; `event` is {"funcName":..,"params":..}.
  virtual void DispatchStatusEventAsync(const char* unused,
                                        const char* event) = 0;
  virtual void DispatchMessageSync(const char* name, const char* data) = 0;
  virtual void QuitApp() = 0;
  virtual void ToggleFullscreen(bool fullscreen, bool occupied) = 0;
  virtual void SetEnterClass(bool in_class) = 0;
  virtual void SetSmallClass(bool small_class) = 0;
  virtual void SetMinimize() = 0;
  virtual void PowerOff() = 0;
  virtual void ModifyZoom(float delta) = 0;
  virtual void Show(int mode) = 0;
  virtual void SetWindowStyle(bool has_title) = 0;
  virtual void OpenFileDialog(const char* filters, bool multiple) = 0;
  virtual void ChangeSkin(const char* skin) = 0;
  // `buffer` holds 64 zero-filled chars; the host writes at most 63 and a
  // terminating zero.
  virtual void GetNewCefVersion(char* buffer) = 0;
  virtual void GetNewCefVersionTea(char* buffer) = 0;
  virtual void StartUpdateCef() = 0;
  virtual bool SetSecurityLock(bool lock, const char* password) = 0;
  virtual bool IsLocked() = 0;
  virtual void ChangeWindowSize(int width, int height) = 0;
  virtual void ShowDevTools() = 0;
  virtual void NotifyWindowClose() = 0;
  virtual void SetCrashUserId(const char* user_id) = 0;
  virtual void NotifyChangeSpecialWindow(bool status) = 0;
  virtual void NotifyEnterClass(bool entered, const char* class_name) = 0;
  virtual void ChangeTitleColor(const char* color) = 0;
  virtual void GoBack() = 0;
  // The caller sets *website to null; the host may point it at the checked
  // site's name (a text that stays valid after the call).
  virtual bool CheckWebsiteDNS(const char** website) = 0;
  virtual bool CheckDNS(const char* host) = 0;

  virtual ~CEFAsyncCallback() {}
};

#endif  // LORVAN_PLATFORM_HOST_CALLBACK_CEF_ASYNC_CALLBACK_H_
