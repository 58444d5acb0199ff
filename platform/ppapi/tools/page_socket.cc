/*
 * Carries the traffic between plug-in instances and the pages that show them, over WebSocket
 * connections on 127.0.0.1. A session is registered with Allow(), claimed by one connection that
 * presents its secret, and ended by Revoke() or by its connection closing after that. Page text is
 * parsed on the service thread and posted as tasks to the host's loop; messages, cursors and
 * frames travel the other way through the session, which is guarded by one mutex. Other threads
 * only change the session and wake the service thread, which does the socket writes. Frames are
 * cut down to the rectangle that changed, converted from premultiplied BGRA to straight RGBA, and
 * held to one unacknowledged frame per session.
 */
#include "page_socket.h"

#include <libwebsockets.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "ppapi/host/pepper_protocol.h"
#include "ppapi/var/var_json.h"

namespace lorvan::ppapi {
namespace {

using nlohmann::json;

// A page message above this closes the connection.
constexpr size_t kMaxMessage = 64u << 20;
// Each binary message starts with seven 32-bit little-endian words, 28 bytes: frame width and
// height, the rectangle's x, y, width and height, and the low 32 bits of the frame's serial. The
// RGBA rows of the rectangle follow with no padding.
constexpr size_t kHeaderWords = 7;

// Lives in State::sessions under State::mutex, from Allow() until it is both closing and without a
// connection. Texts and a pending frame may gather before a page connects.
struct Session {
  std::string secret;
  std::string origin;
  // Set by the first accepted connection and not cleared when that connection closes, so a session
  // admits one connection in its life.
  bool used = false;
  lws* wsi = nullptr;
  // Set by Revoke(). The entry stays in the map until the service thread has seen its connection
  // close, because `wsi` is still in use until then.
  bool closing = false;
  std::deque<std::string> texts;
  // The newest frame not sent yet, and the last one sent: the page draws
  // the rectangles where each frame differs from the one before it. Frames
  // are shared with the host, never copied.
  std::shared_ptr<const Frame> pending;
  std::shared_ptr<const Frame> last_sent;
  // True from the moment Write() takes a frame until the page's ack, or until the frame turns out
  // to equal the one before it. Meanwhile newer frames wait in `pending`.
  bool in_flight = false;
};

// A frame message going out in fragments: the rows of `rect` from `row` on
// are still to be converted and written.
struct Sending {
  // A reference of its own keeps the pixels alive between writable callbacks, whatever happens to
  // the session's `last_sent` in the meantime.
  std::shared_ptr<const Frame> frame;
  int32_t rect[4];
  // Counted from the top of `rect`, not of the frame; 0 also marks the fragment that carries the
  // header.
  int32_t row;
};

// Per connection (libwebsockets allocates it zeroed). The service thread's
// own: `out` holds one fragment, kept from one to the next.
struct Connection {
  // Negated by Receive() to mark a connection that must close: Write() then returns -1 and no more
  // commands run. The CLOSED callback undoes the sign to find the session.
  PP_Instance instance;
  std::string* rx;
  std::vector<uint8_t>* out;
  Sending* sending;
};

// A frame's rows go out about this many bytes at a time, each converted
// just before it is written: the page reads the first while the rest are
// converted, and a fragment stays in the cache from its conversion to its
// write.
constexpr size_t kFragmentBytes = 256u << 10;

// Collects the differences of all byte pairs in `diff` instead of returning at the first, so the
// time taken does not tell where two strings of equal length part. Strings of different lengths
// are told apart at once.
bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string Header(lws* wsi, lws_token_indexes token) {
  int n = lws_hdr_total_length(wsi, token);
  if (n <= 0)
    return {};
  // One byte more than the header's length, for the terminating NUL that lws_hdr_copy writes; the
  // resize below drops it again. A missing header and a failed copy both give an empty string.
  std::string value(static_cast<size_t>(n) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), n + 1, token) < 0)
    return {};
  value.resize(static_cast<size_t>(n));
  return value;
}

// Absent keys pass; a key that is present must hold a finite number. Command() calls this before
// ParseInputEvent().
bool FiniteNumbers(const json& event) {
  for (const char* key : {"x", "y", "dx", "dy"}) {
    auto it = event.find(key);
    if (it != event.end() &&
        (!it->is_number() || !std::isfinite(it->get<double>())))
      return false;
  }
  return true;
}

// The straight value of premultiplied channel c at alpha a is
// min(255, (255c + a/2) / a) in integers. In single floats,
// (255c + a/2 + 0.5) * (1/a) lies at least 0.5/a from any integer while its
// rounding errors stay below 0.008/a, so truncating it gives the same value
// with one division per pixel, and eight pixels at a time.
inline void StraightPixel(const uint8_t* src, uint8_t* dst) {
  // Source bytes are B, G, R, A and the output is R, G, B, A, hence src[2 - c]. Example: c = 64 at
  // a = 128 gives (16320 + 64.5) / 128 = 128.004, cut to 128, just as the integer formula gives
  // 16384 / 128 = 128. A channel larger than its alpha, such as 200 at 100, would give 510 and is
  // clamped to 255.
  const uint32_t a = src[3];
  if (a == 255) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  } else if (a == 0) {
    dst[0] = dst[1] = dst[2] = 0;
  } else {
    const float inv = 1.0f / static_cast<float>(a);
    const float half = static_cast<float>(a / 2) + 0.5f;
    for (int c = 0; c < 3; c++) {
      const float f = static_cast<float>(src[2 - c]) * 255.0f + half;
      dst[c] = static_cast<uint8_t>(
          std::min<uint32_t>(255u, static_cast<uint32_t>(f * inv)));
    }
  }
  dst[3] = static_cast<uint8_t>(a);
}

void StraightRowScalar(const uint8_t* src, uint8_t* dst, int32_t n) {
  for (int32_t i = 0; i < n; i++, src += 4, dst += 4)
    StraightPixel(src, dst);
}

#if defined(__x86_64__)
// Eight pixels at a time as 32-bit lanes: c * (255/a) + (a/2 + 0.5)/a in
// one fused step per channel (its error stays below 0.012/a), packed back
// with saturation (signed to 16 bits, then unsigned to 8), which also
// clamps at 255 and turns the lanes of alpha 0 (infinite 1/a) into 0.
__attribute__((target("avx2,fma"))) void StraightRowAvx2(const uint8_t* src,
                                                         uint8_t* dst,
                                                         int32_t n) {
  const __m256i alpha_mask = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  // BGRA to RGBA in each pixel.
  const __m256i swap =
      _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, 2,
                       1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  // One channel into the low byte of each 32-bit lane.
  const __m256i red = _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1,
                                       -1, 14, -1, -1, -1, 2, -1, -1, -1, 6, -1,
                                       -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
  // An index of -1 has its top bit set, which makes the shuffle write a zero byte. Each lane then
  // holds its channel as an integer from 0 to 255, ready for the conversion to float.
  const __m256i green = _mm256_setr_epi8(
      1, -1, -1, -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1, 1, -1, -1,
      -1, 5, -1, -1, -1, 9, -1, -1, -1, 13, -1, -1, -1);
  const __m256i blue = _mm256_setr_epi8(
      0, -1, -1, -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1, 0, -1, -1,
      -1, 4, -1, -1, -1, 8, -1, -1, -1, 12, -1, -1, -1);
  // After the packs each 128-bit half holds r0-3 g0-3 b0-3 a0-3.
  const __m256i interleave =
      _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                       4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 f255 = _mm256_set1_ps(255.0f);
  const __m256 f05 = _mm256_set1_ps(0.5f);
  int32_t i = 0;
  for (; i + 8 <= n; i += 8, src += 32, dst += 32) {
    const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
    const __m256i alpha = _mm256_and_si256(p, alpha_mask);
    __m256i out;
    // Blocks that are wholly opaque or wholly transparent skip the division: the first only need
    // their bytes reordered, the second become zero whatever their colour bytes hold, as in
    // StraightPixel().
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(alpha, alpha_mask)) == -1) {
      out = _mm256_shuffle_epi8(p, swap);
    } else if (_mm256_testz_si256(alpha, alpha)) {
      out = _mm256_setzero_si256();
    } else {
      const __m256i a = _mm256_srli_epi32(p, 24);
      const __m256 inv = _mm256_div_ps(one, _mm256_cvtepi32_ps(a));
      const __m256 scale = _mm256_mul_ps(f255, inv);
      const __m256 offset = _mm256_mul_ps(
          _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(a, 1)), f05), inv);
      // A lambda is a function of its own and does not take over the target of the one around it,
      // so the attribute is repeated for the intrinsics to compile.
      auto channel = [&](__m256i pick) __attribute__((target("avx2,fma"))) {
        return _mm256_cvttps_epi32(_mm256_fmadd_ps(
            _mm256_cvtepi32_ps(_mm256_shuffle_epi8(p, pick)), scale, offset));
      };
      // Lanes of alpha 0 come out of the float conversion as 0x80000000, which this pack saturates
      // to -32768 and the unsigned pack below to 0. A value above 255 stays positive through the
      // first pack and is clamped to 255 by the second.
      const __m256i rg = _mm256_packs_epi32(channel(red), channel(green));
      const __m256i ba = _mm256_packs_epi32(channel(blue), a);
      out = _mm256_shuffle_epi8(_mm256_packus_epi16(rg, ba), interleave);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
  }
  // The last 0 to 7 pixels. `src` and `dst` have moved along with `i`, so they already point at
  // the rest.
  StraightRowScalar(src, dst, n - i);
}
#endif

#if defined(__x86_64__)
// Byte shuffles of the 16-pixel path, each the same in all four 128-bit
// quarters: BGRA to RGBA; red, green and blue into the low byte of their
// lane; r0-3 g0-3 b0-3 a0-3 (after the packs) back to pixels.
alignas(64) constexpr int8_t kShuffles[5][64] = {
#define LORVAN_QUARTERS(...) __VA_ARGS__, __VA_ARGS__, __VA_ARGS__, __VA_ARGS__
    {LORVAN_QUARTERS(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15)},
    {LORVAN_QUARTERS(2,
                     -1,
                     -1,
                     -1,
                     6,
                     -1,
                     -1,
                     -1,
                     10,
                     -1,
                     -1,
                     -1,
                     14,
                     -1,
                     -1,
                     -1)},
    {LORVAN_QUARTERS(1,
                     -1,
                     -1,
                     -1,
                     5,
                     -1,
                     -1,
                     -1,
                     9,
                     -1,
                     -1,
                     -1,
                     13,
                     -1,
                     -1,
                     -1)},
    {LORVAN_QUARTERS(0,
                     -1,
                     -1,
                     -1,
                     4,
                     -1,
                     -1,
                     -1,
                     8,
                     -1,
                     -1,
                     -1,
                     12,
                     -1,
                     -1,
                     -1)},
    {LORVAN_QUARTERS(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15)},
#undef LORVAN_QUARTERS
};

// The same sixteen pixels at a time. (GCC 12's headers trip its own
// uninitialised-value warnings here.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f,avx512bw"))) void
StraightRowAvx512(const uint8_t* src, uint8_t* dst, int32_t n) {
  const __m512i alpha_mask = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  // These loads require 64-byte alignment, which kShuffles has through its alignas(64) and its
  // rows of exactly 64 bytes.
  const __m512i swap = _mm512_load_si512(kShuffles[0]);
  const __m512i red = _mm512_load_si512(kShuffles[1]);
  const __m512i green = _mm512_load_si512(kShuffles[2]);
  const __m512i blue = _mm512_load_si512(kShuffles[3]);
  const __m512i interleave = _mm512_load_si512(kShuffles[4]);
  const __m512 one = _mm512_set1_ps(1.0f);
  const __m512 f255 = _mm512_set1_ps(255.0f);
  const __m512 f05 = _mm512_set1_ps(0.5f);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16, src += 64, dst += 64) {
    const __m512i p = _mm512_loadu_si512(src);
    const __m512i alpha = _mm512_and_si512(p, alpha_mask);
    __m512i out;
    if (_mm512_cmpeq_epi32_mask(alpha, alpha_mask) == 0xFFFF) {
      out = _mm512_shuffle_epi8(p, swap);
    } else if (_mm512_test_epi32_mask(alpha, alpha) == 0) {
      out = _mm512_setzero_si512();
    } else {
      const __m512i a = _mm512_srli_epi32(p, 24);
      const __m512 inv = _mm512_div_ps(one, _mm512_cvtepi32_ps(a));
      const __m512 scale = _mm512_mul_ps(f255, inv);
      const __m512 offset = _mm512_mul_ps(
          _mm512_add_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(a, 1)), f05), inv);
      auto channel = [&](__m512i pick)
          __attribute__((target("avx512f,avx512bw"))) {
        return _mm512_cvttps_epi32(_mm512_fmadd_ps(
            _mm512_cvtepi32_ps(_mm512_shuffle_epi8(p, pick)), scale, offset));
      };
      const __m512i rg = _mm512_packs_epi32(channel(red), channel(green));
      const __m512i ba = _mm512_packs_epi32(channel(blue), a);
      out = _mm512_shuffle_epi8(_mm512_packus_epi16(rg, ba), interleave);
    }
    _mm512_storeu_si512(dst, out);
  }
  // Leaves at most 15 pixels, of which the AVX2 path takes one block of eight if there are that
  // many and passes the remainder to the scalar loop. A row of 31 pixels is thus done as 16 + 8 +
  // 7.
  StraightRowAvx2(src, dst, n - i);
}
#pragma GCC diagnostic pop
#endif

using StraightRow = void (*)(const uint8_t*, uint8_t*, int32_t);

// Tries the widest path first. The choice depends on the CPU the program runs on, not the one it
// was built for, which is why the wide functions carry target attributes of their own.
StraightRow PickStraightRow() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
    return &StraightRowAvx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
    return &StraightRowAvx2;
#endif
  return &StraightRowScalar;
}

// Chosen once during static initialisation, so converting a row costs an indirect call and no CPU
// check.
const StraightRow kStraightRow = PickStraightRow();

// The first and last pixel where rows `a` and `b` of `n` pixels differ,
// looking only below `first` and above `last`: what lies between is already
// known to change. Blocks of eight pixels are compared whole.
void WidenRowChange(const uint8_t* a,
                    const uint8_t* b,
                    int32_t n,
                    int32_t* first,
                    int32_t* last) {
  // Example with n = 100, first = 40, last = 60 and rows that differ at pixels 10 and 50. From the
  // left, block 0-7 is equal and block 8-15 is not, so single steps stop at 10 and `first` becomes
  // 10. From the right, blocks are skipped down to pixel 67 and single steps reach 60, so `last`
  // stays.
  int32_t x = 0;
  while (x + 8 <= *first && std::memcmp(a + x * 4, b + x * 4, 32) == 0)
    x += 8;
  while (x < *first && std::memcmp(a + x * 4, b + x * 4, 4) == 0)
    x++;
  if (x < *first)
    *first = x;
  x = n - 1;
  // The block covers pixels x - 7 to x. The condition keeps all of them above `last`, and with
  // last = -1 it also keeps the read from starting before the row.
  while (x - 8 >= *last &&
         std::memcmp(a + (x - 7) * 4, b + (x - 7) * 4, 32) == 0)
    x -= 8;
  while (x > *last && std::memcmp(a + x * 4, b + x * 4, 4) == 0)
    x--;
  if (x > *last)
    *last = x;
}

}  // namespace

void ConvertToStraightRgba(const Frame& frame,
                           int32_t x,
                           int32_t y,
                           int32_t w,
                           int32_t h,
                           uint8_t* dst) {
  // The rectangle must lie inside the frame, as nothing here checks it. Source rows are `stride`
  // bytes apart and may have padding; output rows are packed, so `dst` needs w * h * 4 bytes.
  for (int32_t row = 0; row < h; row++) {
    const uint8_t* src = frame.bgra.data() +
                         static_cast<size_t>(y + row) * frame.stride +
                         static_cast<size_t>(x) * 4;
    kStraightRow(src, dst + static_cast<size_t>(row) * w * 4, w);
  }
}

void AppendStraightRgba(const Frame& frame,
                        int32_t x,
                        int32_t y,
                        int32_t w,
                        int32_t h,
                        std::vector<uint8_t>* out) {
  size_t start = out->size();
  out->resize(start + static_cast<size_t>(w) * h * 4);
  // The address is taken after the resize, which may have moved the vector's storage.
  ConvertToStraightRgba(frame, x, y, w, h, out->data() + start);
}

// Both frames must have the same width and height; Write() checks this before calling. Returns
// false and leaves `rect` alone when no row differs. Otherwise `rect` is x, y, width, height of
// one box around all changes: differences in rows 10 to 12 between columns 4 and 9 give {4, 10, 6,
// 3}.
bool ChangedRect(const Frame& before, const Frame& now, int32_t rect[4]) {
  // first > last until a row differs; rows then only widen the span.
  int32_t y0 = -1, y1 = -1, first = now.width, last = -1;
  const size_t row_bytes = static_cast<size_t>(now.width) * 4;
  for (int32_t y = 0; y < now.height; y++) {
    const uint8_t* a =
        before.bgra.data() + static_cast<size_t>(y) * before.stride;
    const uint8_t* b = now.bgra.data() + static_cast<size_t>(y) * now.stride;
    if (std::memcmp(a, b, row_bytes) == 0)
      continue;
    if (y0 < 0)
      y0 = y;
    y1 = y;
    // Once the span covers the full width no row can widen it, so later rows only matter for the
    // bottom edge.
    if (first > 0 || last < now.width - 1)
      WidenRowChange(a, b, now.width, &first, &last);
  }
  if (y0 < 0)
    return false;
  rect[0] = first;
  rect[1] = y0;
  rect[2] = last - first + 1;
  rect[3] = y1 - y0 + 1;
  return true;
}

struct PageSocket::State {
  PluginHost* host = nullptr;
  lws_context* context = nullptr;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  // Guards `sessions` and all that is in them. It is not recursive, so the calls to FrameShown()
  // are made after it is released: a host that called back into PageSocket from there would
  // otherwise block.
  std::mutex mutex;
  std::map<PP_Instance, Session> sessions;

  // Service thread.
  static int Callback(lws* wsi,
                      lws_callback_reasons reason,
                      void* user,
                      void* in,
                      size_t len);
  bool Accept(lws* wsi, Connection* connection);
  void Receive(Connection* c, lws* wsi, const void* in, size_t len);
  void Command(PP_Instance instance, const std::string& text);
  int Write(Connection* c, lws* wsi);
  // Writes fragments of the frame under way until it is out or the socket
  // is full; -1 when the connection failed.
  int Continue(Connection* c, lws* wsi);
  // A text for the page, kept until it is connected. Any thread.
  void Queue(PP_Instance instance, std::string text);
  // Makes the service thread run its EVENT_WAIT_CANCELLED case. Other threads go through this
  // because lws_callback_on_writable belongs on the service thread, while lws_cancel_service may
  // be called from elsewhere.
  void Wake();
};

// Runs during the handshake, before the connection is established. The request path without its
// leading slash is the secret. Once it matches a session, that session must also be unused and not
// closing, and the Origin and Host headers must match exactly; if one of these fails, the search
// ends in a refusal.
bool PageSocket::State::Accept(lws* wsi, Connection* connection) {
  std::string uri = Header(wsi, WSI_TOKEN_GET_URI);
  std::string origin = Header(wsi, WSI_TOKEN_ORIGIN);
  std::string host = Header(wsi, WSI_TOKEN_HOST);
  std::string secret = uri.size() > 1 ? uri.substr(1) : std::string();
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [instance, s] : sessions) {
    if (!ConstantTimeEqual(s.secret, secret))
      continue;
    if (s.used || s.closing || origin != s.origin ||
        host != "127.0.0.1:" + std::to_string(port))
      break;
    s.used = true;
    s.wsi = wsi;
    connection->instance = instance;
    return true;
  }
  LORVAN_LOG(kWarning, "page connection refused (origin %s)", origin.c_str());
  return false;
}

void PageSocket::State::Command(PP_Instance instance, const std::string& text) {
  // With exceptions turned off, bad JSON gives a discarded value. That is not an object, so `t`
  // stays empty and the text ends in the last branch, which logs it.
  json m = json::parse(text, nullptr, false);
  std::string t = m.is_object() ? m.value("t", "") : "";
  // The page's commands go to the main thread in the order they came, and
  // this thread does not wait for them: it keeps reading input and acks and
  // writing frames while the plug-in paints.
  PluginHost* h = host;
  if (t == "message" && m.contains("data")) {
    // The task owns the data it sends, since `m` may be gone by the time it runs.
    h->loop().PostTask([h, instance, data = std::move(m["data"])] {
      h->SendMessage(instance, data);
    });
  } else if (t == "input" && m.contains("event") && m["event"].is_object() &&
             FiniteNumbers(m["event"])) {
    PP_InputEventData event;
    if (ParseInputEvent(m["event"], &event))
      h->loop().PostTask(
          [h, instance, event] { h->SendInputEvent(instance, event); });
    else
      LORVAN_LOG(kWarning, "page input dropped: unknown event");
  } else if (t == "view" && m.contains("rect") && m["rect"].is_array() &&
             m["rect"].size() == 4) {
    double r[4];
    for (int i = 0; i < 4; i++) {
      const json& v = m["rect"][i];
      // A value that is not a number becomes NAN and fails the same test as an infinite one. The
      // limit of 1e6 also keeps the casts to int32_t below within range, as converting a double
      // that does not fit is undefined.
      r[i] = v.is_number() ? v.get<double>() : NAN;
      if (!std::isfinite(r[i]) || std::fabs(r[i]) > 1e6) {
        LORVAN_LOG(kWarning, "page view dropped: bad rectangle");
        return;
      }
    }
    double scale = m.value("scale", 1.0);
    if (!std::isfinite(scale) || scale <= 0 || scale > 16) {
      LORVAN_LOG(kWarning, "page view dropped: bad scale");
      return;
    }
    // Casting cuts towards zero and negative sizes become 0: [10.7, -3.2, 640, -5] gives the point
    // (10, -3) and the size 640 by 0.
    PP_Rect rect{{static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1])},
                 {static_cast<int32_t>(std::max(0.0, r[2])),
                  static_cast<int32_t>(std::max(0.0, r[3]))}};
    const float device_scale = static_cast<float>(scale);
    h->loop().PostTask([h, instance, rect, device_scale] {
      h->ChangeView(instance, rect, device_scale);
    });
  } else if (t == "focus") {
    const bool focus = m.value("focus", false) == true;
    h->loop().PostTask(
        [h, instance, focus] { h->ChangeFocus(instance, focus); });
  } else if (t == "ack") {
    uint64_t shown = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = sessions.find(instance);
      // An ack counts only while a frame is in flight, so a second ack for the same frame changes
      // nothing. The ack carries no serial that is read here; the frame it stands for is
      // `last_sent`.
      if (it != sessions.end() && it->second.in_flight) {
        it->second.in_flight = false;
        if (it->second.last_sent)
          shown = it->second.last_sent->serial;
        // A frame that arrived during the wait could not be sent then, and nothing else would ask
        // for a writable callback for it now.
        if (it->second.pending && it->second.wsi)
          lws_callback_on_writable(it->second.wsi);
      }
    }
    if (shown)
      host->FrameShown(instance, shown);
  } else {
    LORVAN_LOG(kWarning, "page command dropped: %s",
               m.is_object() ? ("unknown t \"" + t + "\"").c_str()
                             : "not a JSON object");
  }
}

void PageSocket::State::Receive(Connection* c,
                                lws* wsi,
                                const void* in,
                                size_t len) {
  if (!c->rx)
    c->rx = new std::string();
  // Checked before the append, so the buffer never grows past the limit; a message of exactly 64
  // MiB still passes.
  if (c->rx->size() + len > kMaxMessage) {
    LORVAN_LOG(kWarning, "page message above 64 MiB: closing");
    c->rx->clear();
    lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
    c->instance = -c->instance;  // Write() closes
    lws_callback_on_writable(wsi);
    return;
  }
  c->rx->append(static_cast<const char*>(in), len);
  // A message may arrive over several callbacks. It is complete only when this is the last
  // WebSocket fragment and none of that fragment's payload is still to come.
  if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0)
    return;
  std::string text;
  // Takes the message and leaves the buffer empty for the next one.
  text.swap(*c->rx);
  if (lws_frame_is_binary(wsi)) {
    LORVAN_LOG(kWarning, "page binary message dropped");
    return;
  }
  if (c->instance > 0)
    Command(c->instance, text);
}

// Sends at most one text, or starts or continues one frame, for each writable callback, and asks
// for another callback if more is waiting. Texts go ahead of a new frame. Returning -1 makes
// libwebsockets close the connection.
int PageSocket::State::Write(Connection* c, lws* wsi) {
  if (c->instance <= 0)
    return -1;
  std::string text;
  std::shared_ptr<const Frame> frame, before;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(c->instance);
    if (it == sessions.end() || it->second.closing)
      return -1;
    Session& s = it->second;
    if (c->sending) {
      // Nothing may come between the fragments of a frame.
    } else if (!s.texts.empty()) {
      text = std::move(s.texts.front());
      s.texts.pop_front();
    } else if (s.pending && !s.in_flight) {
      frame = std::move(s.pending);
      // The frame sent before becomes the base of the comparison. Frames replaced in `pending` do
      // not matter: if 1 was sent and 3 took the place of 2, then 3 is compared with 1, which is
      // what the page holds.
      before = std::move(s.last_sent);
      s.last_sent = frame;
      s.in_flight = true;
    }
    more = !s.texts.empty() || (s.pending && !s.in_flight);
  }
  if (c->sending)
    return Continue(c, wsi);
  if (!text.empty()) {
    // lws_write puts the WebSocket header in front of the payload, so LWS_PRE bytes must be free
    // before the pointer it is given.
    std::vector<unsigned char> buffer(LWS_PRE + text.size());
    std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
    if (lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT) <
        0)
      return -1;
  } else if (frame) {
    // The search and the conversion run outside the lock: a plug-in
    // presenting its next frame never waits for them.
    const Frame& f = *frame;
    int32_t rect[4] = {0, 0, f.width, f.height};
    // Without an earlier frame of the same shape there is nothing to compare with, and the whole
    // frame goes out.
    const bool whole = !before || before->width != f.width ||
                       before->height != f.height || before->stride != f.stride;
    if (!whole && !ChangedRect(*before, f, rect)) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = sessions.find(c->instance);
        // No message goes out, so no ack will come to clear this. `last_sent` already points at
        // the new frame, whose pixels equal what the page shows, and stays a valid base. A newer
        // frame may have arrived during the search, so `more` is worked out again.
        if (it != sessions.end())
          it->second.in_flight = false;
        more = it != sessions.end() && it->second.pending;
      }
      // Nothing to draw: shown as it is.
      host->FrameShown(c->instance, f.serial);
    } else {
      c->sending = new Sending{
          std::move(frame), {rect[0], rect[1], rect[2], rect[3]}, 0};
      return Continue(c, wsi);
    }
  }
  if (more)
    lws_callback_on_writable(wsi);
  return 0;
}

int PageSocket::State::Continue(Connection* c, lws* wsi) {
  Sending& m = *c->sending;
  const Frame& f = *m.frame;
  const size_t row_bytes = static_cast<size_t>(m.rect[2]) * 4;
  // Whole rows per fragment, at least one. A rectangle 1920 pixels wide has rows of 7680 bytes, so
  // 262144 / 7680 gives 34 rows; 1080 rows then take 32 fragments, the last with 26 rows.
  const int32_t band = static_cast<int32_t>(
      std::max<size_t>(1, kFragmentBytes / std::max<size_t>(1, row_bytes)));
  if (!c->out)
    c->out = new std::vector<uint8_t>();
  for (;;) {
    const bool first = m.row == 0;
    const int32_t rows = std::min(band, m.rect[3] - m.row);
    const bool last = m.row + rows == m.rect[3];
    const size_t head = first ? kHeaderWords * 4 : 0;
    const size_t size = LWS_PRE + head + row_bytes * static_cast<size_t>(rows);
    // Grows only, so later fragments and frames of this connection reuse the same memory.
    if (c->out->size() < size)
      c->out->resize(size);
    uint8_t* p = c->out->data() + LWS_PRE;
    if (first) {
      const uint32_t header[kHeaderWords] = {
          static_cast<uint32_t>(f.width),   static_cast<uint32_t>(f.height),
          static_cast<uint32_t>(m.rect[0]), static_cast<uint32_t>(m.rect[1]),
          static_cast<uint32_t>(m.rect[2]), static_cast<uint32_t>(m.rect[3]),
          static_cast<uint32_t>(f.serial)};
      for (size_t i = 0; i < kHeaderWords; i++)
        for (int b = 0; b < 4; b++)
          p[i * 4 + b] = static_cast<uint8_t>(header[i] >> (8 * b));
    }
    ConvertToStraightRgba(f, m.rect[0], m.rect[1] + m.row, m.rect[2], rows,
                          p + head);
    // The first fragment is marked as binary and the following ones as continuations; only the
    // last carries the final bit, so the page receives a single message.
    const auto flags = static_cast<lws_write_protocol>(
        lws_write_ws_flags(LWS_WRITE_BINARY, first, last));
    if (lws_write(wsi, p, size - LWS_PRE, flags) < 0)
      return -1;
    m.row += rows;
    if (last)
      break;
    // When the socket can take no more, `row` records how far the frame got and the next writable
    // callback goes on from there. Until then the service thread is free to read input and serve
    // other connections.
    if (lws_send_pipe_choked(wsi)) {
      lws_callback_on_writable(wsi);
      return 0;
    }
  }
  delete c->sending;
  c->sending = nullptr;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(c->instance);
    // Only texts are looked at: a pending frame has to wait for the ack of the one just sent, and
    // the ack asks for the callback itself.
    more = it != sessions.end() && !it->second.texts.empty();
  }
  if (more)
    lws_callback_on_writable(wsi);
  return 0;
}

void PageSocket::State::Queue(PP_Instance instance, std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(instance);
    // Texts for an unknown or revoked instance are dropped without notice.
    if (it == sessions.end() || it->second.closing)
      return;
    it->second.texts.push_back(std::move(text));
  }
  Wake();
}

void PageSocket::State::Wake() {
  if (context)
    lws_cancel_service(context);
}

int PageSocket::State::Callback(lws* wsi,
                                lws_callback_reasons reason,
                                void* user,
                                void* in,
                                size_t len) {
  auto* state = static_cast<State*>(lws_context_user(lws_get_context(wsi)));
  auto* c = static_cast<Connection*>(user);
  switch (reason) {
    case LWS_CALLBACK_FILTER_PROTOCOL_CONNECTION:
      if (!c || !state->Accept(wsi, c)) {
        lws_return_http_status(wsi, HTTP_STATUS_FORBIDDEN, nullptr);
        return -1;
      }
      return 0;
    case LWS_CALLBACK_ESTABLISHED:
      // Sends what was queued before the page connected; the wake-ups of that time found no
      // connection to write to.
      lws_callback_on_writable(wsi);
      return 0;
    case LWS_CALLBACK_RECEIVE:
      state->Receive(c, wsi, in, len);
      return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return state->Write(c, wsi);
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
      std::lock_guard<std::mutex> lock(state->mutex);
      // A wake-up does not say which session changed, so all are looked through. A closing session
      // with a connection gets a writable callback, in which Write() returns -1; one without a
      // connection is erased here.
      for (auto it = state->sessions.begin(); it != state->sessions.end();) {
        Session& s = it->second;
        if (s.wsi &&
            (s.closing || !s.texts.empty() || (s.pending && !s.in_flight)))
          lws_callback_on_writable(s.wsi);
        if (s.closing && !s.wsi)
          it = state->sessions.erase(it);
        else
          ++it;
      }
      return 0;
    }
    case LWS_CALLBACK_CLOSED: {
      if (c) {
        // libwebsockets frees the Connection itself but knows nothing of the objects it points to.
        // This also drops a frame that was only partly sent.
        delete c->rx;
        c->rx = nullptr;
        delete c->out;
        c->out = nullptr;
        delete c->sending;
        c->sending = nullptr;
        PP_Instance instance = c->instance < 0 ? -c->instance : c->instance;
        bool was_open = false;
        {
          std::lock_guard<std::mutex> lock(state->mutex);
          auto it = state->sessions.find(instance);
          if (it != state->sessions.end() && it->second.wsi == wsi) {
            was_open = true;
            it->second.wsi = nullptr;
            if (it->second.closing)
              state->sessions.erase(it);
          }
        }
        // No frame of this connection will be shown any more.
        if (was_open)
          state->host->FrameShown(instance, UINT64_MAX);
      }
      return 0;
    }
    default:
      return 0;
  }
}

PageSocket::PageSocket() : state_(std::make_unique<State>()) {}

PageSocket::~PageSocket() {
  Stop();
  // Must follow Stop(), so that the service thread no longer uses the context. Callbacks made
  // while the context is destroyed still find the State, because members are destroyed after this
  // body.
  if (state_->context)
    lws_context_destroy(state_->context);
}

void PageSocket::Stop() {
  if (!state_->context || !state_->thread.joinable())
    return;
  // Set before the wake-up: the other way round, the thread could wake, still read false and go
  // back to waiting. A second call returns above, as a joined thread is no longer joinable.
  state_->stop = true;
  lws_cancel_service(state_->context);
  state_->thread.join();
}

bool PageSocket::Start(PluginHost* host, std::string* error) {
  // Static because libwebsockets keeps using the array for as long as the context exists.
  static const lws_protocols kProtocols[] = {
      {"page", &State::Callback, sizeof(Connection), 1 << 16, 0, nullptr, 0},
      {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
  lws_set_log_level(LLL_ERR, nullptr);
  state_->host = host;
  lws_context_creation_info info;
  std::memset(&info, 0, sizeof(info));
  // Port 0 lets the system choose a free port, which is read back below and which Accept() then
  // expects in the Host header.
  info.port = 0;
  info.iface = "127.0.0.1";
  info.protocols = kProtocols;
  info.user = state_.get();
  info.max_http_header_data = 4096;
  info.max_http_header_pool = 16;
  info.options = LWS_SERVER_OPTION_DISABLE_IPV6;
  state_->context = lws_create_context(&info);
  if (!state_->context) {
    *error = "cannot listen on 127.0.0.1";
    return false;
  }
  lws_vhost* vhost = lws_get_vhost_by_name(state_->context, "default");
  state_->port = vhost ? lws_get_vhost_listen_port(vhost) : 0;
  if (state_->port <= 0) {
    *error = "no listening port";
    return false;
  }
  State* s = state_.get();
  // Started last, when `host`, `context` and `port` are set, since the callbacks read them without
  // a lock. If Start() fails earlier, the thread is not joinable, Stop() does nothing and the
  // destructor frees any context.
  state_->thread = std::thread([s] {
    while (!s->stop)
      lws_service(s->context, 0);
  });
  return true;
}

int PageSocket::port() const {
  return state_->port;
}

bool PageSocket::Allow(PP_Instance instance,
                       const std::string& secret,
                       const std::string& origin) {
  // A secret is exactly 64 lowercase hexadecimal digits; uppercase ones are refused.
  if (secret.size() != 64 ||
      !std::all_of(secret.begin(), secret.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
      }))
    return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Instances and secrets must both be unique: Accept() stops at the first session whose secret
  // matches, so a shared one would leave the second session out of reach.
  for (const auto& [other, session] : state_->sessions)
    if (other == instance || session.secret == secret)
      return false;
  Session& s = state_->sessions[instance];
  s.secret = secret;
  s.origin = origin;
  return true;
}

void PageSocket::Revoke(PP_Instance instance) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->sessions.find(instance);
    if (it == state_->sessions.end())
      return;
    // Only marked here. The service thread closes the connection and erases the entry, so the
    // instance and its secret stay taken for Allow() until then.
    it->second.closing = true;
  }
  state_->Wake();
  if (state_->host)
    state_->host->FrameShown(instance, UINT64_MAX);
}

bool PageSocket::PacesFlushes(PP_Instance instance) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->sessions.find(instance);
  // False before a page connects, after it leaves and once the session is revoked: in those cases
  // no ack would come.
  return it != state_->sessions.end() && it->second.wsi && !it->second.closing;
}

void PageSocket::PostMessage(PP_Instance instance, const json& data) {
  state_->Queue(instance, JsonText({{"t", "message"}, {"data", data}}));
}

void PageSocket::SetCursor(PP_Instance instance, int32_t type) {
  state_->Queue(instance, JsonText({{"t", "cursor"}, {"type", type}}));
}

void PageSocket::PresentFrame(PP_Instance instance,
                              std::shared_ptr<const Frame> frame) {
  if (!frame || frame->empty())
    return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->sessions.find(instance);
    if (it == state_->sessions.end() || it->second.closing)
      return;
    // A newer frame replaces one still waiting.
    it->second.pending = std::move(frame);
  }
  state_->Wake();
}

HostOptions WithPageSocket(HostOptions options, PageSocket* page) {
  // The earlier callback moves into the new one and runs after the page has been served, if it was
  // set. `page` is kept as a bare pointer and must outlive every copy of the returned options.
  auto on_message = std::move(options.on_message);
  options.on_message = [on_message, page](const PostedMessage& m) {
    page->PostMessage(m.instance, m.data);
    if (on_message)
      on_message(m);
  };
  auto on_cursor = std::move(options.on_cursor);
  options.on_cursor = [on_cursor, page](const CursorChange& c) {
    page->SetCursor(c.instance, c.type);
    if (on_cursor)
      on_cursor(c);
  };
  // A connected page shows each frame before the plug-in makes the next.
  options.paces_flushes = [page](PP_Instance instance) {
    return page->PacesFlushes(instance);
  };
  auto on_presented = std::move(options.on_presented);
  options.on_presented = [on_presented, page](
                             PP_Instance instance, bool is_3d,
                             const std::shared_ptr<const Frame>& f) {
    page->PresentFrame(instance, f);
    if (on_presented)
      on_presented(instance, is_3d, f);
  };
  return options;
}

json RunParentCommand(PluginHost& host,
                      PageSocket& page,
                      const json& command,
                      bool* quit) {
  std::string cmd = command.is_object() ? command.value("cmd", "") : "";
  // Revoked before the command runs, so the page's session is already closing when the host
  // destroys the instance.
  if (cmd == "destroy" && command.value("instance", json()).is_number())
    page.Revoke(command["instance"].get<PP_Instance>());
  json reply = RunCommand(host, command, quit);
  if (cmd == "create" && command.contains("secret") &&
      reply.value("event", "") == "created") {
    PP_Instance instance = reply.value("instance", 0);
    const json& secret = command["secret"];
    // A command without an origin gets the string "null", which is what browsers send as Origin
    // for a page with an opaque origin, such as a sandboxed frame.
    const json origin = command.value("origin", json("null"));
    // The session can only be registered once the instance has its number. If the secret or origin
    // is not a string, or Allow() refuses, the new instance is destroyed and the reply names
    // instance 0. A create command without a secret skips all this and gets no page session.
    if (instance != 0 && !(secret.is_string() && origin.is_string() &&
                           page.Allow(instance, secret.get<std::string>(),
                                      origin.get<std::string>()))) {
      host.DestroyInstance(instance);
      reply["instance"] = 0;
    }
  }
  return reply;
}

}  // namespace lorvan::ppapi
