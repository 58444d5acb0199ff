/*
 * Pairs page requests for a window with popup targets, whichever side comes first. The first to
 * arrive is queued, and the later one takes it out of the queue, so a request or target is handed
 * out at most once. AddNewTarget only looks for a request and queues nothing; a target starts to
 * wait in AddTarget, once its address is known. Each Add call first expires old requests, so the
 * times passed in must not go backwards.
 */
#include "platform/cef/browser/popup_matcher.h"

#include <algorithm>
#include <iterator>

namespace lorvan::cef {

std::string PopupAddress(const std::string& url) {
  const std::string bare = url.substr(0, url.find('#'));
  return bare.empty() ? "about:blank" : bare;
}

// Targets are dropped by their owner, which closes them.
void PopupMatcher::Expire(Clock::time_point now) {
  // Requests are appended with their arrival time, so the front is the oldest and the loop can
  // stop at the first one young enough. One aged exactly kBound stays.
  while (!requests_.empty() && now - requests_.front().since > kBound)
    requests_.pop_front();
}

std::optional<PopupMatcher::Match> PopupMatcher::AddRequest(
    PopupRequest request,
    Clock::time_point now) {
  Expire(now);
  // Taken before the request is moved from below.
  const std::string url = PopupAddress(request.url);
  auto target = std::find_if(targets_.begin(), targets_.end(),
                             [&](const Target& t) { return t.url == url; });
  if (target == targets_.end()) {
    requests_.push_back({std::move(request), now});
    return std::nullopt;
  }
  Match match{target->id, std::move(request)};
  targets_.erase(target);
  return match;
}

std::optional<PopupMatcher::Match> PopupMatcher::AddTarget(
    const std::string& target,
    const std::string& url,
    Clock::time_point now) {
  Expire(now);
  const std::string address = PopupAddress(url);
  // The oldest of those with its address: one a blocked twin left behind
  // asked for the same page.
  auto request = std::find_if(
      requests_.begin(), requests_.end(),
      [&](const Request& r) { return PopupAddress(r.request.url) == address; });
  if (request == requests_.end()) {
    targets_.push_back({target, address, now});
    return std::nullopt;
  }
  Match match{target, std::move(request->request)};
  requests_.erase(request);
  return match;
}

std::optional<PopupMatcher::Match> PopupMatcher::AddNewTarget(
    const std::string& target,
    Clock::time_point now) {
  Expire(now);
  auto fresh = [&](const Request& r) {
    return r.request.user_gesture && now - r.since <= kFresh;
  };
  auto request = std::find_if(requests_.begin(), requests_.end(), fresh);
  // A second fresh request after the first makes the choice ambiguous, so neither is taken and
  // both stay queued for AddTarget to match by address.
  if (request == requests_.end() ||
      std::find_if(std::next(request), requests_.end(), fresh) !=
          requests_.end())
    return std::nullopt;
  Match match{target, std::move(request->request)};
  requests_.erase(request);
  return match;
}

void PopupMatcher::DropTarget(const std::string& target) {
  targets_.erase(
      std::remove_if(targets_.begin(), targets_.end(),
                     [&](const Target& t) { return t.id == target; }),
      targets_.end());
}

bool PopupMatcher::Waiting(const std::string& target) const {
  return std::any_of(targets_.begin(), targets_.end(),
                     [&](const Target& t) { return t.id == target; });
}

}  // namespace lorvan::cef
