// The pages that appear in Chromium: windows a browser of the host opened,
// a page's popups, and the pages nobody asked for (Chromium's own, opened by
// its keys and menus), which are closed at once.
#include "platform/cef/browser/browser_process.h"

#include <chrono>
#include <cstdlib>
#include <optional>

#include "base/log.h"
#include "platform/cef/browser/x11_embedder.h"
#include "platform/cef/runtime/cef_task.h"

namespace lorvan::cef {

void BrowserProcess::OnTargetCreated(const Json& params) {
  const Json& info = params["targetInfo"];
  std::string target = info.value("targetId", "");
  if (known_targets_.count(target))
    return;
  known_targets_.insert(target);
  if (info.value("type", "") != "page")
    return;
  if (info.contains("openerId")) {
    // A window we opened for a browser of the host.
    auto own = own_popups_.find(info.value("openerId", ""));
    if (own != own_popups_.end()) {
      auto opened = own->second.front().opened;
      own->second.pop_front();
      if (own->second.empty())
        own_popups_.erase(own);
      opened(target);
      return;
    }
    // A page's popup: OnBeforePopup decides, before it loads, once it is
    // matched to the page's request by its address.
    CefRefPtr<BrowserImpl> opener = BrowserByTarget(info.value("openerId", ""));
    if (opener && !opener->closed()) {
      openings_[target];
      popup_openers_[target] = opener->target_id();
      if (std::optional<PopupMatcher::Match> match =
              opener->popups().AddNewTarget(target,
                                            PopupMatcher::Clock::now())) {
        AdoptPopup(target, opener, match->request);
        return;
      }
      const std::string url = info.value("url", "");
      if (!url.empty())
        PopupAddressKnown(target, url);
      return;
    }
  }
  // Ours, or closed once it shows what it is.
  if (creating_targets_ > 0) {
    openings_[target];
    held_targets_.push_back(info);
    return;
  }
  OnUnaskedTarget(info);
}

void BrowserProcess::OnDocumentRequest(const Json& params) {
  const std::string target = params.value("frameId", "");
  const std::string request = params.value("requestId", "");
  auto it = openings_.find(target);
  if (it == openings_.end()) {
    // Every other frame's document: a page that goes, or a frame in one.
    transport_->SendCommand("", "Fetch.continueRequest",
                            {{"requestId", request}});
    return;
  }
  if (!it->second.go) {
    it->second.held.push_back(request);
    if (popup_openers_.count(target) && params.contains("request") &&
        params["request"].is_object())
      PopupAddressKnown(target, params["request"].value("url", ""));
    return;
  }
  transport_->SendCommand(
      "", "Fetch.failRequest",
      {{"requestId", request}, {"errorReason", "BlockedByClient"}});
  // An unasked page shows what it is by the document it asks for.
  auto blank = unasked_blank_.find(target);
  if (blank != unasked_blank_.end()) {
    const std::string opener = blank->second;
    unasked_blank_.erase(blank);
    std::string url;
    if (params.contains("request") && params["request"].is_object())
      url = params["request"].value("url", "");
    CloseUnasked(target, url, opener);
  }
}

void BrowserProcess::DecideOpening(const std::string& target, bool go) {
  auto it = openings_.find(target);
  if (it == openings_.end() || it->second.go)
    return;  // going already, or refused for good
  std::vector<std::string> held;
  held.swap(it->second.held);
  if (go)
    openings_.erase(it);
  else
    it->second.go = false;
  for (const std::string& request : held) {
    if (go) {
      transport_->SendCommand("", "Fetch.continueRequest",
                              {{"requestId", request}});
    } else {
      transport_->SendCommand(
          "", "Fetch.failRequest",
          {{"requestId", request}, {"errorReason", "BlockedByClient"}});
    }
  }
}

void BrowserProcess::CloseCancelled(const std::string& target) {
  if (!known_targets_.count(target) ||
      !closing_cancelled_.insert(target).second)
    return;
  transport_->SendCommand("", "Target.closeTarget", {{"targetId", target}});
}

void BrowserProcess::CreateTarget(const Json& params, DevToolsCallback done) {
  ++creating_targets_;
  BrowserProcess* self = this;
  transport_->SendCommand(
      "", "Target.createTarget", params, [self, done](const DevToolsResult& r) {
        const std::string created =
            r.ok ? r.result.value("targetId", "") : std::string();
        RunOnUI([self, created] {
          if (BrowserProcess::Get() != self)
            return;
          if (!created.empty()) {
            self->known_targets_.insert(created);
            self->DecideOpening(created, true);
          }
          if (--self->creating_targets_ > 0)
            return;
          std::vector<Json> held;
          held.swap(self->held_targets_);
          for (const Json& info : held) {
            if (info.value("targetId", "") != created)
              self->OnUnaskedTarget(info);
          }
        });
        done(r);
      });
}

namespace {

// An address a page of the web has, as opposed to Chromium's own pages.
bool IsWebAddress(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

bool IsBlankAddress(const std::string& url) {
  return url.empty() || url == "about:blank";
}

// How long an unasked page without an address may take to show one.
constexpr int64_t kUnaskedAddressWaitMs = 1000;

}  // namespace

void BrowserProcess::OnUnaskedTarget(const Json& info) {
  const std::string target = info.value("targetId", "");
  const std::string url = info.value("url", "");
  const std::string opener = info.value("openerId", "");
  openings_[target];
  DecideOpening(target, false);
  if (!IsBlankAddress(url)) {
    CloseUnasked(target, url, opener);
    return;
  }
  unasked_blank_[target] = opener;
  BrowserProcess* self = this;
  CefPostDelayedTask(
      TID_UI,
      [self, target] {
        if (BrowserProcess::Get() != self)
          return;
        auto it = self->unasked_blank_.find(target);
        if (it == self->unasked_blank_.end())
          return;
        const std::string opener = it->second;
        self->unasked_blank_.erase(it);
        self->CloseUnasked(target, "", opener);
      },
      kUnaskedAddressWaitMs);
}

void BrowserProcess::OnTargetInfoChanged(const Json& params) {
  const Json& info = params["targetInfo"];
  // A popup to about:blank shows its address here, having no document.
  if (popup_openers_.count(info.value("targetId", "")) &&
      !info.value("url", "").empty())
    PopupAddressKnown(info.value("targetId", ""), info.value("url", ""));
  auto it = unasked_blank_.find(info.value("targetId", ""));
  const std::string url = info.value("url", "");
  if (it == unasked_blank_.end() || IsBlankAddress(url))
    return;
  const std::string target = it->first, opener = it->second;
  unasked_blank_.erase(it);
  CloseUnasked(target, url, opener);
}

void BrowserProcess::CloseUnasked(const std::string& target,
                                  const std::string& url,
                                  const std::string& opener) {
  transport_->SendCommand("", "Target.closeTarget", {{"targetId", target}});
  LORVAN_LOG(kInfo, "closed a window the client did not open: %s",
             url.empty() ? "(no address)" : url.c_str());
  if (!IsWebAddress(url))
    return;
  // The page it came from, else the first browser of the host.
  CefRefPtr<BrowserImpl> source = BrowserByTarget(opener);
  if (!source || source->closed() || !source->created()) {
    source = nullptr;
    for (auto& [id, browser] : browsers_) {
      if (browser->created() && !browser->closed()) {
        source = browser;
        break;
      }
    }
  }
  CefRefPtr<CefClient> client = source ? source->GetClient() : nullptr;
  CefRefPtr<CefRequestHandler> handler =
      client ? client->GetRequestHandler() : nullptr;
  if (handler) {
    handler->OnOpenURLFromTab(source.get(), source->GetMainFrame(), url,
                              WOD_NEW_FOREGROUND_TAB, true);
  }
}

void BrowserProcess::PopupAddressKnown(const std::string& target,
                                       const std::string& url) {
  auto it = popup_openers_.find(target);
  if (it == popup_openers_.end())
    return;
  CefRefPtr<BrowserImpl> opener = BrowserByTarget(it->second);
  if (!opener || opener->closed()) {
    ExpirePopup(target);
    return;
  }
  if (opener->popups().Waiting(target))
    return;  // its first address counts
  std::optional<PopupMatcher::Match> match =
      opener->popups().AddTarget(target, url, PopupMatcher::Clock::now());
  if (match) {
    AdoptPopup(target, opener, match->request);
    return;
  }
  // Its request may still be on its way, but not for ever.
  BrowserProcess* self = this;
  CefPostDelayedTask(
      TID_UI,
      [self, target] {
        if (BrowserProcess::Get() == self)
          self->ExpirePopup(target);
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(
          PopupMatcher::kBound)
          .count());
}

void BrowserProcess::ExpirePopup(const std::string& target) {
  auto it = popup_openers_.find(target);
  if (it == popup_openers_.end())
    return;
  if (CefRefPtr<BrowserImpl> opener = BrowserByTarget(it->second))
    opener->popups().DropTarget(target);
  popup_openers_.erase(it);
  // Nobody's request: it never loads, and nothing opens it elsewhere.
  LORVAN_LOG(kInfo, "closed a popup no request of its page asked for");
  DecideOpening(target, false);
  CloseCancelled(target);
}

void BrowserProcess::AdoptPopup(const std::string& target,
                                CefRefPtr<BrowserImpl> opener,
                                const PopupRequest& request) {
  if (!popup_openers_.erase(target))
    return;
  if (!opener || opener->closed()) {
    DecideOpening(target, false);
    CloseCancelled(target);
    return;
  }
  CefPopupFeatures features;
  for (const std::string& f : request.features) {
    size_t eq = f.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = f.substr(0, eq);
    int value = std::atoi(f.c_str() + eq + 1);
    if (key == "left" || key == "screenx")
      features.x = value, features.xSet = 1;
    else if (key == "top" || key == "screeny")
      features.y = value, features.ySet = 1;
    else if (key == "width" || key == "innerwidth")
      features.width = value, features.widthSet = 1;
    else if (key == "height" || key == "innerheight")
      features.height = value, features.heightSet = 1;
  }
  cef_window_open_disposition_t disposition =
      features.widthSet || features.heightSet ? WOD_NEW_POPUP
                                              : WOD_NEW_FOREGROUND_TAB;
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client = opener->GetClient();
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra;
  bool no_javascript_access = false;
  CefRefPtr<CefLifeSpanHandler> handler =
      client ? client->GetLifeSpanHandler() : nullptr;
  bool cancel = handler && handler->OnBeforePopup(
                               opener.get(), opener->GetMainFrame(),
                               request.url, request.name, disposition,
                               request.user_gesture, features, window_info,
                               client, settings, extra, &no_javascript_access);
  if (cancel) {
    // Its document never leaves Chromium, and it closes at once.
    DecideOpening(target, false);
    CloseCancelled(target);
    return;
  }
  CefRefPtr<BrowserImpl> popup =
      new BrowserImpl(next_browser_id_++, client, target, /*is_popup=*/true);
  popup->set_opener_window(opener->GetWindowHandle());
  // Its window is Chromium's own, on the desktop.
  if (CanEmbed())
    X11Embedder::Get()->ShowStrays();
  // The popup loads what its opener asked for by itself.
  DecideOpening(target, true);
  AttachBrowser(popup, "");
}

}  // namespace lorvan::cef
