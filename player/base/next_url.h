// The next-URL exchange: a player whose URL failed asks the page for
// another one through the context (key 23); the page answers with the
// "nextUrl" action. Each instance keeps its own pending answer, so the page's
// answer reaches the player of the element it was sent to.
#ifndef LORVAN_PLAYER_BASE_NEXT_URL_H_
#define LORVAN_PLAYER_BASE_NEXT_URL_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "player/base/app_ctx.h"
#include "player/base/page_message.h"

namespace player {

// Longest URL and host an answer may carry, in bytes.
constexpr size_t kNextUrlMaxUrl = 8192;
constexpr size_t kNextUrlMaxHost = 255;

class NextUrlAnswer {
 public:
  NextUrlAnswer();
  ~NextUrlAnswer();
  NextUrlAnswer(const NextUrlAnswer&) = delete;
  NextUrlAnswer& operator=(const NextUrlAnswer&) = delete;

  // The page's answer; `url` and `host` are null when the page's values are
  // not texts (a missing host is an empty one). With code 0 the texts become
  // the pending answer; an answer without a URL text, or with a URL or host
  // holding CR, LF or NUL or longer than the limits, is refused with a trace
  // line in ctx's log and changes nothing. Returns whether it was taken.
  bool SetAnswer(APPCtx* ctx,
                 int32_t code,
                 const std::string* url,
                 const std::string* host);

  // The empty state; texts never handed over are freed.
  void Reset();

  // The instance's getNextUrlInfo. A new request (code other than -35)
  // posts the page's "error"/"nextUrl" event and answers -35; a poll answers
  // the pending code, and with code 0 hands the texts (av_malloc'd, the
  // asker frees them with av_free) and their sizes over and empties the
  // pending answer.
  int32_t Ask(PagePoster* poster, NextUrlInfo* info);

 private:
  void EmptyLocked();

  std::mutex mu_;
  NextUrlInfo pending_{};
};

}  // namespace player

#endif  // LORVAN_PLAYER_BASE_NEXT_URL_H_
