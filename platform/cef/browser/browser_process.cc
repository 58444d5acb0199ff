#include "platform/cef/browser/browser_process.h"

#include <atomic>
#include <future>
#include <optional>
#include <random>

#include "base/log.h"
#include "platform/cef/browser/chromium_process.h"
#include "platform/cef/browser/page_hooks.h"
#include "platform/cef/browser/plugin_elements.h"
#include "platform/cef/browser/stray_windows.h"
#include "platform/cef/browser/x11_embedder.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {

namespace {

BrowserProcess* g_process = nullptr;

std::string NewWindowToken() {
  std::random_device random;
  char text[32];
  std::snprintf(text, sizeof(text), "lorvanwin%08x%08x", random(), random());
  return text;
}
std::atomic<int> g_last_pid{-1};
DevToolsTransport* g_test_transport = nullptr;
bool g_test_start_window_is_app = false;
std::atomic<bool> g_test_children_end_with_us{false};

}  // namespace

void SetTransportForTesting(DevToolsTransport* transport) {
  g_test_transport = transport;
}

bool HasTransportForTesting() {
  return g_test_transport != nullptr;
}

void SetStartWindowIsAppForTesting(bool app) {
  g_test_start_window_is_app = app;
}

void SetChildrenEndWithUsForTesting(bool end) {
  g_test_children_end_with_us = end;
}

bool ChildrenEndWithUsForTesting() {
  return g_test_children_end_with_us;
}

BrowserProcess::BrowserProcess() = default;
BrowserProcess::~BrowserProcess() = default;

BrowserProcess* BrowserProcess::Get() {
  return g_process;
}

int LastChromiumPid() {
  return g_last_pid;
}

int BrowserProcess::chromium_pid() const {
  return chromium_ ? chromium_->pid() : -1;
}

std::string BrowserProcess::exit_reason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return exit_reason_;
}

bool BrowserProcess::Initialize(const CefSettings& settings,
                                CefRefPtr<CefApp> application) {
  if (g_process)
    return false;
  auto process = std::unique_ptr<BrowserProcess>(new BrowserProcess());

  CefRefPtr<CefCommandLine> command_line =
      CefCommandLine::GetGlobalCommandLine()->Copy();
  if (application)
    application->OnBeforeCommandLineProcessing("", command_line);
  cef_runtime::SetGlobalCommandLine(command_line);
  StartPluginsFrom(settings, command_line);

  // The targets are asked for right behind Chromium's first question, not
  // after its answer.
  auto targets_done = std::make_shared<std::promise<DevToolsResult>>();
  std::future<DevToolsResult> targets_answer = targets_done->get_future();
  auto ask_targets = [targets_done](DevToolsTransport& transport) {
    transport.SendCommand("", "Target.getTargets", Json::object(),
                          [targets_done](const DevToolsResult& r) {
                            targets_done->set_value(r);
                          });
  };

  if (g_test_transport) {
    process->transport_ = g_test_transport;
    process->start_window_is_app_ = g_test_start_window_is_app;
    ask_targets(*g_test_transport);
  } else {
    ChromiumLaunchOptions options;
    options.program = LoadedChromiumProgram();
    CefCommandLine::SwitchMap switches;
    command_line->GetSwitches(switches);
    for (const auto& [name, value] : switches)
      if (!IsPluginSwitch(name))
        options.switches.emplace_back(name, value);
    std::string cache = settings.cache_path.empty()
                            ? command_line->GetSwitchValue("cache-path")
                            : settings.cache_path.ToString();
    options.user_data_dir = cache;
    // Whether a window shows Chromium's controls is decided per browser
    // (CefWindowInfo::with_controls). Only the start window can be an app
    // window, so it is one, and a browser that wants controls gets a new
    // window instead.
    options.app_window = true;
    options.end_with_parent = ChildrenEndWithUsForTesting();
    options.on_pipe_open = ask_targets;
    process->window_token_ = NewWindowToken();
    options.window_token = process->window_token_;
    // Windowless browsers paint through the screencast of a headless
    // Chromium.
    if (settings.windowless_rendering_enabled)
      options.headless = true;
    // A start window to be held is kept from the desktop from its first
    // moment, before Chromium is even asked for it: framed first by a
    // window manager, it may come up black. Its token is this run's alone.
    if (!options.headless) {
      if (X11Embedder* embedder = X11Embedder::Get()) {
        embedder->Claim({-1, process->window_token_, ""});
        process->start_window_claimed_ = true;
      }
    }
    auto chromium = std::make_unique<ChromiumProcess>();
    std::string error;
    if (!chromium->Start(options, &error)) {
      LORVAN_LOG(kError, "%s", error.c_str());
      return false;
    }
    for (const std::string& arg : chromium->arguments()) {
      process->start_window_is_app_ |= arg.rfind("--app=", 0) == 0;
      process->headless_ |= arg == "--headless";
    }
    process->owned_transport_ = chromium->TakeTransport();
    process->transport_ = process->owned_transport_.get();
    BrowserProcess* raw = process.get();
    chromium->SetExitHandler([raw](int status) {
      std::lock_guard<std::mutex> lock(raw->mutex_);
      if (raw->exit_reason_.empty())
        raw->exit_reason_ = "exit status " + std::to_string(status);
    });
    g_last_pid = chromium->pid();
    if (process->start_window_claimed_ &&
        (process->headless_ || !process->start_window_is_app_)) {
      process->start_window_claimed_ = false;
      X11Embedder::Get()->LetGo();
    }
    process->chromium_ = std::move(chromium);
    if (process->CanEmbed()) {
      process->stray_windows_ = StrayWindowCloser::Start(
          process->chromium_pid(), process->window_token_);
    }
  }

  BrowserProcess* raw = process.get();
  raw->transport_->SetDefaultHandler([raw](const std::string& method,
                                           const Json& params,
                                           const std::string& session) {
    if (session.empty()) {
      CefPostTask(TID_UI, [raw, method, params] {
        if (g_process == raw)
          raw->OnBrowserEvent(method, params);
      });
    } else {
      CefPostTask(TID_UI, [raw, method, params, session] {
        if (g_process == raw)
          raw->OnSessionEvent(method, params, session);
      });
    }
  });
  raw->transport_->SetDisconnectHandler([raw](const std::string& reason) {
    CefPostTask(TID_UI, [raw, reason] {
      if (g_process == raw)
        raw->OnDisconnected(reason);
    });
  });

  // Learn the targets: the first page is the window Chromium opened, which
  // the first CreateBrowser adopts.
  DevToolsResult targets = targets_answer.get();
  if (targets.ok && targets.result.contains("targetInfos")) {
    for (const Json& t : targets.result["targetInfos"]) {
      std::string id = t.value("targetId", "");
      raw->known_targets_.insert(id);
      if (raw->initial_target_.empty() && t.value("type", "") == "page" &&
          !t.value("attached", false))
        raw->initial_target_ = id;
    }
  }
  // A start window that is no app window is always the first browser's, and
  // so is an app window when windows are held in the host's: it is
  // attached while the host is still starting. Not for windowless browsers,
  // whose view takes its first size once attached, from a host window that
  // may not have one yet.
  if (!raw->initial_target_.empty() &&
      (!raw->start_window_is_app_ || raw->CanEmbed()) &&
      !settings.windowless_rendering_enabled) {
    auto early = std::make_shared<EarlyAttach>();
    early->target = raw->initial_target_;
    raw->early_attach_ = early;
    raw->transport_->SendCommand(
        "", "Target.attachToTarget",
        {{"targetId", early->target}, {"flatten", true}},
        [early](const DevToolsResult& r) { early->Finish(r); });
  }
  raw->transport_->SendCommand("", "Target.setDiscoverTargets",
                               {{"discover", true}});
  // A page's popup is decided on before it loads anything: documents of
  // pages wait at the browser's interception while that is so.
  raw->transport_->SendCommand(
      "", "Fetch.enable",
      {{"patterns", {{{"urlPattern", "*"}, {"resourceType", "Document"}}}}});

  g_process = process.release();
  PageHooks::OnProcessStarted();
  if (g_process->chromium_)
    StartDownloads(g_process->chromium_->user_data_dir());

  if (application) {
    if (CefRefPtr<CefBrowserProcessHandler> handler =
            application->GetBrowserProcessHandler()) {
      CefPostTask(TID_UI, [handler] { handler->OnContextInitialized(); });
    }
  }
  return true;
}

void BrowserProcess::Shutdown() {
  BrowserProcess* process = g_process;
  if (!process)
    return;
  process->stray_windows_.reset();
  // Browsers still open are closed without their handlers: the host has
  // left its loop.
  if (process->chromium_ && process->transport_->IsConnected()) {
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    process->transport_->SendCommand(
        "", "Browser.close", Json::object(),
        [done](const DevToolsResult&) { done->set_value(); },
        std::chrono::milliseconds(5000));
    closed.wait();
  }
  PageHooks::OnProcessEnding();
  g_process = nullptr;
  process->owned_transport_.reset();
  if (process->chromium_) {
    if (!process->chromium_->WaitForExit(std::chrono::milliseconds(10000)))
      process->chromium_->Kill();
    process->chromium_->WaitForExit(std::chrono::milliseconds(10000));
  }
  if (!g_test_transport)
    delete process;
  else {
    process->transport_->SetDefaultHandler({});
    process->transport_->SetDisconnectHandler({});
    delete process;
  }
}

void BrowserProcess::CreateBrowser(CefRefPtr<CefClient> client,
                                   const std::string& url,
                                   const CefWindowInfo& window_info,
                                   const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> extra_info) {
  BrowserProcess* self = this;
  const bool with_controls = window_info.with_controls != 0;
  const bool windowless = window_info.windowless_rendering_enabled != 0;
  const uint32_t parent =
      windowless ? 0 : static_cast<uint32_t>(window_info.parent_view);
  const int width = window_info.width, height = window_info.height;
  RunOnUI([self, client, url, with_controls, windowless, parent, width,
           height] {
    if (g_process != self)
      return;
    // Held inside the host's window: the controls are the host's, and
    // every window is one without Chromium's UI.
    const bool embed = parent != 0 && self->CanEmbed();
    auto attach = [self, client, url, with_controls, windowless, embed, parent,
                   width, height](const std::string& target, bool app_window,
                                  const std::string& title) {
      CefRefPtr<BrowserImpl> browser =
          new BrowserImpl(self->next_browser_id_++, client, target, false);
      if (windowless)
        browser->MakeWindowless();
      browser->set_with_controls(with_controls && !embed);
      browser->set_app_window(app_window);
      self->known_targets_.insert(target);
      if (embed) {
        browser->set_embed_parent(parent, width, height);
        self->StartWindowSearch(browser, title);
      } else if (self->start_window_claimed_) {
        // Shown on its own after all.
        self->start_window_claimed_ = false;
        if (X11Embedder* embedder = X11Embedder::Get())
          embedder->LetGo();
      }
      self->AttachBrowser(browser, url);
    };
    // Chromium's start window goes to the first browser that can use it. A
    // browser with Chromium's controls cannot use an app window; it gets a
    // new window and the start window closes once that is there.
    std::string unused_start;
    if (!self->initial_target_.empty()) {
      std::string target = self->initial_target_;
      self->initial_target_.clear();
      if (embed || !with_controls || !self->start_window_is_app_) {
        attach(target, self->start_window_is_app_, "");
        return;
      }
      unused_start = target;
    }
    std::string title;
    if (embed)
      title = self->window_token_ + "-" +
              std::to_string(self->next_window_title_++);
    auto opened = [self, attach, unused_start, title](const DevToolsResult& r) {
      if (!r.ok && !unused_start.empty()) {
        // Better the page without controls than no window at all.
        RunOnUI([self, attach, unused_start] {
          if (g_process == self)
            attach(unused_start, true, "");
        });
        return;
      }
      if (!unused_start.empty()) {
        self->transport_->SendCommand("", "Target.closeTarget",
                                      {{"targetId", unused_start}});
      }
      if (!r.ok) {
        LORVAN_LOG(kError, "cannot open a window: %s", r.error_message.c_str());
        return;
      }
      std::string target = r.result.value("targetId", "");
      RunOnUI([self, attach, target, title] {
        if (g_process == self) {
          self->known_targets_.insert(target);
          attach(target, false, title);
        }
      });
    };
    // A window of DevTools' own has tabs and a toolbar; held windows are
    // app popups where one can be opened. The start page's title finds a
    // tabbed window too.
    auto open_tabbed = [self, opened, title] {
      const std::string page =
          title.empty() ? std::string("about:blank")
                        : "data:text/html,<title>" + title + "</title>";
      self->CreateTarget({{"url", page}, {"newWindow", true}},
                         [self, opened, page](const DevToolsResult& r) {
                           if (r.ok || g_process != self) {
                             opened(r);
                             return;
                           }
                           // A windowed Chromium whose last window closed opens
                           // new windows only as tabs of a new browser window.
                           self->CreateTarget({{"url", page}}, opened);
                         });
    };
    if (embed && unused_start.empty()) {
      const bool asked = self->OpenAppPopup(
          title, width, height,
          [self, attach, title, open_tabbed](const std::string& target) {
            if (g_process != self)
              return;
            if (target.empty()) {
              LORVAN_LOG(kWarning,
                         "no app window to open a window from; it gets "
                         "Chromium's tabs");
              open_tabbed();
              return;
            }
            attach(target, true, title);
          });
      if (asked)
        return;
      LORVAN_LOG(kWarning,
                 "no app window to open a window from; it gets Chromium's "
                 "tabs");
    }
    open_tabbed();
  });
}

bool BrowserProcess::CanEmbed() const {
  return chromium_ && chromium_->pid() > 0 && !headless_ &&
         start_window_is_app_ && X11Embedder::Get() != nullptr;
}

void BrowserProcess::StartWindowSearch(CefRefPtr<BrowserImpl> browser,
                                       const std::string& title) {
  X11Embedder* embedder = X11Embedder::Get();
  if (!embedder)
    return;
  X11Embedder::Match match;
  match.pid = chromium_pid();
  if (title.empty())
    match.class_token = window_token_;
  else
    match.title = title;
  // A later window is found by its title, which its first page replaces:
  // that navigation waits for the window.
  if (!title.empty())
    browser->EndWindowSearch(true);
  BrowserProcess* self = this;
  // The embedder's thread holds no browser: its last reference must go on
  // UI.
  const int id = browser->GetIdentifier();
  window_searches_[id] = browser;
  embedder->Embed(
      match, browser->embed_parent(), browser->embed_width(),
      browser->embed_height(),
      [self, id](uint32_t window) {
        CefPostTask(TID_UI, [self, id, window] {
          X11Embedder* embedder = X11Embedder::Get();
          if (g_process != self) {
            if (window && embedder)
              embedder->Release(window);
            return;
          }
          auto it = self->window_searches_.find(id);
          if (it == self->window_searches_.end())
            return;
          CefRefPtr<BrowserImpl> browser = it->second;
          self->window_searches_.erase(it);
          if (window && browser->closed()) {
            if (embedder)
              embedder->Release(window);
          } else if (window) {
            browser->set_x11_window(window);
            if (browser->focus_wanted())
              browser->SetFocus(true);
          } else {
            LORVAN_LOG(kError,
                       "Chromium's window did not appear; it stays on its "
                       "own");
            browser->WindowSearchFailed();
          }
          browser->EndWindowSearch(false);
        });
      },
      [cell = browser->x11_window_cell()] {
        // Chromium's window went away (Chromium ended): its id is no
        // longer ours.
        *cell = 0;
      });
}

bool BrowserProcess::OpenAppPopup(
    const std::string& title,
    int width,
    int height,
    std::function<void(const std::string&)> opened) {
  CefRefPtr<BrowserImpl> opener;
  for (auto& [id, browser] : browsers_) {
    if (browser->app_window() && browser->created() && !browser->closed() &&
        !browser->windowless() && !browser->session_id().empty()) {
      opener = browser;
      break;
    }
  }
  if (!opener)
    return false;
  CefRefPtr<FrameImpl> main =
      static_cast<FrameImpl*>(opener->GetMainFrame().get());
  if (!main || main->devtools_id().empty())
    return false;
  const int id = next_own_popup_++;
  const std::string opener_target = opener->target_id();
  own_popups_[opener_target].push_back({id, opened});
  BrowserProcess* self = this;
  // Whether the request is still waiting; when it is, nothing opened.
  auto give_up = [self, opener_target, id] {
    RunOnUI([self, opener_target, id] {
      if (g_process != self)
        return;
      auto it = self->own_popups_.find(opener_target);
      if (it == self->own_popups_.end())
        return;
      for (auto p = it->second.begin(); p != it->second.end(); ++p) {
        if (p->id != id)
          continue;
        auto then = p->opened;
        it->second.erase(p);
        if (it->second.empty())
          self->own_popups_.erase(it);
        then("");
        return;
      }
    });
  };
  // In a world of its own, so the page's own window.open cannot stand in.
  // The popup's first document takes the title the window is found by;
  // dropping its opener keeps the pages apart.
  const std::string script =
      "(() => { const w = open('', '', 'popup,width=" +
      std::to_string(std::max(100, width)) +
      ",height=" + std::to_string(std::max(100, height)) +
      "'); if (!w) return false; w.document.title = " + Json(title).dump() +
      "; w.opener = null; return true; })()";
  opener->Send(
      "Page.createIsolatedWorld",
      {{"frameId", main->devtools_id()}, {"worldName", "lorvan-windows"}},
      [opener, script, give_up](const DevToolsResult& world) {
        if (!world.ok) {
          give_up();
          return;
        }
        opener->Send(
            "Runtime.evaluate",
            {{"expression", script},
             {"contextId", world.result.value("executionContextId", 0)},
             {"userGesture", true},
             {"returnByValue", true}},
            [give_up](const DevToolsResult& r) {
              const bool ok = r.ok && r.result.contains("result") &&
                              r.result["result"].value("value", false);
              if (!ok)
                give_up();
            });
      });
  return true;
}

void BrowserProcess::EarlyAttach::Finish(const DevToolsResult& r) {
  DevToolsCallback run;
  {
    std::lock_guard<std::mutex> lock(mutex);
    result = r;
    run.swap(then);
  }
  if (run)
    run(r);
}

void BrowserProcess::EarlyAttach::Then(DevToolsCallback done) {
  std::optional<DevToolsResult> ready;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!result) {
      then = std::move(done);
      return;
    }
    ready = result;
  }
  done(*ready);
}

void BrowserProcess::AttachBrowser(CefRefPtr<BrowserImpl> browser,
                                   const std::string& url) {
  BrowserProcess* self = this;
  auto attached = [self, browser, url](const DevToolsResult& r) {
    if (!r.ok) {
      LORVAN_LOG(kError, "cannot attach to a window: %s",
                 r.error_message.c_str());
      return;
    }
    std::string session = r.result.value("sessionId", "");
    RunOnUI([self, browser, url, session] {
      if (g_process != self)
        return;
      browser->set_session_id(session);
      self->browsers_[browser->GetIdentifier()] = browser;
      self->by_session_[session] = browser;
      // Domains first; commands of one session run in order, so the
      // navigation below comes after the page scripts are installed.
      browser->SendSetup("Page.enable", Json::object());
      browser->SendSetup("Runtime.enable", Json::object());
      browser->SendSetup("Network.enable", NetworkObserver::EnableParams());
      browser->SendSetup("Target.setAutoAttach",
                         {{"autoAttach", true},
                          {"waitForDebuggerOnStart", true},
                          {"flatten", true}});
      if (WindowlessView* view = browser->windowless())
        view->Start();
      self->transport_->SendCommand(
          "", "Browser.getWindowForTarget",
          {{"targetId", browser->target_id()}},
          [browser](const DevToolsResult& w) {
            if (w.ok)
              browser->set_window_id(w.result.value("windowId", 0));
          });
      PageHooks::OnBrowserAttached(browser);
      for (const auto& [source, binding] : self->document_scripts_)
        browser->InstallDocumentScript(source, binding);
      browser->SendSetup("Page.getNavigationHistory", Json::object(), "",
                         [browser](const DevToolsResult& h) {
                           // The blank page the window started with is no
                           // history entry of the browser.
                           if (h.ok && h.result.contains("entries"))
                             browser->set_history_base(
                                 static_cast<int>(h.result["entries"].size()));
                         });
      // OnAfterCreated needs no answer: what it sends follows the set-up
      // above, and the navigation waits for all of it. One wait for the
      // start page's renderer instead of two.
      browser->WhenWindowSearched([self, browser, url] {
        if (g_process != self || browser->closed())
          return;
        browser->MarkCreated();
        CefRefPtr<CefClient> client = browser->GetClient();
        if (auto ls = client ? client->GetLifeSpanHandler() : nullptr)
          ls->OnAfterCreated(browser.get());
        DecideContextMenu(browser);
        // Routers made in OnAfterCreated install their page scripts as
        // setup commands; navigate once those are in.
        browser->WhenSetupDone([browser, url] {
          if (!url.empty() && !browser->closed())
            browser->GetMainFrame()->LoadURL(url);
        });
      });
    });
  };
  if (early_attach_ && early_attach_->target == browser->target_id()) {
    // Continued in a task of its own, as an answer would be: never inside
    // CreateBrowser.
    std::shared_ptr<EarlyAttach> early = std::move(early_attach_);
    early->Then([attached](const DevToolsResult& r) {
      CefPostTask(TID_UI, [attached, r] { attached(r); });
    });
    return;
  }
  transport_->SendCommand(
      "", "Target.attachToTarget",
      {{"targetId", browser->target_id()}, {"flatten", true}}, attached);
}

void BrowserProcess::AddDocumentScript(const std::string& source,
                                       const std::string& binding) {
  for (const auto& s : document_scripts_) {
    if (s.first == source && s.second == binding)
      return;
  }
  document_scripts_.emplace_back(source, binding);
  for (auto& [id, browser] : browsers_)
    browser->InstallDocumentScript(source, binding);
}

CefRefPtr<BrowserImpl> BrowserProcess::BrowserBySession(
    const std::string& session) {
  auto it = by_session_.find(session);
  return it == by_session_.end() ? nullptr : it->second;
}

CefRefPtr<BrowserImpl> BrowserProcess::BrowserByTarget(
    const std::string& target) {
  for (auto& [id, browser] : browsers_) {
    if (browser->target_id() == target)
      return browser;
  }
  return nullptr;
}

std::vector<CefRefPtr<BrowserImpl>> BrowserProcess::Browsers() {
  std::vector<CefRefPtr<BrowserImpl>> out;
  for (auto& [id, browser] : browsers_)
    out.push_back(browser);
  return out;
}

void BrowserProcess::MapChildSession(const std::string& session,
                                     BrowserImpl* browser) {
  by_session_[session] = browser;
}

void BrowserProcess::RemoveBrowser(BrowserImpl* browser) {
  CefRefPtr<BrowserImpl> keep(browser);
  for (auto it = by_session_.begin(); it != by_session_.end();) {
    if (it->second.get() == browser)
      it = by_session_.erase(it);
    else
      ++it;
  }
  browsers_.erase(browser->GetIdentifier());
}

void BrowserProcess::OnSessionEvent(const std::string& method,
                                    const Json& params,
                                    const std::string& session) {
  CefRefPtr<BrowserImpl> browser = BrowserBySession(session);
  if (browser)
    browser->HandleEvent(method, params, session);
}

const std::unordered_map<std::string_view, BrowserProcess::EventHandler>&
BrowserProcess::EventHandlers() {
  using P = BrowserProcess;
  static const std::unordered_map<std::string_view, EventHandler> handlers = {
      {"Target.targetDestroyed", &P::OnTargetDestroyed},
      {"Target.detachedFromTarget", &P::OnDetachedFromTarget},
      {"Target.targetCrashed", &P::OnTargetCrashed},
      {"Target.targetCreated", &P::OnTargetCreated},
      {"Target.targetInfoChanged", &P::OnTargetInfoChanged},
      {"Fetch.requestPaused", &P::OnDocumentRequest},
      // Titles come from the page itself (see page_hooks.cc), not from
      // Target.targetInfoChanged.
      {"Browser.downloadWillBegin",
       [](P&, const Json& p) {
         PageHooks::OnDownloadEvent(nullptr, "Browser.downloadWillBegin", p);
       }},
      {"Browser.downloadProgress",
       [](P&, const Json& p) {
         PageHooks::OnDownloadEvent(nullptr, "Browser.downloadProgress", p);
       }},
  };
  return handlers;
}

void BrowserProcess::OnBrowserEvent(const std::string& method,
                                    const Json& params) {
  const auto& handlers = EventHandlers();
  auto it = handlers.find(method);
  if (it != handlers.end())
    it->second(*this, params);
}

void BrowserProcess::OnTargetDestroyed(const Json& params) {
  std::string target = params.value("targetId", "");
  known_targets_.erase(target);
  openings_.erase(target);
  closing_cancelled_.erase(target);
  if (auto popup = popup_openers_.find(target); popup != popup_openers_.end()) {
    if (CefRefPtr<BrowserImpl> opener = BrowserByTarget(popup->second))
      opener->popups().DropTarget(target);
    popup_openers_.erase(popup);
  }
  if (CefRefPtr<BrowserImpl> browser = BrowserByTarget(target))
    browser->FinishClose();
}

void BrowserProcess::OnDetachedFromTarget(const Json& params) {
  std::string session = params.value("sessionId", "");
  CefRefPtr<BrowserImpl> browser = BrowserBySession(session);
  if (browser && browser->session_id() == session)
    browser->FinishClose();
}

void BrowserProcess::OnTargetCrashed(const Json& params) {
  if (CefRefPtr<BrowserImpl> browser =
          BrowserByTarget(params.value("targetId", "")))
    browser->OnCrashed(params.value("status", ""));
}

void BrowserProcess::OnDisconnected(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (exit_reason_.empty())
      exit_reason_ = reason;
  }
  LORVAN_LOG(kError, "Chromium went away (%s)", reason.c_str());
  for (auto& browser : Browsers())
    browser->FinishClose();
}

}  // namespace lorvan::cef

// ------------------------------------------------------ framework statics

bool CefBrowserHost::CreateBrowser(
    const CefWindowInfo& windowInfo,
    CefRefPtr<CefClient> client,
    const CefString& url,
    const CefBrowserSettings& settings,
    CefRefPtr<CefDictionaryValue> extra_info,
    CefRefPtr<CefRequestContext> request_context) {
  lorvan::cef::BrowserProcess* process = lorvan::cef::BrowserProcess::Get();
  if (!process || !process->transport()->IsConnected())
    return false;
  process->CreateBrowser(client, url, windowInfo, settings, extra_info);
  return true;
}
