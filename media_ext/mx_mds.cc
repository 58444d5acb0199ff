#include "media_ext/mx_mds.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media_ext/mx_address.h"
#include "media_ext/mx_url_util.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace {

constexpr size_t kPrefixLen = 6;  // "mds://"
constexpr size_t kKeyLen = 6;     // "zfoird", "bridge"
constexpr size_t kValueAt = 7;    // after the key and '='

// A fid set as an option stands when the query has no zfoird item, since mds_open writes the field
// only for that item.
const AVOption kMdsOptions[] = {
    {"object",
     "mediasource address",
     offsetof(MdsContext, object),
     AV_OPT_TYPE_INT64,
     {.i64 = 0},
     0,
     static_cast<double>(INT64_MAX),
     AV_OPT_FLAG_DECODING_PARAM},
    {"fid",
     "datasource key",
     offsetof(MdsContext, fid),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     INT_MAX,
     AV_OPT_FLAG_DECODING_PARAM},
    {nullptr},
};

MdsContext* Ctx(URLContext* h) {
  return static_cast<MdsContext*>(h->priv_data);
}

// Log lines show the URL without its query, which names the bridge.
std::string Shown(const char* uri) {
  char shown[1024];
  mx_redact_url(uri, shown, sizeof(shown));
  return shown;
}

int mds_open(URLContext* h, const char* uri, int flags) {
  MdsContext* c = Ctx(h);
  MX_LOG(h, AV_LOG_DEBUG, "mds_open start");
  if (strlen(uri) < kPrefixLen ||
      (c->object = strtoll(uri + kPrefixLen, nullptr, 10)) <= 0) {
    c->object = 0;
    MX_LOG(h, AV_LOG_ERROR, "uri error, uri=%s", Shown(uri).c_str());
    return -1;
  }
  const char* query = strchr(uri, '?');
  if (!query) {
    c->object = 0;
    MX_LOG(h, AV_LOG_ERROR, "incomplete uri, uri=%s", Shown(uri).c_str());
    return -1;
  }
  int64_t object = c->object;
  // From here to the bridge's answer the field stays 0, so a failed open never leaves the URL's
  // number to be closed as a handle.
  c->object = 0;
  // strtok_r writes into its text, so it works on a copy of the query. It also skips empty items,
  // as in "a&&b".
  std::string items(query + 1);
  char* save = nullptr;
  for (char* item = strtok_r(items.data(), "&", &save); item;
       item = strtok_r(nullptr, "&", &save)) {
    MX_LOG(h, AV_LOG_DEBUG, "buf=%s", item);
    // A shorter item has no value to read.
    bool sized = strlen(item) >= kValueAt;
    if (sized && !strncmp(item, "zfoird", kKeyLen)) {
      c->fid = atoi(item + kValueAt);
      MX_LOG(h, AV_LOG_DEBUG, "ctx->fid=%d", c->fid);
    } else if (sized && !strncmp(item, "bridge", kKeyLen)) {
      // An unregistered address counts as no bridge.
      c->bridge = static_cast<MdsBridge*>(
          mx_registered_address_from_text(item + kValueAt, kMxAddressMdsTable));
      MX_LOG(h, AV_LOG_DEBUG, "ctx->bridge=%p", static_cast<void*>(c->bridge));
    } else {
      // An unknown or too short item fails the whole open; the known ones may come in either
      // order.
      MX_LOG(h, AV_LOG_ERROR, "go this");
      return -1;
    }
  }
  if (!c->bridge)
    return -1;
  int64_t handle = c->bridge->open(object, c->fid);
  // Only a positive handle counts as open, the same test mds_close uses.
  if (handle <= 0)
    return -1;
  c->object = handle;
  return 0;
}

int mds_read(URLContext* h, unsigned char* buf, int size) {
  MdsContext* c = Ctx(h);
  MX_LOG(h, AV_LOG_DEBUG, "mds_read start");
  MX_LOG(h, AV_LOG_DEBUG, "buf:%p,size:%d", static_cast<void*>(buf), size);
  int ret = c->bridge->read(c->object, buf, size);
  // The bridge marks the end with 0, while libavformat expects AVERROR_EOF; negative results pass
  // through.
  return ret == 0 ? AVERROR_EOF : ret;
}

int mds_write(URLContext* h, const unsigned char* buf, int size) {
  MdsContext* c = Ctx(h);
  MX_LOG(h, AV_LOG_DEBUG, "mds_write start");
  return c->bridge->write(c->object);
}

int64_t mds_seek(URLContext* h, int64_t pos, int whence) {
  MdsContext* c = Ctx(h);
  MX_LOG(h, AV_LOG_DEBUG, "mds_seek start");
  MX_LOG(h, AV_LOG_DEBUG, "pos:%lld,whence:%d", static_cast<long long>(pos),
         whence);
  return c->bridge->seek(c->object, pos, whence);
}

int mds_close(URLContext* h) {
  MdsContext* c = Ctx(h);
  MX_LOG(h, AV_LOG_DEBUG, "mds_close start");
  if (c->object > 0)
    c->bridge->close(c->object);
  // Clearing the handle makes a second close skip the bridge.
  c->object = 0;
  c->fid = 0;
  return 0;
}

// Takes only the address of mds_class, so it doesn't matter which of the two globals is
// initialised first.
URLProtocol MakeMdsProtocol() {
  URLProtocol p{};
  p.name = "mds";
  p.url_open = mds_open;
  p.url_read = mds_read;
  p.url_write = mds_write;
  p.url_seek = mds_seek;
  p.url_close = mds_close;
  p.priv_data_class = &mds_class.base;
  p.priv_data_size = sizeof(MdsContext);
  p.default_whitelist = "mds";
  return p;
}

}  // namespace

// No app context and no log handle.
const MxClass mds_class = MxContextClass("mds", kMdsOptions, nullptr, nullptr);

const URLProtocol ff_mds_protocol = MakeMdsProtocol();
