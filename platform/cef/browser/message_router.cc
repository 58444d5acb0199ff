/*
 * Lets page script send queries to the host and get answers back. A call in the page goes through
 * a DevTools binding to RouterDeliver, which packs it into a process message for the client; once
 * handed to the router, it is offered to the handlers in turn. Answers are posted to the UI
 * thread, where Answer evaluates a call to the page's reply function. A query stays in pending_
 * until it is answered for good or canceled. pending_ and handlers_ have no lock and rely on being
 * used on the UI thread.
 */
#include "platform/cef/browser/cef_message_router.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/cef_client.h"
#include "platform/cef/browser/page_hooks.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {

namespace {

constexpr char kMessagePrefix[] = "lorvan.query:";

// Page script, message name and document script registration must all use this same name. For
// "cefQuery" it is "__lorvanQuery_cefQuery".
std::string BindingName(const std::string& query_function) {
  return "__lorvanQuery_" + query_function;
}
std::string ReplyName(const std::string& query_function) {
  return "__lorvanReply_" + query_function;
}

// Installed once per document, before the page's own scripts. The binding
// is taken off the window so the page sees only the two functions.
std::string PageScript(const std::string& query, const std::string& cancel) {
  // The names reach the script as a JSON argument, so dump() does the quoting and escaping.
  Json names = {{"q", query},
                {"c", cancel},
                {"b", BindingName(query)},
                {"r", ReplyName(query)}};
  // Does nothing if the binding is missing or the reply function already exists. The page numbers
  // its queries from 1 in each document and keeps their callbacks in a map. A failure ends a
  // query, and so does a success unless it is persistent. The entry is dropped before its callback
  // runs, and an exception from the callback is rethrown from a timer so that it surfaces as the
  // page's own error. Canceling an id that is no longer pending sends nothing.
  return "(function(n){"
         "var w=window,b=w[n.b];"
         "if(typeof b!=='function'||w[n.r])return;"
         "try{delete w[n.b];}catch(e){}"
         "var next=0,pending=new Map();"
         "Object.defineProperty(w,n.r,{value:function(id,ok,a,c){"
         "var e=pending.get(id);if(!e)return;"
         "if(!ok||!e.p)pending.delete(id);"
         "try{if(ok){if(e.s)e.s(a);}else if(e.f){e.f(a,c);}}"
         "catch(x){setTimeout(function(){throw x;});}}});"
         "w[n.q]=function(o){"
         "if(!o||typeof o!=='object')throw new TypeError('invalid query');"
         "var id=++next,p=!!o.persistent;"
         "pending.set(id,{s:o.onSuccess,f:o.onFailure,p:p});"
         "b(JSON.stringify({t:'q',id:id,r:String(o.request===undefined?'':"
         "o.request),p:p}));return id;};"
         "w[n.c]=function(id){if(pending.delete(id))"
         "b(JSON.stringify({t:'c',id:id}));};"
         "})(" +
         names.dump() + ");";
}

class ProcessMessageImpl : public CefProcessMessage {
 public:
  explicit ProcessMessageImpl(const std::string& name)
      : name_(name), args_(CefListValue::Create()) {}
  bool IsValid() override { return true; }
  bool IsReadOnly() override { return false; }
  CefRefPtr<CefProcessMessage> Copy() override {
    CefRefPtr<ProcessMessageImpl> copy = new ProcessMessageImpl(name_);
    // The new message starts with an empty list of its own, replaced here by a copy rather than by
    // a shared pointer.
    copy->args_ = args_->Copy();
    return copy;
  }
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override { return args_; }

 private:
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
  std::string name_;
  CefRefPtr<CefListValue> args_;
};

class RouterImpl;
std::mutex g_routers_mutex;
// Raw pointers, so the list keeps no router alive; the constructor adds each one and the
// destructor removes it.
std::vector<RouterImpl*> g_routers;

class RouterImpl : public CefMessageRouterBrowserSide {
 public:
  // The message name must equal what RouterDeliver builds from the binding, or this router ignores
  // its own queries. For "cefQuery" it is "lorvan.query:__lorvanQuery_cefQuery".
  explicit RouterImpl(const CefMessageRouterConfig& config)
      : query_(config.js_query_function.ToString()),
        cancel_(config.js_cancel_function.ToString()),
        message_name_(kMessagePrefix + BindingName(query_)) {
    std::lock_guard<std::mutex> lock(g_routers_mutex);
    g_routers.push_back(this);
  }
  ~RouterImpl() override {
    std::lock_guard<std::mutex> lock(g_routers_mutex);
    g_routers.erase(std::find(g_routers.begin(), g_routers.end(), this));
  }

  const std::string& query_function() const { return query_; }
  std::string script() const { return PageScript(query_, cancel_); }

  // One open query. The page's id is unique only within its document, so context_id goes with it;
  // the host's own id is the key in pending_. The handler is the one last offered the query, and
  // while it is null a cancel notifies nobody.
  struct Query {
    CefRefPtr<CefBrowser> browser;
    CefRefPtr<FrameImpl> frame;
    int context_id = 0;
    int page_id = 0;
    bool persistent = false;
    Handler* handler = nullptr;
  };

  // Holds a reference to the router, so an answer may come from any thread and after the host has
  // let go of the router. If the query is gone by then, Answer ignores it.
  class CallbackImpl : public Callback {
   public:
    CallbackImpl(CefRefPtr<RouterImpl> router, int64_t id)
        : router_(router), id_(id) {}
    void Success(const CefString& response) override {
      CefRefPtr<RouterImpl> r = router_;
      int64_t id = id_;
      std::string text = response;
      RunOnUI([r, id, text] { r->Answer(id, true, text, 0); });
    }
    void Failure(int code, const CefString& message) override {
      CefRefPtr<RouterImpl> r = router_;
      int64_t id = id_;
      std::string text = message;
      RunOnUI([r, id, text, code] { r->Answer(id, false, text, code); });
    }

   private:
    IMPLEMENT_REFCOUNTING(CallbackImpl);
    CefRefPtr<RouterImpl> router_;
    int64_t id_;
  };

  // Handlers are not owned: they must live until removed. Null and duplicates are refused, and the
  // list order is the order in which they are asked.
  bool AddHandler(Handler* handler, bool first) override {
    if (!handler || std::find(handlers_.begin(), handlers_.end(), handler) !=
                        handlers_.end())
      return false;
    if (first)
      handlers_.insert(handlers_.begin(), handler);
    else
      handlers_.push_back(handler);
    return true;
  }

  bool RemoveHandler(Handler* handler) override {
    auto it = std::find(handlers_.begin(), handlers_.end(), handler);
    if (it == handlers_.end())
      return false;
    handlers_.erase(it);
    // The handler is already off the list but still gets OnQueryCanceled for its open queries, so
    // it must outlive this call.
    CancelWhere([&](const Query& q) { return q.handler == handler; });
    return true;
  }

  void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
    // A null browser or handler matches any, so two nulls cancel everything.
    CancelWhere([&](const Query& q) {
      return (!browser || q.browser->IsSame(browser)) &&
             (!handler || q.handler == handler);
    });
  }

  int GetPendingCount(CefRefPtr<CefBrowser> browser,
                      Handler* handler) override {
    int n = 0;
    for (auto& [id, q] : pending_) {
      // The condition adds 1 for a match and 0 otherwise.
      n += (!browser || q.browser->IsSame(browser)) &&
           (!handler || q.handler == handler);
    }
    return n;
  }

  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    CancelPending(browser, nullptr);
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override {
    CancelPending(browser, nullptr);
  }
  void OnBeforeBrowse(CefRefPtr<CefBrowser> browser,
                      CefRefPtr<CefFrame> frame) override {
    if (!browser || !frame)
      return;
    int64_t fid = frame->GetIdentifier();
    CancelWhere([&](const Query& q) {
      return q.browser->IsSame(browser) && q.frame->GetIdentifier() == fid;
    });
  }

  // A null frame means any frame of the browser, and context 0 means any context. With context 5
  // given, queries from a newer context 6 in the same frame stay open.
  void CancelFor(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame> frame,
                 int context_id) {
    CancelWhere([&](const Query& q) {
      if (!q.browser->IsSame(browser))
        return false;
      if (frame && q.frame->GetIdentifier() != frame->GetIdentifier())
        return false;
      return context_id == 0 || q.context_id == context_id;
    });
  }

  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source_process,
                                CefRefPtr<CefProcessMessage> message) override {
    // False tells the caller that the message is not for this router, so it can be offered to
    // another one.
    if (!message || message->GetName() != message_name_ || !browser)
      return false;
    CefRefPtr<FrameImpl> impl = dynamic_cast<FrameImpl*>(frame.get());
    if (!impl)
      return false;
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    // The argument positions are those RouterDeliver fills: type, context id, page id, request,
    // persistent flag.
    std::string type = args->GetString(0);
    int context_id = args->GetInt(1);
    int page_id = args->GetInt(2);
    if (type == "c") {
      // A query that has already finished matches nothing here, and the message still counts as
      // handled.
      CancelWhere([&](const Query& q) {
        return q.browser->IsSame(browser) && q.context_id == context_id &&
               q.page_id == page_id;
      });
      return true;
    }
    if (type != "q")
      return false;
    int64_t id = next_id_++;
    Query query;
    query.browser = browser;
    query.frame = impl;
    query.context_id = context_id;
    query.page_id = page_id;
    query.persistent = args->GetBool(4);
    std::string request = args->GetString(3);
    // Stored before any handler is asked, so that an answer or a cancel can find it.
    pending_[id] = query;
    CefRefPtr<CallbackImpl> callback = new CallbackImpl(this, id);
    // A copy, because OnQuery may add or remove handlers while the loop runs.
    std::vector<Handler*> handlers = handlers_;
    for (Handler* h : handlers) {
      // Looked up afresh each round, since the handler before may have caused the entry to be
      // erased.
      auto it = pending_.find(id);
      if (it == pending_.end())
        return true;  // answered and finished by an earlier handler
      // Set before the call, so a cancel during OnQuery reaches this handler. If it declines, the
      // next one takes its place.
      it->second.handler = h;
      if (h->OnQuery(browser, frame, id, request, query.persistent, callback))
        return true;
    }
    // Nobody took it.
    auto it = pending_.find(id);
    if (it != pending_.end())
      it->second.handler = nullptr;
    Answer(id, false, "Unhandled", kUnhandledErrorCode);
    return true;
  }

  void Answer(int64_t id, bool ok, const std::string& text, int code) {
    // A second answer to a finished query, or one that comes after a cancel, ends here.
    auto it = pending_.find(id);
    if (it == pending_.end())
      return;
    Query q = it->second;
    // The same rule as in the page script, so both sides forget a query together. q is a copy
    // because erasing destroys the entry.
    if (!ok || !q.persistent)
      pending_.erase(it);
    if (!q.frame->IsValid() || q.frame->context_id() != q.context_id)
      return;  // the document that asked is gone
    // The order matches the reply function's parameters: the text alone on success, code then text
    // on failure.
    Json args = Json::array({q.page_id, ok, text});
    if (!ok)
      args = Json::array({q.page_id, false, code, text});
    // Turns the JSON array into call arguments: [3,true,"hi"] loses its first bracket, and the
    // last one becomes the closing parenthesis, giving (3,true,"hi"). The test before the call
    // skips it where the reply function is not installed. Invalid UTF-8 in the text is replaced,
    // where dump() would otherwise throw.
    std::string expr =
        "window." + ReplyName(query_) + "&&window." + ReplyName(query_) + "(" +
        args.dump(-1, ' ', false, Json::error_handler_t::replace).substr(1);
    expr.back() = ')';
    CefRefPtr<BrowserImpl> browser =
        dynamic_cast<BrowserImpl*>(q.browser.get());
    if (browser) {
      browser->Send("Runtime.evaluate",
                    {{"expression", expr},
                     {"contextId", q.context_id},
                     {"returnByValue", true}},
                    {}, q.frame->session_id());
    }
  }

 private:
  IMPLEMENT_REFCOUNTING(RouterImpl);

  template <typename Pred>
  void CancelWhere(Pred pred) {
    // Matches leave pending_ before any handler hears of them, because OnQueryCanceled may call
    // back into the router and change the map. The page is not told.
    std::vector<std::pair<int64_t, Query>> gone;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (pred(it->second)) {
        gone.emplace_back(it->first, it->second);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [id, q] : gone) {
      if (q.handler)
        q.handler->OnQueryCanceled(q.browser, q.frame.get(), id);
    }
  }

  std::string query_;
  std::string cancel_;
  std::string message_name_;
  std::vector<Handler*> handlers_;
  std::map<int64_t, Query> pending_;
  int64_t next_id_ = 1;
};

// Hands out references, so RouterCancel reaches the handlers without g_routers_mutex held and a
// handler may create or release a router meanwhile.
std::vector<CefRefPtr<RouterImpl>> LiveRouters() {
  std::lock_guard<std::mutex> lock(g_routers_mutex);
  std::vector<CefRefPtr<RouterImpl>> out;
  for (RouterImpl* r : g_routers) {
    if (r->HasAtLeastOneRef())
      out.push_back(r);
  }
  return out;
}

}  // namespace

void RouterDeliver(CefRefPtr<BrowserImpl> browser,
                   CefRefPtr<FrameImpl> frame,
                   int context_id,
                   const std::string& binding,
                   const std::string& payload) {
  // Parses without exceptions: malformed text gives a discarded value, which is not an object and
  // is dropped.
  Json message = Json::parse(payload, nullptr, false);
  if (!message.is_object())
    return;
  std::string type = message.value("t", "");
  int page_id = message.value("id", 0);
  CefRefPtr<ProcessMessageImpl> msg =
      new ProcessMessageImpl(kMessagePrefix + binding);
  CefRefPtr<CefListValue> args = msg->GetArgumentList();
  // For context 7, a query with id 1 and request "hi" becomes "q", 7, 1, "hi", false. A cancel
  // carries no request or flag, so the defaults fill those places.
  args->SetString(0, type);
  args->SetInt(1, context_id);
  args->SetInt(2, page_id);
  args->SetString(3, message.value("r", ""));
  args->SetBool(4, message.value("p", false));
  CefRefPtr<CefClient> client = browser->GetClient();
  if (client)
    client->OnProcessMessageReceived(browser.get(), frame.get(), PID_RENDERER,
                                     msg.get());
}

void RouterCancel(CefRefPtr<CefBrowser> browser,
                  CefRefPtr<CefFrame> frame,
                  int context_id) {
  // Goes to each live router, as the caller does not know which of them holds queries for this
  // context.
  for (auto& router : LiveRouters())
    router->CancelFor(browser, frame, context_id);
}

}  // namespace lorvan::cef

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
  // Both function names are required; without either one there is no router.
  if (config.js_query_function.empty() || config.js_cancel_function.empty())
    return nullptr;
  CefRefPtr<lorvan::cef::RouterImpl> router =
      new lorvan::cef::RouterImpl(config);
  std::string script = router->script();
  std::string binding = lorvan::cef::BindingName(router->query_function());
  if (!lorvan::cef::BrowserProcess::Get()) {
    // Made before CefInitialize: installed when the browser process starts.
    lorvan::cef::AddEarlyDocumentScript(script, binding);
    return router;
  }
  // The task carries only the two strings, so it does not need the router. The process is looked
  // up again because it may be gone by the time the task runs.
  lorvan::cef::RunOnUI([script, binding] {
    if (auto* process = lorvan::cef::BrowserProcess::Get())
      process->AddDocumentScript(script, binding);
  });
  return router;
}

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new lorvan::cef::ProcessMessageImpl(name);
}
