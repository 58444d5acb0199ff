// An engine behind the bridge for the host's tests: it records what the
// bridge asks of it and answers every page request. Installed with
// ScopedFakeEngine in place of CreateVQE/DestroyVQE.
#ifndef LORVAN_HOST_BROWSER_TESTING_FAKE_ENGINE_H_
#define LORVAN_HOST_BROWSER_TESTING_FAKE_ENGINE_H_

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/browser/bridge/my_runner.h"
#include "libvqe/vqe_interface.h"
#include "platform/cef/browser/cef_message_router.h"

namespace client::testing {

// Any thread may call it.
class FakeEngine : public VQEInterface {
 public:
  // What the answer of a request is; null declines it.
  using Answer = std::function<const char*(const std::string& request)>;

  // The host callback the bridge made the engine with.
  CEFAsyncCallback* callback();
  // Start-up and window calls in order ("SetLogPrefix:Lorvan", "InitPipe",
  // ...; "!" for a call the bridge never makes).
  std::vector<std::string> calls();
  void ClearCalls();
  // CallFunc texts in order.
  std::vector<std::string> requests();
  // How many requests hold `text`.
  int Count(const std::string& text);
  bool Saw(const std::string& text) { return Count(text) > 0; }
  // Every request, one a line.
  std::string All();
  // SetParentWindow arguments in order.
  std::vector<void*> windows();

  // Null: "{"code":0,"data":"<request>"}\n".
  void SetAnswer(Answer answer);
  // SetParentWindow answers these in turn, then `then`.
  void SetWindowAnswers(std::deque<bool> answers, bool then = false);

  // VQEInterface.
  void SetLogPrefix(const char* prefix) override;
  const char* CallFunc(const char* request) override;
  bool SetCefRunSucceed() override;
  bool InitPipe() override;
  void SetLoginURL(const char* url) override;
  bool SetParentWindow(void* window) override;
  void SetFullscreenState(const char*) override;
  void OperationNotAllowed() override;
  bool StartHttpServer() override;
  void RunVQE2() override;

 private:
  friend class ScopedFakeEngine;
  void Record(std::string call);

  std::mutex mutex_;
  CEFAsyncCallback* callback_ = nullptr;
  std::vector<std::string> calls_;
  std::vector<std::string> requests_;
  std::vector<void*> windows_;
  std::deque<bool> window_answers_;
  bool window_answer_then_ = false;
  Answer answer_;
  std::string result_;
};

// Puts `engine` behind the bridge while the object lives and counts the
// bridge's creations and destructions of it.
class ScopedFakeEngine {
 public:
  explicit ScopedFakeEngine(FakeEngine* engine);
  ~ScopedFakeEngine();

  int created() const { return created_; }
  int destroyed() const { return destroyed_; }
  // While set, creation gives the bridge no engine.
  void set_no_engine(bool no_engine) { no_engine_ = no_engine; }
  // Runs when the bridge destroys the engine, before it is gone.
  void set_on_destroy(std::function<void()> hook) {
    on_destroy_ = std::move(hook);
  }

 private:
  FakeEngine* engine_;
  int created_ = 0;
  int destroyed_ = 0;
  bool no_engine_ = false;
  std::function<void()> on_destroy_;
};

// Records the answers of one page query.
class QueryCallback : public CefMessageRouterBrowserSide::Callback {
 public:
  std::vector<std::string> successes;
  std::vector<std::pair<int, std::string>> failures;
  void Success(const CefString& response) override;
  void Failure(int code, const CefString& message) override;

 private:
  IMPLEMENT_REFCOUNTING(QueryCallback);
};

// A page query from `frame` of `browser`, as the message router hands it
// to the bridge (the query's number 7, not persistent); answers what the
// bridge's handler returned.
bool SendQuery(CefRefPtr<CefBrowser> browser,
               CefRefPtr<CefFrame> frame,
               const std::string& request,
               CefRefPtr<QueryCallback> callback = nullptr);

// Binds `browser` as the page browser of the bridge (made when missing) and
// `frame` as its page frame, the way the page does it: by a query the
// engine answers. `frame` must show an allowed origin; true when the query
// was answered.
bool BindPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame);

// Ends the bridge, if any.
void DestroyBridge();

}  // namespace client::testing

#endif  // LORVAN_HOST_BROWSER_TESTING_FAKE_ENGINE_H_
