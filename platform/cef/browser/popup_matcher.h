// Internal: pairs the windows a page asked for (Page.windowOpen) with the
// targets Chromium made for them. Chromium tells of every window.open, also
// of those its popup blocker refuses, so requests are matched by address,
// not by order; a request no target answers within the bound is dropped, and
// a target no request answers within it is nobody's.
#ifndef LORVAN_PLATFORM_CEF_BROWSER_POPUP_MATCHER_H_
#define LORVAN_PLATFORM_CEF_BROWSER_POPUP_MATCHER_H_

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace lorvan::cef {

struct PopupRequest {
  std::string url, name;
  std::vector<std::string> features;
  bool user_gesture = false;
};

class PopupMatcher {
 public:
  using Clock = std::chrono::steady_clock;
  // Generous: on a loaded machine a target's first document can be slow
  // to show, and only a blocked twin of the same address could take it.
  static constexpr Clock::duration kBound = std::chrono::seconds(10);
  // How recent a gesture's request must be to answer a new target.
  static constexpr Clock::duration kFresh = std::chrono::seconds(1);

  struct Match {
    std::string target;
    PopupRequest request;
  };

  // The page asked for a window: the target that was waiting for it, if any.
  std::optional<Match> AddRequest(PopupRequest request, Clock::time_point now);
  // A popup target as Chromium makes it, before its address shows (which
  // it may never do: Chromium can end it first): the request it answers
  // when that is beyond doubt, the only one made with a user's gesture a
  // moment ago (a blocked twin has none, its gesture was used up).
  std::optional<Match> AddNewTarget(const std::string& target,
                                    Clock::time_point now);
  // A popup target's first address (its first document, or about:blank):
  // the request it answers, if any; otherwise it waits for one.
  std::optional<Match> AddTarget(const std::string& target,
                                 const std::string& url,
                                 Clock::time_point now);
  // Forgets a target (it went, or waited the bound and is closed).
  void DropTarget(const std::string& target);
  bool Waiting(const std::string& target) const;

 private:
  struct Request {
    PopupRequest request;
    Clock::time_point since;
  };
  struct Target {
    std::string id, url;
    Clock::time_point since;
  };
  void Expire(Clock::time_point now);

  std::deque<Request> requests_;
  std::deque<Target> targets_;
};

// The address without its fragment (document requests carry none), and
// the empty one as about:blank.
std::string PopupAddress(const std::string& url);

}  // namespace lorvan::cef

#endif  // LORVAN_PLATFORM_CEF_BROWSER_POPUP_MATCHER_H_
