/*
 * Tracks one browser's frames and the page contexts that belong to them, as DevTools events report
 * both. A created context is mapped to its frame, which then runs its queued scripts; a lost
 * context or frame is passed on to PageHooks. One mutex covers both maps and is released before
 * scripts are flushed or PageHooks is called. The main frame is made with the tree and stays in
 * it.
 */
#include "platform/cef/browser/frame_tree.h"

#include "platform/cef/browser/browser_process.h"
#include "platform/cef/browser/page_hooks.h"

namespace lorvan::cef {

namespace {

int64_t NextFrameIdentifier() {
  BrowserProcess* process = BrowserProcess::Get();
  return process ? process->NextFrameIdentifier() : 1;
}

}  // namespace

FrameTree::FrameTree(BrowserImpl* browser, const std::string& main_id)
    : browser_(browser),
      main_(new FrameImpl(browser,
                          main_id,
                          NextFrameIdentifier(),
                          /*is_main=*/true)) {
  // Listed like any other frame, so Ensure finds it and does not make a second, non-main one.
  frames_[main_id] = main_;
}

CefRefPtr<FrameImpl> FrameTree::Find(const std::string& devtools_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = frames_.find(devtools_id);
  return it == frames_.end() ? nullptr : it->second;
}

CefRefPtr<FrameImpl> FrameTree::FindByIdentifier(int64_t identifier) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, frame] : frames_) {
    if (frame->GetIdentifier() == identifier)
      return frame;
  }
  return nullptr;
}

CefRefPtr<FrameImpl> FrameTree::FindByContext(const std::string& session,
                                              int context_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The session is part of the key because two sessions may use the same context id.
  auto it = contexts_.find({session, context_id});
  if (it == contexts_.end())
    return nullptr;
  // This can miss: OnFrameDetached drops the frame but leaves its context entries.
  auto frame = frames_.find(it->second);
  return frame == frames_.end() ? nullptr : frame->second;
}

std::vector<CefRefPtr<FrameImpl>> FrameTree::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<CefRefPtr<FrameImpl>> all;
  for (auto& [id, frame] : frames_)
    all.push_back(frame);
  return all;
}

size_t FrameTree::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

// An empty session leaves a known frame's session alone. Callers must not hold mutex_, since it is
// locked here.
CefRefPtr<FrameImpl> FrameTree::Ensure(const std::string& devtools_id,
                                       const std::string& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = frames_.find(devtools_id);
  if (it != frames_.end()) {
    if (!session.empty())
      it->second->SetSessionId(session);
    return it->second;
  }
  CefRefPtr<FrameImpl> frame =
      new FrameImpl(browser_, devtools_id, NextFrameIdentifier(), false);
  frame->SetSessionId(session);
  frames_[devtools_id] = frame;
  return frame;
}

void FrameTree::OnContextCreated(const Json& params,
                                 const std::string& session) {
  const Json& ctx = params["context"];
  // The conditional yields a temporary that the reference keeps alive, so a missing auxData reads
  // as null and the event is ignored below.
  const Json& aux = ctx.contains("auxData") ? ctx["auxData"] : Json();
  if (!aux.is_object() || !aux.value("isDefault", false))
    return;
  std::string frame_id = aux.value("frameId", "");
  int id = ctx.value("id", 0);
  CefRefPtr<FrameImpl> frame = Ensure(frame_id, session);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    contexts_[{session, id}] = frame_id;
  }
  // The id must be set before the flush, which does nothing while it is 0.
  frame->set_context_id(id);
  frame->set_context_origin(ctx.value("origin", ""));
  frame->FlushQueuedScripts();
}

void FrameTree::OnContextDestroyed(const Json& params,
                                   const std::string& session) {
  int id = params.value("executionContextId", 0);
  std::string frame_id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = contexts_.find({session, id});
    if (it == contexts_.end())
      return;
    frame_id = it->second;
    contexts_.erase(it);
  }
  CefRefPtr<FrameImpl> frame = Find(frame_id);
  // A newer context may already have taken over. If context 5 replaced 3, the late end of 3 must
  // not clear 5.
  if (frame && frame->context_id() == id) {
    frame->set_context_id(0);
    PageHooks::OnContextGone(browser_, frame, id);
  }
}

void FrameTree::OnContextsCleared(const std::string& session) {
  // Collected under the lock and handled after it, so code reached through PageHooks can look
  // frames up without locking mutex_ twice.
  std::vector<std::pair<CefRefPtr<FrameImpl>, int>> gone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = contexts_.begin(); it != contexts_.end();) {
      if (it->first.first == session) {
        auto f = frames_.find(it->second);
        if (f != frames_.end())
          gone.emplace_back(f->second, it->first.second);
        it = contexts_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [frame, id] : gone) {
    if (frame->context_id() == id) {
      frame->set_context_id(0);
      PageHooks::OnContextGone(browser_, frame, id);
    }
  }
}

void FrameTree::OnFrameAttached(const Json& params,
                                const std::string& session) {
  Ensure(params.value("frameId", ""), session)
      ->SetParentId(params.value("parentFrameId", ""));
}

void FrameTree::OnFrameDetached(const Json& params) {
  if (params.value("reason", "") == "swap")
    return;  // moves to a session of its own
  std::string id = params.value("frameId", "");
  CefRefPtr<FrameImpl> frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(id);
    // Unknown frames are ignored, and the main frame is never removed.
    if (it == frames_.end() || it->second == main_)
      return;
    frame = it->second;
    frames_.erase(it);
  }
  // The frame has left the map but is still valid during this call; the local reference keeps it
  // alive.
  PageHooks::OnFrameGone(browser_, frame);
  frame->Invalidate();
}

// Scripts still queued in the frames stay there and run when a new context is reported. PageHooks
// is not told here.
void FrameTree::ForgetContexts() {
  std::lock_guard<std::mutex> lock(mutex_);
  contexts_.clear();
  for (auto& [id, frame] : frames_)
    frame->set_context_id(0);
}

// The frames stay in the map, so lookups still find them, but IsValid() is now false.
void FrameTree::InvalidateAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [id, frame] : frames_)
    frame->Invalidate();
}

}  // namespace lorvan::cef
