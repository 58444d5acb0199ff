/*
 * Supplies the URL protocols that tests put in front of the URL layer. The scripted ones answer
 * from one TpScript shared by all their contexts, so two open at once draw on the same script and
 * the same byte count. The file protocol keeps its descriptor and count per context, and the
 * nesting one passes reads to an inner context it opened through the layer. TestProtocols resets
 * the script and then installs the list, so a test fills in its script after constructing one.
 */
#include "media_ext/testing/test_protocol.h"

#include "media_ext/mx_options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

namespace media_ext_testing {

namespace {

// Allocated once and not deleted here; a reset assigns in place, so references from tp_script()
// stay valid.
TpScript* g_script = new TpScript;

// Offsets are taken from TpPriv, yet kFileClass uses this table too, so both structs must begin
// with the same three fields.
const AVOption kTpOptions[] = {
    MxAppCtxOption(offsetof(TpPriv, appctx)),
    MxPlhOption(offsetof(TpPriv, plh)),
    {nullptr},
};

APPCtx* TpGetApp(void* priv) {
  return reinterpret_cast<APPCtx*>(
      static_cast<uintptr_t>(static_cast<TpPriv*>(priv)->appctx));
}

const MxClass kTpClass = {
    {.class_name = "tp",
     .item_name = av_default_item_name,
     .option = kTpOptions,
     .version = LIBAVUTIL_VERSION_INT},
    TpGetApp,
    nullptr,
};

// The URL is ignored, and the script's values are copied now: changing them later does not affect
// a context already open.
int TpOpen(URLContext* h, const char* url, int flags) {
  h->max_packet_size = g_script->max_packet_size;
  h->is_streamed = g_script->is_streamed;
  return 0;
}

int TpRead(URLContext* h, unsigned char* buf, int size) {
  if (!g_script->read)
    return AVERROR_EOF;
  int n = g_script->read(buf, size);
  // Errors and 0 go back to the caller unchanged and leave the count alone.
  if (n > 0)
    g_script->bytes_delivered += n;
  return n;
}

int64_t TpSeek(URLContext* h, int64_t pos, int whence) {
  g_script->last_whence = whence;
  // A scripted seek sees every whence, the size and end queries included; the answers below apply
  // only without one.
  if (g_script->seek)
    return g_script->seek(pos, whence);
  if (whence == AVSEEK_READED_SIZE)
    return g_script->bytes_delivered;
  if (whence == AVSEEK_IS_EOF)
    return 1;
  return AVERROR(ENOSYS);
}

// "file": real files.
struct FilePriv {
  const AVClass* av_class;
  uint64_t appctx;
  uint64_t plh;
  int fd;
  // Total bytes read; seeking back does not lower it.
  int64_t received;
};

const MxClass kFileClass = {
    {.class_name = "file",
     .item_name = av_default_item_name,
     .option = kTpOptions,  // same leading layout
     .version = LIBAVUTIL_VERSION_INT},
    TpGetApp,
    nullptr,
};

int FileOpen(URLContext* h, const char* url, int flags) {
  auto* p = static_cast<FilePriv*>(h->priv_data);
  // Moves url past the prefix only when it matches, so a bare path opens as well.
  av_strstart(url, "file:", &url);
  p->fd = open(url, O_RDONLY | O_CLOEXEC);
  return p->fd < 0 ? AVERROR(errno) : 0;
}

int FileRead(URLContext* h, unsigned char* buf, int size) {
  auto* p = static_cast<FilePriv*>(h->priv_data);
  ssize_t n = read(p->fd, buf, size);
  if (n < 0)
    return AVERROR(errno);
  p->received += n;
  return n ? static_cast<int>(n) : AVERROR_EOF;
}

int64_t FileSeek(URLContext* h, int64_t pos, int whence) {
  auto* p = static_cast<FilePriv*>(h->priv_data);
  struct stat st;
  // The AVSEEK_ queries are handled first because lseek would not understand them as a whence.
  if (whence == AVSEEK_READED_SIZE)
    return p->received;
  if (whence == AVSEEK_SIZE)
    return fstat(p->fd, &st) ? AVERROR(errno) : st.st_size;
  if (whence == AVSEEK_IS_EOF) {
    // Moving by 0 reports the position without changing it: in a 10-byte file, position 10 gives 1
    // and 9 gives 0. A failed call gives 0 too.
    off_t cur = lseek(p->fd, 0, SEEK_CUR);
    return !fstat(p->fd, &st) && cur >= st.st_size;
  }
  off_t r = lseek(p->fd, pos, whence);
  return r < 0 ? AVERROR(errno) : r;
}

int FileClose(URLContext* h) {
  return close(static_cast<FilePriv*>(h->priv_data)->fd);
}

// "nest:<url>" opens <url> below itself with its own lists.
struct NestPriv {
  URLContext* inner;
};

int NestOpen(URLContext* h, const char* url, int flags) {
  auto* p = static_cast<NestPriv*>(h->priv_data);
  // One prefix goes per level: "nest:nest:tpd:x" opens "nest:tpd:x" below itself.
  av_strstart(url, "nest:", &url);
  return ffurl_open_whitelist(&p->inner, url, flags, &h->interrupt_callback,
                              nullptr, h->protocol_whitelist,
                              h->protocol_blacklist, h);
}

int NestRead(URLContext* h, unsigned char* buf, int size) {
  return ffurl_read(static_cast<NestPriv*>(h->priv_data)->inner, buf, size);
}

int NestClose(URLContext* h) {
  return ffurl_closep(&static_cast<NestPriv*>(h->priv_data)->inner);
}

URLProtocol MakeTp(const char* name, bool seek) {
  URLProtocol p{};
  p.name = name;
  p.url_open = TpOpen;
  p.url_read = TpRead;
  p.url_seek = seek ? TpSeek : nullptr;
  p.priv_data_class = &kTpClass.base;
  p.priv_data_size = sizeof(TpPriv);
  return p;
}

const URLProtocol kTp = MakeTp("tp", true);
const URLProtocol kTpNoSeek = MakeTp("tpns", false);
const URLProtocol kTpDefault = [] {
  URLProtocol p = MakeTp("tpd", true);
  p.default_whitelist = "tpd";
  return p;
}();
const URLProtocol kTpNet = [] {
  URLProtocol p = MakeTp("tpnet", true);
  p.flags = URL_PROTOCOL_FLAG_NETWORK;
  return p;
}();
const URLProtocol kFile = [] {
  URLProtocol p{};
  p.name = "file";
  p.url_open = FileOpen;
  p.url_read = FileRead;
  p.url_seek = FileSeek;
  p.url_close = FileClose;
  p.priv_data_class = &kFileClass.base;
  p.priv_data_size = sizeof(FilePriv);
  return p;
}();
const URLProtocol kNest = [] {
  URLProtocol p{};
  p.name = "nest";
  p.url_open = NestOpen;
  p.url_read = NestRead;
  p.url_close = NestClose;
  // NestPriv does not start with an AVClass pointer, so no priv_data_class is set.
  p.priv_data_size = sizeof(NestPriv);
  p.default_whitelist = "nest,tpd";
  return p;
}();

const URLProtocol* const kList[] = {&kTp,   &kTpNoSeek, &kTpDefault, &kTpNet,
                                    &kFile, &kNest,     nullptr};

}  // namespace

TpScript& tp_script() {
  return *g_script;
}

void ResetTpScript() {
  *g_script = TpScript();
}

TestProtocols::TestProtocols() {
  mx_class_register_for_testing(&kTpClass);
  mx_class_register_for_testing(&kFileClass);
  ResetTpScript();
  mx_url_set_protocols_for_testing(kList);
}

TestProtocols::~TestProtocols() {
  mx_url_set_protocols_for_testing(nullptr);
}

}  // namespace media_ext_testing
