#include "page_socket.h"

#include <libwebsockets.h>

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
constexpr size_t kHeaderWords = 7;

struct Session {
  std::string secret;
  std::string origin;
  bool used = false;
  lws* wsi = nullptr;
  bool closing = false;
  std::deque<std::string> texts;
  bool has_frame = false;
  Frame pending;
  Frame last_sent;
  bool in_flight = false;
};

// Per connection (libwebsockets allocates it zeroed).
struct Connection {
  PP_Instance instance;
  std::string* rx;
};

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
  std::string value(static_cast<size_t>(n) + 1, '\0');
  if (lws_hdr_copy(wsi, value.data(), n + 1, token) < 0)
    return {};
  value.resize(static_cast<size_t>(n));
  return value;
}

void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; i++)
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool FiniteNumbers(const json& event) {
  for (const char* key : {"x", "y", "dx", "dy"}) {
    auto it = event.find(key);
    if (it != event.end() &&
        (!it->is_number() || !std::isfinite(it->get<double>())))
      return false;
  }
  return true;
}

// v[a][c]: the straight value of premultiplied channel c at alpha a; a
// division per channel would cost more than the rest of the frame.
struct UnpremultiplyTable {
  uint8_t v[256][256];
  UnpremultiplyTable() {
    for (uint32_t a = 0; a < 256; a++)
      for (uint32_t c = 0; c < 256; c++)
        v[a][c] =
            a == 0
                ? 0
                : static_cast<uint8_t>(std::min(255u, (c * 255u + a / 2) / a));
  }
};
const UnpremultiplyTable kUnpremultiply;

}  // namespace

void AppendStraightRgba(const Frame& frame,
                        int32_t x,
                        int32_t y,
                        int32_t w,
                        int32_t h,
                        std::vector<uint8_t>* out) {
  size_t start = out->size();
  out->resize(start + static_cast<size_t>(w) * h * 4);
  uint8_t* dst = out->data() + start;
  for (int32_t row = 0; row < h; row++) {
    const uint8_t* src = frame.bgra.data() +
                         static_cast<size_t>(y + row) * frame.stride +
                         static_cast<size_t>(x) * 4;
    for (int32_t col = 0; col < w; col++, src += 4, dst += 4) {
      uint32_t a = src[3];
      if (a == 255) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      } else if (a == 0) {
        dst[0] = dst[1] = dst[2] = 0;
      } else {
        const uint8_t* table = kUnpremultiply.v[a];
        dst[0] = table[src[2]];
        dst[1] = table[src[1]];
        dst[2] = table[src[0]];
      }
      dst[3] = static_cast<uint8_t>(a);
    }
  }
}

bool ChangedRect(const Frame& before, const Frame& now, int32_t rect[4]) {
  int32_t x0 = now.width, y0 = now.height, x1 = -1, y1 = -1;
  for (int32_t y = 0; y < now.height; y++) {
    const uint32_t* a = reinterpret_cast<const uint32_t*>(
        before.bgra.data() + static_cast<size_t>(y) * before.stride);
    const uint32_t* b = reinterpret_cast<const uint32_t*>(
        now.bgra.data() + static_cast<size_t>(y) * now.stride);
    if (std::memcmp(a, b, static_cast<size_t>(now.width) * 4) == 0)
      continue;
    int32_t first = 0, last = now.width - 1;
    while (a[first] == b[first])
      first++;
    while (a[last] == b[last])
      last--;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  if (x1 < 0)
    return false;
  rect[0] = x0;
  rect[1] = y0;
  rect[2] = x1 - x0 + 1;
  rect[3] = y1 - y0 + 1;
  return true;
}

struct PageSocket::State {
  PluginHost* host = nullptr;
  lws_context* context = nullptr;
  int port = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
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
  // A text for the page, kept until it is connected. Any thread.
  void Queue(PP_Instance instance, std::string text);
  void Wake();
};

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
  json m = json::parse(text, nullptr, false);
  std::string t = m.is_object() ? m.value("t", "") : "";
  if (t == "message" && m.contains("data")) {
    host->SendMessage(instance, m["data"]);
  } else if (t == "input" && m.contains("event") && m["event"].is_object() &&
             FiniteNumbers(m["event"])) {
    PP_InputEventData event;
    if (ParseInputEvent(m["event"], &event))
      host->SendInputEvent(instance, event);
    else
      LORVAN_LOG(kWarning, "page input dropped: unknown event");
  } else if (t == "view" && m.contains("rect") && m["rect"].is_array() &&
             m["rect"].size() == 4) {
    double r[4];
    for (int i = 0; i < 4; i++) {
      const json& v = m["rect"][i];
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
    PP_Rect rect{{static_cast<int32_t>(r[0]), static_cast<int32_t>(r[1])},
                 {static_cast<int32_t>(std::max(0.0, r[2])),
                  static_cast<int32_t>(std::max(0.0, r[3]))}};
    host->ChangeView(instance, rect, static_cast<float>(scale));
  } else if (t == "focus") {
    host->ChangeFocus(instance, m.value("focus", false) == true);
  } else if (t == "ack") {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(instance);
    if (it != sessions.end()) {
      it->second.in_flight = false;
      if (it->second.has_frame && it->second.wsi)
        lws_callback_on_writable(it->second.wsi);
    }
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
  if (c->rx->size() + len > kMaxMessage) {
    LORVAN_LOG(kWarning, "page message above 64 MiB: closing");
    c->rx->clear();
    lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
    c->instance = -c->instance;  // Write() closes
    lws_callback_on_writable(wsi);
    return;
  }
  c->rx->append(static_cast<const char*>(in), len);
  if (!lws_is_final_fragment(wsi) || lws_remaining_packet_payload(wsi) != 0)
    return;
  std::string text;
  text.swap(*c->rx);
  if (lws_frame_is_binary(wsi)) {
    LORVAN_LOG(kWarning, "page binary message dropped");
    return;
  }
  if (c->instance > 0)
    Command(c->instance, text);
}

int PageSocket::State::Write(Connection* c, lws* wsi) {
  if (c->instance <= 0)
    return -1;
  std::string text;
  std::vector<uint8_t> frame;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(c->instance);
    if (it == sessions.end() || it->second.closing)
      return -1;
    Session& s = it->second;
    if (!s.texts.empty()) {
      text = std::move(s.texts.front());
      s.texts.pop_front();
    } else if (s.has_frame && !s.in_flight) {
      const Frame& f = s.pending;
      int32_t rect[4] = {0, 0, f.width, f.height};
      bool whole = s.last_sent.width != f.width ||
                   s.last_sent.height != f.height ||
                   s.last_sent.bgra.size() != f.bgra.size();
      bool changed = whole || ChangedRect(s.last_sent, f, rect);
      if (changed) {
        frame.resize(LWS_PRE);
        for (int32_t v :
             {f.width, f.height, rect[0], rect[1], rect[2], rect[3]})
          PutWord(&frame, static_cast<uint32_t>(v));
        PutWord(&frame, static_cast<uint32_t>(f.serial));
        AppendStraightRgba(f, rect[0], rect[1], rect[2], rect[3], &frame);
        s.in_flight = true;
      }
      s.last_sent = std::move(s.pending);
      s.pending = Frame();
      s.has_frame = false;
    }
    more = !s.texts.empty() || (s.has_frame && !s.in_flight);
  }
  if (!text.empty()) {
    std::vector<unsigned char> buffer(LWS_PRE + text.size());
    std::memcpy(buffer.data() + LWS_PRE, text.data(), text.size());
    if (lws_write(wsi, buffer.data() + LWS_PRE, text.size(), LWS_WRITE_TEXT) <
        0)
      return -1;
  } else if (!frame.empty()) {
    if (lws_write(wsi, frame.data() + LWS_PRE, frame.size() - LWS_PRE,
                  LWS_WRITE_BINARY) < 0)
      return -1;
  }
  if (more)
    lws_callback_on_writable(wsi);
  return 0;
}

void PageSocket::State::Queue(PP_Instance instance, std::string text) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = sessions.find(instance);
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
      lws_callback_on_writable(wsi);
      return 0;
    case LWS_CALLBACK_RECEIVE:
      state->Receive(c, wsi, in, len);
      return 0;
    case LWS_CALLBACK_SERVER_WRITEABLE:
      return state->Write(c, wsi);
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED: {
      std::lock_guard<std::mutex> lock(state->mutex);
      for (auto it = state->sessions.begin(); it != state->sessions.end();) {
        Session& s = it->second;
        if (s.wsi &&
            (s.closing || !s.texts.empty() || (s.has_frame && !s.in_flight)))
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
        delete c->rx;
        c->rx = nullptr;
        PP_Instance instance = c->instance < 0 ? -c->instance : c->instance;
        std::lock_guard<std::mutex> lock(state->mutex);
        auto it = state->sessions.find(instance);
        if (it != state->sessions.end() && it->second.wsi == wsi) {
          it->second.wsi = nullptr;
          if (it->second.closing)
            state->sessions.erase(it);
        }
      }
      return 0;
    }
    default:
      return 0;
  }
}

PageSocket::PageSocket() : state_(std::make_unique<State>()) {}

PageSocket::~PageSocket() {
  if (state_->context) {
    state_->stop = true;
    lws_cancel_service(state_->context);
    if (state_->thread.joinable())
      state_->thread.join();
    lws_context_destroy(state_->context);
  }
}

bool PageSocket::Start(PluginHost* host, std::string* error) {
  static const lws_protocols kProtocols[] = {
      {"page", &State::Callback, sizeof(Connection), 1 << 16, 0, nullptr, 0},
      {nullptr, nullptr, 0, 0, 0, nullptr, 0}};
  lws_set_log_level(LLL_ERR, nullptr);
  state_->host = host;
  lws_context_creation_info info;
  std::memset(&info, 0, sizeof(info));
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
  if (secret.size() != 64 ||
      !std::all_of(secret.begin(), secret.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
      }))
    return false;
  std::lock_guard<std::mutex> lock(state_->mutex);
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
    it->second.closing = true;
  }
  state_->Wake();
}

void PageSocket::PostMessage(PP_Instance instance, const json& data) {
  state_->Queue(instance, JsonText({{"t", "message"}, {"data", data}}));
}

void PageSocket::SetCursor(PP_Instance instance, int32_t type) {
  state_->Queue(instance, JsonText({{"t", "cursor"}, {"type", type}}));
}

void PageSocket::PresentFrame(PP_Instance instance, const Frame& frame) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->sessions.find(instance);
    if (it == state_->sessions.end() || it->second.closing || frame.empty())
      return;
    // A newer frame replaces one still waiting.
    it->second.pending = frame;
    it->second.has_frame = true;
  }
  state_->Wake();
}

HostOptions WithPageSocket(HostOptions options, PageSocket* page) {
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
  auto on_frame = std::move(options.on_frame);
  options.on_frame = [on_frame, page](PP_Instance instance, bool is_3d,
                                      const Frame& f) {
    page->PresentFrame(instance, f);
    if (on_frame)
      on_frame(instance, is_3d, f);
  };
  return options;
}

json RunParentCommand(PluginHost& host,
                      PageSocket& page,
                      const json& command,
                      bool* quit) {
  std::string cmd = command.is_object() ? command.value("cmd", "") : "";
  if (cmd == "destroy" && command.value("instance", json()).is_number())
    page.Revoke(command["instance"].get<PP_Instance>());
  json reply = RunCommand(host, command, quit);
  if (cmd == "create" && command.contains("secret") &&
      reply.value("event", "") == "created") {
    PP_Instance instance = reply.value("instance", 0);
    const json& secret = command["secret"];
    const json origin = command.value("origin", json("null"));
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
