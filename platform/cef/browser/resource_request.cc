// Request interception: Fetch.requestPaused offered to the client's resource
// request handlers on IO, answered by continuing, failing or fulfilling.
#include <memory>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/url.h"
#include "platform/cef/browser/browser_impl.h"
#include "platform/cef/browser/page_hooks.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {

namespace {

// Header names compare without case, as in HTTP.
CefString FindHeader(const CefRequest::HeaderMap& headers,
                     const CefString& name) {
  // The first match wins. A missing header gives an empty string, just like a header with an empty
  // value.
  for (auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0)
      return v;
  }
  return CefString();
}

// Replaces the first header of that name, or keeps it when `overwrite` is
// false; false when nothing changed.
bool SetHeader(CefRequest::HeaderMap& headers,
               const CefString& name,
               const CefString& value,
               bool overwrite) {
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (strcasecmp(it->first.c_str(), name.c_str()) == 0) {
      if (!overwrite)
        return false;
      // erase invalidates the iterator, so the loop must end here. Further headers of the same
      // name stay.
      headers.erase(it);
      break;
    }
  }
  // Reached also when no such header existed, so a new name is added even with `overwrite` false.
  headers.emplace(name, value);
  return true;
}

// The request as handlers see and edit it. Edits stay in these fields until Paused::Continue
// compares them with what was paused and sends on the URL and headers that changed.
class RequestImpl : public CefRequest {
 public:
  bool IsReadOnly() override { return false; }
  CefString GetURL() override { return url; }
  void SetURL(const CefString& u) override { url = u; }
  CefString GetMethod() override { return method; }
  void SetMethod(const CefString& m) override { method = m; }
  CefString GetReferrerURL() override { return GetHeaderByName("Referer"); }
  void GetHeaderMap(HeaderMap& h) override { h = headers; }
  void SetHeaderMap(const HeaderMap& h) override {
    headers = h;
    // Set even when the new map equals the old one; Continue then sends the full list.
    headers_changed = true;
  }
  CefString GetHeaderByName(const CefString& name) override {
    return FindHeader(headers, name);
  }
  void SetHeaderByName(const CefString& name,
                       const CefString& value,
                       bool overwrite) override {
    if (SetHeader(headers, name, value, overwrite))
      headers_changed = true;
  }
  cef_resource_type_t GetResourceType() override { return type; }
  cef_transition_type_t GetTransitionType() override { return TT_EXPLICIT; }
  uint64_t GetIdentifier() override { return identifier; }

  std::string url;
  std::string method = "GET";
  HeaderMap headers;
  // Stays false while OnRequestPaused fills the map directly, so only a handler's edits count as a
  // change.
  bool headers_changed = false;
  cef_resource_type_t type = RT_SUB_RESOURCE;
  uint64_t identifier = 0;

 private:
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

// Filled in by a resource handler's GetResponseHeaders and read back by Paused::ReadMore, which
// turns it into the fulfilled response. A handler that sets no status answers with 200.
class ResponseImpl : public CefResponse {
 public:
  bool IsReadOnly() override { return false; }
  int GetError() override { return error; }
  void SetError(int e) override { error = e; }
  int GetStatus() override { return status; }
  void SetStatus(int s) override { status = s; }
  CefString GetStatusText() override { return status_text; }
  void SetStatusText(const CefString& t) override { status_text = t; }
  CefString GetMimeType() override { return mime; }
  void SetMimeType(const CefString& m) override { mime = m; }
  CefString GetCharset() override { return charset; }
  void SetCharset(const CefString& c) override { charset = c; }
  CefString GetHeaderByName(const CefString& name) override {
    return FindHeader(headers, name);
  }
  void SetHeaderByName(const CefString& name,
                       const CefString& value,
                       bool overwrite) override {
    SetHeader(headers, name, value, overwrite);
  }
  void GetHeaderMap(HeaderMap& h) override { h = headers; }
  void SetHeaderMap(const HeaderMap& h) override { headers = h; }
  CefString GetURL() override { return url; }
  void SetURL(const CefString& u) override { url = u; }

  int error = 0;
  int status = 200;
  std::string status_text;
  std::string mime;
  std::string charset;
  std::string url;
  HeaderMap headers;

 private:
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

// Maps the DevTools resource type to CEF's. main_frame matters for "Document" alone, and a name
// not listed, or an empty one, becomes RT_SUB_RESOURCE.
cef_resource_type_t TypeOf(const std::string& type, bool main_frame) {
  if (type == "Document")
    return main_frame ? RT_MAIN_FRAME : RT_SUB_FRAME;
  if (type == "Stylesheet")
    return RT_STYLESHEET;
  if (type == "Script")
    return RT_SCRIPT;
  if (type == "Image")
    return RT_IMAGE;
  if (type == "Font")
    return RT_FONT_RESOURCE;
  if (type == "Media")
    return RT_MEDIA;
  if (type == "XHR" || type == "Fetch")
    return RT_XHR;
  if (type == "Ping")
    return RT_PING;
  if (type == "CSPViolationReport")
    return RT_CSP_REPORT;
  return RT_SUB_RESOURCE;
}

// One paused request on its way through the handlers (IO thread).
struct Paused : std::enable_shared_from_this<Paused> {
  CefRefPtr<BrowserImpl> browser;
  CefRefPtr<FrameImpl> frame;
  std::string session;
  std::string request_id;
  // The URL as paused; Continue sends a URL only if the handlers' version differs from it.
  std::string original_url;
  CefRefPtr<RequestImpl> request;
  CefRefPtr<CefResourceRequestHandler> handler;
  CefRefPtr<CefResourceHandler> resource;
  CefRefPtr<ResponseImpl> response;
  std::string body;
  // Set by whichever of Continue, Fail and Fulfil comes first, so a paused request gets one answer
  // at most. A plain bool is enough because the steps run on the IO thread.
  bool finished = false;

  void Continue() {
    if (finished)
      return;
    finished = true;
    Json params = {{"requestId", request_id}};
    std::string url = request->url;
    if (url != original_url)
      params["url"] = url;
    if (request->headers_changed) {
      // The list replaces the request's headers as a whole, so the untouched ones must be in it
      // too.
      Json headers = Json::array();
      for (auto& [k, v] : request->headers)
        headers.push_back({{"name", k.ToString()}, {"value", v.ToString()}});
      params["headers"] = headers;
    }
    browser->Send("Fetch.continueRequest", std::move(params), {}, session);
  }
  void Fail() {
    if (finished)
      return;
    finished = true;
    browser->Send(
        "Fetch.failRequest",
        {{"requestId", request_id}, {"errorReason", "BlockedByClient"}}, {},
        session);
  }
  void Fulfil(int status, Json headers, const std::string& data) {
    if (finished)
      return;
    finished = true;
    browser->Send("Fetch.fulfillRequest",
                  {{"requestId", request_id},
                   {"responseCode", status},
                   {"responseHeaders", std::move(headers)},
                   {"body", lorvan::Base64Encode(data)}},
                  {}, session);
  }

  // The steps run in this order. Start asks for a handler, AfterBeforeLoad for a resource,
  // HeadersReady reads the status and headers, and ReadMore collects the body, coming back as
  // often as the resource makes it wait. Any step may end the chain early with Continue, Fail or
  // Fulfil.
  void Start();
  void AfterBeforeLoad();
  void HeadersReady();
  void ReadMore();
};

// Posts the step instead of calling it, so a callback may be used from any thread and the step
// does not run inside the handler's own call. The closure holds the shared pointer, which keeps
// the request alive until the step has run.
void OnIO(std::shared_ptr<Paused> p, void (Paused::*step)()) {
  CefPostTask(TID_IO, [p, step] { ((*p).*step)(); });
}

// Carries the client's verdict on OnBeforeResourceLoad. Only the first call counts, whether
// Continue or Cancel; used_ is atomic because a handler may answer from another thread.
class RequestCallbackImpl : public CefRequestCallback {
 public:
  explicit RequestCallbackImpl(std::shared_ptr<Paused> p) : p_(std::move(p)) {}
  void Continue(bool allow) override {
    if (used_.exchange(true))
      return;
    if (allow)
      OnIO(p_, &Paused::AfterBeforeLoad);
    else
      OnIO(p_, &Paused::Fail);
  }
  void Cancel() override {
    if (!used_.exchange(true))
      OnIO(p_, &Paused::Fail);
  }

 private:
  IMPLEMENT_REFCOUNTING(RequestCallbackImpl);
  std::shared_ptr<Paused> p_;
  std::atomic<bool> used_{false};
};

// Given to a resource handler that may answer later. Continue resumes at the step chosen at
// construction, and Cancel fails the request. Once the request has been answered, a late call has
// no effect, since the steps it can lead to test `finished` first.
class StepCallback : public CefCallback {
 public:
  StepCallback(std::shared_ptr<Paused> p, void (Paused::*next)())
      : p_(std::move(p)), next_(next) {}
  void Continue() override { OnIO(p_, next_); }
  void Cancel() override { OnIO(p_, &Paused::Fail); }

 private:
  IMPLEMENT_REFCOUNTING(StepCallback);
  std::shared_ptr<Paused> p_;
  void (Paused::*next_)();
};

void Paused::Start() {
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefRequestHandler> rh =
      client ? client->GetRequestHandler() : nullptr;
  // Without a client or a request handler nobody wants to intercept, so the request goes on as it
  // came.
  if (!rh)
    return Continue();
  bool disable_default = false;
  bool navigation =
      request->type == RT_MAIN_FRAME || request->type == RT_SUB_FRAME;
  // Kept in the struct because AfterBeforeLoad asks the same handler for the resource in a later
  // task.
  handler =
      rh->GetResourceRequestHandler(browser.get(), frame.get(), request.get(),
                                    navigation, false, "", disable_default);
  if (!handler)
    return Continue();
  CefRefPtr<RequestCallbackImpl> callback =
      new RequestCallbackImpl(shared_from_this());
  cef_return_value_t rv = handler->OnBeforeResourceLoad(
      browser.get(), frame.get(), request.get(), callback.get());
  // Immediate verdicts go through the callback too, so its used_ flag also covers a handler that
  // both called the callback and returned a verdict.
  if (rv == RV_CANCEL)
    callback->Continue(false);
  else if (rv == RV_CONTINUE)
    callback->Continue(true);
  // RV_CONTINUE_ASYNC: the handler calls the callback itself.
}

void Paused::AfterBeforeLoad() {
  // Comes only after OnBeforeResourceLoad has allowed the request, so a handler can choose the
  // resource there and hand it over here, as CefResourceManager does.
  resource =
      handler->GetResourceHandler(browser.get(), frame.get(), request.get());
  // No resource of its own means a normal load, with the handler's changes to URL and headers
  // applied.
  if (!resource)
    return Continue();
  CefRefPtr<StepCallback> next =
      new StepCallback(shared_from_this(), &Paused::HeadersReady);
  // True means the headers will follow through `next`. If the handler continues it inside this
  // call, HeadersReady is still only queued and runs after ProcessRequest has returned.
  if (!resource->ProcessRequest(request.get(), next.get()))
    Fail();
}

void Paused::HeadersReady() {
  if (finished)
    return;
  response = new ResponseImpl();
  int64_t length = -1;
  CefString redirect;
  resource->GetResponseHeaders(response.get(), length, redirect);
  // A redirect is answered as an empty 302 with just a Location header; the status and headers set
  // on the response are not used and the body is never read.
  if (!redirect.empty()) {
    Fulfil(
        302,
        Json::array({{{"name", "Location"}, {"value", redirect.ToString()}}}),
        "");
    return;
  }
  ReadMore();
}

void Paused::ReadMore() {
  if (finished)
    return;
  // The buffer is new for each visit, while `body` belongs to the struct and keeps what earlier
  // visits read. A 150000-byte body that never has to wait arrives as 65536, 65536 and 18928
  // bytes, and the next call returns false.
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    int read = 0;
    CefRefPtr<StepCallback> later =
        new StepCallback(shared_from_this(), &Paused::ReadMore);
    bool more = resource->ReadResponse(
        buffer.data(), static_cast<int>(buffer.size()), read, later.get());
    // False is what marks the end of the body; the length reported with the headers plays no part.
    if (!more)
      break;
    // True with no bytes means the data isn't there yet. Looping on would spin on the IO thread,
    // so the step ends and `later` starts ReadMore again.
    if (read == 0)
      return;  // the handler continues through |later|
    body.append(buffer.data(), static_cast<size_t>(read));
  }
  Json headers = Json::array();
  std::string type = response->mime;
  // For example "text/html" with charset "utf-8" becomes "text/html; charset=utf-8". A charset
  // without a MIME type is left out.
  if (!type.empty() && !response->charset.empty())
    type += "; charset=" + response->charset;
  bool has_type = false;
  for (auto& [k, v] : response->headers) {
    // A Content-Type among the handler's own headers wins; the one built from the MIME type is
    // added only when there is none, so the response doesn't carry two.
    has_type = has_type || strcasecmp(k.c_str(), "Content-Type") == 0;
    headers.push_back({{"name", k.ToString()}, {"value", v.ToString()}});
  }
  if (!has_type && !type.empty())
    headers.push_back({{"name", "Content-Type"}, {"value", type}});
  Fulfil(response->status > 0 ? response->status : 200, std::move(headers),
         body);
}

// Shared by all browsers, so identifiers don't repeat within the process and can serve as map
// keys. Counting starts at 1, which leaves 0 as the value of a request not yet numbered.
std::atomic<uint64_t> g_next_request{1};

// Answers one authentication challenge exactly once: done_ lets the first of Continue, Cancel and
// the destructor through and drops the rest.
class AuthCallbackImpl : public CefAuthCallback {
 public:
  AuthCallbackImpl(CefRefPtr<BrowserImpl> b, std::string s, std::string id)
      : browser_(b), session_(std::move(s)), id_(std::move(id)) {}
  // A handler may release the callback without using it. Cancelling here keeps the paused request
  // from waiting forever.
  ~AuthCallbackImpl() override { Answer("CancelAuth", "", ""); }
  void Continue(const CefString& user, const CefString& password) override {
    Answer("ProvideCredentials", user, password);
  }
  void Cancel() override { Answer("CancelAuth", "", ""); }

 private:
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
  void Answer(const char* response,
              const std::string& user,
              const std::string& password) {
    if (done_.exchange(true))
      return;
    Json answer = {{"response", response}};
    // Credentials are left out when both are empty, as they are for a cancel. A user name with an
    // empty password is still sent.
    if (user.size() || password.size()) {
      answer["username"] = user;
      answer["password"] = password;
    }
    browser_->Send("Fetch.continueWithAuth",
                   {{"requestId", id_}, {"authChallengeResponse", answer}}, {},
                   session_);
  }
  CefRefPtr<BrowserImpl> browser_;
  std::string session_;
  std::string id_;
  std::atomic<bool> done_{false};
};

}  // namespace

void PageHooks::OnAuthRequired(CefRefPtr<BrowserImpl> browser,
                               const Json& params,
                               const std::string& session) {
  std::string id = params.value("requestId", "");
  const Json& challenge = params["authChallenge"];
  // A challenge that doesn't name its source counts as the server's.
  bool proxy = challenge.value("source", "Server") == "Proxy";
  std::string origin = challenge.value("origin", "");
  std::string scheme = challenge.value("scheme", "");
  std::string realm = challenge.value("realm", "");
  std::optional<Url> url = ParseUrl(origin);
  std::string host = url ? url->host : std::string();
  int port = url && url->port ? url->port : 80;
  // The fields were copied out of params first because the task runs later, when the reference may
  // no longer be valid.
  CefPostTask(
      TID_IO, [browser, session, id, proxy, origin, host, port, realm, scheme] {
        // A handler that returns true and wants to answer later has to keep its own reference.
        // Otherwise the last one goes when this task ends, and the destructor cancels.
        CefRefPtr<AuthCallbackImpl> callback =
            new AuthCallbackImpl(browser, session, id);
        CefRefPtr<CefClient> client = browser->GetClient();
        CefRefPtr<CefRequestHandler> rh =
            client ? client->GetRequestHandler() : nullptr;
        // False (or no handler) cancels, as the callback does when dropped.
        if (!rh || !rh->GetAuthCredentials(browser.get(), origin, proxy, host,
                                           port, realm, scheme, callback.get()))
          callback->Cancel();
      });
}

void PageHooks::OnRequestPaused(CefRefPtr<BrowserImpl> browser,
                                const Json& params,
                                const std::string& session) {
  // Must be owned by a shared_ptr, since Start and later steps call shared_from_this.
  auto p = std::make_shared<Paused>();
  p->browser = browser;
  p->session = session;
  p->request_id = params.value("requestId", "");
  std::string frame_id = params.value("frameId", "");
  p->frame = browser->FrameByDevToolsId(frame_id);
  // A frame that isn't known by its id yet is stood in for by the main frame, so handlers still
  // get one in most cases.
  if (!p->frame)
    p->frame = dynamic_cast<FrameImpl*>(browser->GetMainFrame().get());
  const Json& r = params["request"];
  p->request = new RequestImpl();
  // DevTools reports the fragment apart from the URL. It is joined before original_url is copied,
  // so an untouched request doesn't look changed.
  p->request->url = r.value("url", "") + r.value("urlFragment", "");
  p->original_url = p->request->url;
  p->request->method = r.value("method", "GET");
  if (r.contains("headers") && r["headers"].is_object()) {
    // A value that isn't a string is kept as its JSON text, so the number 5 becomes "5".
    for (auto& [k, v] : r["headers"].items())
      p->request->headers.emplace(
          k, v.is_string() ? v.get<std::string>() : v.dump());
  }
  p->request->type = TypeOf(
      params.value("resourceType", ""),
      p->frame && p->frame->IsMain() && frame_id == browser->target_id());
  p->request->identifier = g_next_request++;
  // Everything is filled in by now; from here on the IO thread works on the struct.
  OnIO(p, &Paused::Start);
}

}  // namespace lorvan::cef
