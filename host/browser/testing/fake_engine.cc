/*
 * Plays the engine the bridge talks to and drives page queries against it. FakeEngine keeps its
 * logs, scripted answers and host callback under one mutex and hands out copies, so a test can
 * read them while the bridge calls from another thread. ScopedFakeEngine installs the hooks
 * through which the bridge gets and gives up that engine, so it has to be in place before the
 * bridge makes one. BindPage and SendQuery then pass a query through the handler, and the replies
 * land in a QueryCallback.
 */
#include "host/browser/testing/fake_engine.h"

namespace client::testing {

CEFAsyncCallback* FakeEngine::callback() {
  std::lock_guard<std::mutex> hold(mutex_);
  return callback_;
}

std::vector<std::string> FakeEngine::calls() {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

void FakeEngine::ClearCalls() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.clear();
}

std::vector<std::string> FakeEngine::requests() {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

// Counts requests, not occurrences: "a" in the one request "aaa" counts once, and an empty text
// matches every request. requests() takes the lock itself, so it must not be held here.
int FakeEngine::Count(const std::string& text) {
  int n = 0;
  for (const std::string& r : requests()) {
    if (r.find(text) != std::string::npos)
      ++n;
  }
  return n;
}

std::string FakeEngine::All() {
  std::string all;
  for (const std::string& r : requests())
    all += r + "\n";
  return all;
}

std::vector<void*> FakeEngine::windows() {
  std::lock_guard<std::mutex> hold(mutex_);
  return windows_;
}

void FakeEngine::SetAnswer(Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answer_ = std::move(answer);
}

// With {true, false} and then set to true, the calls get true, false, true, true and so on. A new
// list replaces what was left of the old one.
void FakeEngine::SetWindowAnswers(std::deque<bool> answers, bool then) {
  std::lock_guard<std::mutex> hold(mutex_);
  window_answers_ = std::move(answers);
  window_answer_then_ = then;
}

void FakeEngine::Record(std::string call) {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.push_back(std::move(call));
}

void FakeEngine::SetLogPrefix(const char* prefix) {
  Record(std::string("SetLogPrefix:") + prefix);
}

const char* FakeEngine::CallFunc(const char* request) {
  Answer answer;
  {
    // The answer is copied under the lock but run after it is released, so it may call back into
    // this engine, say Count or SetAnswer, without deadlock.
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back(request ? request : "");
    answer = answer_;
  }
  if (answer)
    return answer(request ? request : "");
  // Valid until the next request, as the engine's own answers.
  std::lock_guard<std::mutex> hold(mutex_);
  result_ = "{\"code\":0,\"data\":\"" + requests_.back() + "\"}\n";
  return result_.c_str();
}

bool FakeEngine::SetCefRunSucceed() {
  Record("SetCefRunSucceed");
  return true;
}

bool FakeEngine::InitPipe() {
  Record("InitPipe");
  return true;
}

void FakeEngine::SetLoginURL(const char* url) {
  Record(std::string("SetLoginURL:") + url);
}

bool FakeEngine::SetParentWindow(void* window) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Logged before the answer is chosen, so refused windows are listed too.
  windows_.push_back(window);
  if (window_answers_.empty())
    return window_answer_then_;
  bool answer = window_answers_.front();
  window_answers_.pop_front();
  return answer;
}

void FakeEngine::SetFullscreenState(const char*) {
  Record("!");
}

void FakeEngine::OperationNotAllowed() {
  Record("!");
}

bool FakeEngine::StartHttpServer() {
  Record("!");
  return false;
}

void FakeEngine::RunVQE2() {
  Record("RunVQE2");
}

ScopedFakeEngine::ScopedFakeEngine(FakeEngine* engine) : engine_(engine) {
  my_runner::SetEngineFactoryForTesting(
      {[this](CEFAsyncCallback* callback) -> VQEInterface* {
         // Counted before the check, so created() includes the attempts that set_no_engine turned
         // down.
         ++created_;
         if (no_engine_)
           return nullptr;
         std::lock_guard<std::mutex> hold(engine_->mutex_);
         engine_->callback_ = callback;
         return engine_;
       },
       [this](VQEInterface** engine) {
         // The engine belongs to the test and is not deleted; only the bridge's pointer to it is
         // cleared, after the hook has run.
         ++destroyed_;
         if (on_destroy_)
           on_destroy_();
         *engine = nullptr;
       }});
}

ScopedFakeEngine::~ScopedFakeEngine() {
  my_runner::SetEngineFactoryForTesting({});
}

void QueryCallback::Success(const CefString& response) {
  successes.push_back(response.ToString());
}

void QueryCallback::Failure(int code, const CefString& message) {
  failures.emplace_back(code, message.ToString());
}

bool SendQuery(CefRefPtr<CefBrowser> browser,
               CefRefPtr<CefFrame> frame,
               const std::string& request,
               CefRefPtr<QueryCallback> callback) {
  my_runner::Handler handler;
  return handler.OnQuery(browser, frame, 7, request, false, callback);
}

bool BindPage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) {
  my_runner* runner = my_runner::GetInstance(true);
  if (!runner)
    return false;
  {
    // Held just for the binding and released before SendQuery, as the handler may need the same
    // lock. A browser that is already bound stays.
    base::AutoLock hold(my_runner::m_Runner_lock);
    if (!runner->browser())
      runner->setBrowser(browser);
  }
  CefRefPtr<QueryCallback> callback = new QueryCallback();
  SendQuery(browser, frame, "{}", callback);
  // Read straight after the query, so the answer has to arrive within the call.
  return callback->successes.size() == 1;
}

void DestroyBridge() {
  // One hold covers the check and the destruction, so no other holder of the lock can end the
  // bridge between them.
  base::AutoLock hold(my_runner::m_Runner_lock);
  if (my_runner::GetInstance(false))
    my_runner::SetDestory();
}

}  // namespace client::testing
