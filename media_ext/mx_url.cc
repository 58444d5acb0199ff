/*
 * Binds a URL to one entry of a protocol table and drives that entry's callbacks for opening,
 * transfer, seeking, directory listing and closing. Allocation picks the protocol by scheme and
 * builds a URLContext, connecting checks the protocol lists and calls the open callback, and reads
 * and writes then share one retry loop. Move, delete and directory calls use an allocated context
 * without connecting it. The is_connected field decides whether ffurl_closep runs the protocol's
 * close callback, so a context that was never opened is released the same way as an open one. The
 * protocol table and the network set-up are shared by the whole process.
 */
#include "media_ext/mx_url.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "base/clock.h"
#include "media_ext/mx_extp.h"
#include "media_ext/mx_file.h"
#include "media_ext/mx_mds.h"
#include "media_ext/mx_options.h"
#include "media_ext/mx_tcp.h"
#include "media_ext/mx_tls.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
}

namespace {

// Registered protocols, in order. The framework keeps crypto, data, hls,
// rtmp and rtmps; the rest are this layer's and answer "not found" until
// they are built.
const char* const kProtocolNames[] = {
    "extp", "crypto", "data", "file", "hls", "http",  "https",
    "rtmp", "rtmps",  "tcp",  "tls",  "mds", nullptr,
};
const char* const kFrameworkProtocols[] = {"crypto", "data", "hls", "rtmp",
                                           "rtmps"};

// This layer's protocols that are built so far.
const URLProtocol* const kOurProtocols[] = {
    &ff_extp_protocol, &ff_file_protocol, &ff_mds_protocol,
    &ff_tcp_protocol,  &ff_tls_protocol,  nullptr,
};

// Null selects kOurProtocols. Only the pointer is kept, so a replacement list must end in null and
// outlive its use here.
std::atomic<const URLProtocol* const*> g_test_protocols{nullptr};

// Callers load the pointer once and walk that result, so a swap in mid-walk can't mix two tables.
const URLProtocol* const* Protocols() {
  const URLProtocol* const* t = g_test_protocols.load();
  return t ? t : kOurProtocols;
}

const URLProtocol* FindProtocol(const char* filename) {
  char scheme[128];
  mx_url_scheme(filename, scheme, sizeof(scheme));
  char nested[128];
  av_strlcpy(nested, scheme, sizeof(nested));
  if (char* plus = strchr(scheme, '+'))
    *plus = '\0';
  // Table order matters: the first entry that matches wins.
  for (const URLProtocol* const* p = Protocols(); *p; ++p) {
    const URLProtocol* up = *p;
    if (!strcmp(scheme, up->name))
      return up;
    if ((up->flags & URL_PROTOCOL_FLAG_NESTED_SCHEME) &&
        !strcmp(nested, up->name))
      return up;
  }
  return nullptr;
}

// The result of the single attempt is kept, so after a failure later network protocols are refused
// too. Threads that arrive during the first call wait in call_once for its result.
bool NetworkInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = avformat_network_init() >= 0; });
  return ok;
}

// The offsets let the av_opt functions write straight into URLContext. The two strings are
// therefore heap copies, which av_opt_free releases in ffurl_closep. An rw_timeout of 0 sets no
// time limit.
const AVOption kUrlOptions[] = {
    {"protocol_whitelist",
     "List of protocols that are allowed to be used",
     offsetof(URLContext, protocol_whitelist),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"protocol_blacklist",
     "List of protocols that are not allowed to be used",
     offsetof(URLContext, protocol_blacklist),
     AV_OPT_TYPE_STRING,
     {.str = nullptr},
     0,
     0,
     AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {"rw_timeout",
     "Timeout for IO operations (in microseconds)",
     offsetof(URLContext, rw_timeout),
     AV_OPT_TYPE_INT64,
     {.i64 = 0},
     0,
     static_cast<double>(INT64_MAX),
     AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_DECODING_PARAM,
     nullptr},
    {nullptr, nullptr, 0, AV_OPT_TYPE_FLAGS, {.i64 = 0}, 0, 0, 0, nullptr},
};

const char* UrlToName(void* ptr) {
  auto* h = static_cast<URLContext*>(ptr);
  return h->prot ? h->prot->name : "NULL";
}

// The private data is the only child, so a non-null prev ends the walk. It counts only when the
// protocol has a class, because av_opt functions read a class pointer from the start of the
// object.
void* UrlChildNext(void* obj, void* prev) {
  auto* h = static_cast<URLContext*>(obj);
  if (!prev && h->priv_data && h->prot && h->prot->priv_data_class)
    return h->priv_data;
  return nullptr;
}

// The iterator holds a table index cast to a pointer, not an address. With classes at entries 0
// and 2, the first call stores 1 and the second 3; at the end the index of the null entry is
// stored, so further calls return null again.
const AVClass* UrlChildClassIterate(void** iter) {
  const URLProtocol* const* list = Protocols();
  auto i = reinterpret_cast<uintptr_t>(*iter);
  for (; list[i]; ++i) {
    if (list[i]->priv_data_class) {
      *iter = reinterpret_cast<void*>(i + 1);
      return list[i]->priv_data_class;
    }
  }
  *iter = reinterpret_cast<void*>(i);
  return nullptr;
}

// Reads or writes until size_min bytes moved, the way the framework retries:
// a few fast retries on EAGAIN, then 1 ms waits bounded by rw_timeout.
int RetryTransfer(URLContext* h,
                  unsigned char* buf,
                  int size,
                  int size_min,
                  int (*transfer)(URLContext*, unsigned char*, int)) {
  int len = 0;
  int fast_retries = 5;
  int64_t wait_since = 0;
  while (len < size_min) {
    // Checked before each attempt, including repeats after EINTR, so an abort also ends a long
    // wait. Bytes already moved are not reported in that case.
    if (ff_check_interrupt(&h->interrupt_callback)) {
      MX_TRACE_AS("retry_transfer_wrapper", h, "AVERROR_EXIT");
      return AVERROR_EXIT;
    }
    int ret = transfer(h, buf + len, size - len);
    if (ret == AVERROR(EINTR))
      continue;
    // A non-blocking context gets the first result other than EINTR as it is, EAGAIN included.
    // Nothing has been added to len by then, so ret is the whole count.
    if (h->flags & AVIO_FLAG_NONBLOCK) {
      if (ret < 0)
        MX_TRACE_AS("retry_transfer_wrapper", h, "ret:%d", ret);
      return ret;
    }
    if (ret == AVERROR(EAGAIN)) {
      // Zero keeps the shared tail below from changing len or treating this pass as progress.
      ret = 0;
      if (fast_retries) {
        fast_retries--;
      } else {
        // The clock starts at the first slow wait, not at the call. With rw_timeout 5000000, EIO
        // comes once more than 5 s have passed since that wait; with 0 the loop goes on until
        // data, an error or an interrupt.
        if (h->rw_timeout) {
          int64_t now = lorvan::Clock::Get()->NowTicksUs();
          if (!wait_since) {
            wait_since = now;
          } else if (now > wait_since + h->rw_timeout) {
            MX_TRACE_AS("retry_transfer_wrapper", h, "AVERROR(EIO)");
            return AVERROR(EIO);
          }
        }
        av_usleep(1000);
      }
    } else if (ret == AVERROR_EOF) {
      // Bytes already gathered take precedence over end of file, so the caller gets a short count
      // instead of AVERROR_EOF.
      if (len > 0)
        return len;
      MX_TRACE_AS("retry_transfer_wrapper", h, "AVERROR_EOF,len:%d", len);
      return AVERROR_EOF;
    } else if (ret < 0) {
      MX_TRACE_AS("retry_transfer_wrapper", h, "ret:%d", ret);
      return ret;
    }
    if (ret) {
      // Progress restores at least two fast retries (0 becomes 2, 5 stays 5) and clears the wait
      // start, so rw_timeout limits one stall and not the whole transfer.
      fast_retries = fast_retries > 2 ? fast_retries : 2;
      wait_since = 0;
    }
    len += ret;
  }
  return len;
}

// No null test is needed: allocation refuses AVIO_FLAG_READ for a protocol without url_read, and
// the read functions check that flag first. The same holds for WriteOp with the write flag.
int ReadOp(URLContext* h, unsigned char* buf, int size) {
  return h->prot->url_read(h, buf, size);
}

// Takes a non-const buffer only to share RetryTransfer's callback type; url_write receives it as
// const again.
int WriteOp(URLContext* h, unsigned char* buf, int size) {
  return h->prot->url_write(h, buf, size);
}

}  // namespace

// Each URLContext starts with a pointer to the base member, which is what lets av_log and the
// av_opt functions accept the context itself.
const MxClass ffurl_context_class = {
    {
        .class_name = "URLContext",
        .item_name = UrlToName,
        .option = kUrlOptions,
        .version = LIBAVUTIL_VERSION_INT,
        .child_next = UrlChildNext,
        .child_class_iterate = UrlChildClassIterate,
    },
    ff_url_get_app_ctx,
    ff_url_get_log_handle,
};

const char* const* mx_url_protocol_names() {
  return kProtocolNames;
}

bool mx_url_is_framework_protocol(const char* name) {
  for (const char* n : kFrameworkProtocols) {
    if (!strcmp(n, name))
      return true;
  }
  return false;
}

// Contexts that already exist keep the protocol they were bound to; only later lookups see the new
// list.
void mx_url_set_protocols_for_testing(const URLProtocol* const* list) {
  g_test_protocols.store(list);
}

// Nonzero means stop. Without a callback the answer is 0, so the operation can't be interrupted.
int ff_check_interrupt(AVIOInterruptCB* cb) {
  return cb && cb->callback ? cb->callback(cb->opaque) : 0;
}

// The checks come before the allocation, so their early returns have nothing to free. *puc is
// cleared first and set last, so each failure leaves it null.
static int UrlAllocForProtocol(URLContext** puc,
                               const URLProtocol* up,
                               const char* filename,
                               int flags,
                               const AVIOInterruptCB* int_cb) {
  const char* fn = "url_alloc_for_protocol";
  *puc = nullptr;
  if ((up->flags & URL_PROTOCOL_FLAG_NETWORK) && !NetworkInit()) {
    MX_TRACE_AS(fn, nullptr, "AVERROR(EIO)");
    return AVERROR(EIO);
  }
  // AVIO_FLAG_READ_WRITE contains both bits, so such a request needs both callbacks.
  if ((flags & AVIO_FLAG_READ) && !up->url_read) {
    av_log(nullptr, AV_LOG_ERROR,
           "Impossible to open the '%s' protocol for reading\n", up->name);
    return AVERROR(EIO);
  }
  if ((flags & AVIO_FLAG_WRITE) && !up->url_write) {
    av_log(nullptr, AV_LOG_ERROR,
           "Impossible to open the '%s' protocol for writing\n", up->name);
    return AVERROR(EIO);
  }
  // No protocol here takes inline options: "appctx" and the like must never
  // come from URL text.
  size_t name_len = strlen(up->name);
  if (!strncmp(filename, up->name, name_len) && filename[name_len] == ',') {
    av_log(nullptr, AV_LOG_ERROR, "Error parsing options string %s\n",
           filename + name_len);
    MX_TRACE_AS(fn, nullptr, "AVERROR(EINVAL)");
    return AVERROR(EINVAL);
  }
  size_t fn_len = strlen(filename);
  // One block holds the context and, right behind it, the URL text: a 6-character URL adds 7 bytes
  // with its terminator. The filename must therefore never be freed on its own.
  auto* uc =
      static_cast<URLContext*>(av_mallocz(sizeof(URLContext) + fn_len + 1));
  if (!uc) {
    MX_TRACE_AS(fn, nullptr, "AVERROR(ENOMEM)");
    return AVERROR(ENOMEM);
  }
  // The context's own options need no av_opt_set_defaults, because their defaults are all null or
  // 0 and av_mallocz has already given that.
  uc->av_class = &ffurl_context_class.base;
  uc->log_handle = mx_new_log_handle();
  uc->filename = reinterpret_cast<char*>(&uc[1]);
  memcpy(uc->filename, filename, fn_len + 1);
  uc->prot = up;
  uc->flags = flags;
  if (up->priv_data_size) {
    uc->priv_data = av_mallocz(up->priv_data_size);
    if (!uc->priv_data) {
      av_free(uc);
      MX_TRACE_AS(fn, nullptr, "AVERROR(ENOMEM)");
      return AVERROR(ENOMEM);
    }
    // A private struct with a class must have its AVClass pointer as first member. It is written
    // before the defaults because av_opt_set_defaults finds the option table through it.
    if (up->priv_data_class) {
      *static_cast<const AVClass**>(uc->priv_data) = up->priv_data_class;
      av_opt_set_defaults(uc->priv_data);
    }
  }
  // The struct is copied, so the caller's may go away, but whatever opaque points to must live as
  // long as the context.
  if (int_cb)
    uc->interrupt_callback = *int_cb;
  *puc = uc;
  return 0;
}

// Opens nothing. The caller owns the context and releases it with ffurl_closep, whether or not it
// connects it.
int ffurl_alloc(URLContext** puc,
                const char* filename,
                int flags,
                const AVIOInterruptCB* int_cb) {
  const URLProtocol* p = FindProtocol(filename);
  if (p)
    return UrlAllocForProtocol(puc, p, filename, flags, int_cb);
  *puc = nullptr;
  MX_TRACE(nullptr, "AVERROR_PROTOCOL_NOT_FOUND");
  return AVERROR_PROTOCOL_NOT_FOUND;
}

// On failure the context stays with the caller and is_connected stays 0, so ffurl_closep won't
// call url_close. An open callback that fails must release what it acquired itself.
int ffurl_connect(URLContext* uc, AVDictionary** options) {
  AVDictionary* tmp_opts = nullptr;
  if (!options)
    options = &tmp_opts;
  // A list in the options must equal the one already in the context. A context without a list, or
  // with "file,tcp" against an entry "file", gives EINVAL.
  AVDictionaryEntry* e =
      av_dict_get(*options, "protocol_whitelist", nullptr, 0);
  if (e &&
      (!uc->protocol_whitelist || strcmp(uc->protocol_whitelist, e->value)))
    return AVERROR(EINVAL);
  e = av_dict_get(*options, "protocol_blacklist", nullptr, 0);
  if (e &&
      (!uc->protocol_blacklist || strcmp(uc->protocol_blacklist, e->value)))
    return AVERROR(EINVAL);

  // av_match_list returns a positive value on a match, hence the opposite tests for the two lists.
  // A null list restricts nothing.
  if (uc->protocol_whitelist &&
      av_match_list(uc->prot->name, uc->protocol_whitelist, ',') <= 0) {
    av_log(uc, AV_LOG_ERROR, "Protocol '%s' not on whitelist '%s'!\n",
           uc->prot->name, uc->protocol_whitelist);
    return AVERROR(EINVAL);
  }
  if (uc->protocol_blacklist &&
      av_match_list(uc->prot->name, uc->protocol_blacklist, ',') > 0) {
    av_log(uc, AV_LOG_ERROR, "Protocol '%s' on blacklist '%s'!\n",
           uc->prot->name, uc->protocol_blacklist);
    return AVERROR(EINVAL);
  }
  // Comes after the check, so the default doesn't judge this protocol itself; it travels on
  // through the options. It is duplicated because av_opt_free will free the field.
  if (!uc->protocol_whitelist && uc->prot->default_whitelist) {
    uc->protocol_whitelist = av_strdup(uc->prot->default_whitelist);
    if (!uc->protocol_whitelist) {
      MX_TRACE(uc, "AVERROR(ENOMEM)");
      return AVERROR(ENOMEM);
    }
  }
  // The entries carry the lists to url_open2, which can pass them to connections it opens
  // underneath. A null value makes av_dict_set delete the entry.
  int err =
      av_dict_set(options, "protocol_whitelist", uc->protocol_whitelist, 0);
  if (err >= 0)
    err = av_dict_set(options, "protocol_blacklist", uc->protocol_blacklist, 0);
  if (err < 0) {
    MX_TRACE(uc, "err:%d", err);
    av_dict_free(&tmp_opts);
    return err;
  }
  err = uc->prot->url_open2
            ? uc->prot->url_open2(uc, uc->filename, uc->flags, options)
            : uc->prot->url_open(uc, uc->filename, uc->flags);
  // Removed after success and failure alike, so the caller's dictionary doesn't keep lists that
  // were only meant for the open callback.
  av_dict_set(options, "protocol_whitelist", nullptr, 0);
  av_dict_set(options, "protocol_blacklist", nullptr, 0);
  av_dict_free(&tmp_opts);
  // Only 0 is success; a positive result also leaves the context unconnected.
  if (err) {
    MX_TRACE(uc, "err:%d", err);
    return err;
  }
  uc->is_connected = 1;
  // A seek test is cheap only for files; others say so themselves.
  if ((uc->flags & AVIO_FLAG_WRITE) || !strcmp(uc->prot->name, "file")) {
    // Seeking to the start, where a new stream already stands, tests for seek support. A protocol
    // without url_seek returns ENOSYS and is marked as streamed.
    if (!uc->is_streamed && ffurl_seek(uc, 0, SEEK_SET) < 0)
      uc->is_streamed = 1;
  }
  return 0;
}

int ffurl_open_whitelist(URLContext** puc,
                         const char* filename,
                         int flags,
                         const AVIOInterruptCB* int_cb,
                         AVDictionary** options,
                         const char* whitelist,
                         const char* blacklist,
                         URLContext* parent) {
  NullCtx nctx = {&nul_class.base, get_appctx_from_dict(options)};
  AVDictionary* tmp_opts = nullptr;
  int ret = ffurl_alloc(puc, filename, flags, int_cb);
  if (ret < 0) {
    MX_TRACE(&nctx, "ret:%d", ret);
    return ret;
  }
  AVDictionaryEntry* e;
  // Parent values go in first so that the caller's options, applied next, override them.
  if (parent && (ret = av_opt_copy(*puc, parent)) < 0)
    goto fail;
  if (options && (ret = mx_av_opt_set_dict2(*puc, options, 0)) < 0)
    goto fail;
  if (options && (*puc)->prot->priv_data_class &&
      (ret = mx_av_opt_set_dict2((*puc)->priv_data, options, 0)) < 0)
    goto fail;
  if (!options)
    options = &tmp_opts;
  // A list given both ways must agree.
  if ((whitelist &&
       (e = av_dict_get(*options, "protocol_whitelist", nullptr, 0)) &&
       strcmp(whitelist, e->value)) ||
      (blacklist &&
       (e = av_dict_get(*options, "protocol_blacklist", nullptr, 0)) &&
       strcmp(blacklist, e->value))) {
    ret = AVERROR(EINVAL);
    goto fail;
  }
  // Setting each list in both the dictionary and the context makes the agreement test in
  // ffurl_connect pass. A null argument only deletes the entry, so a list taken from the parent
  // stays in force.
  if ((ret = av_dict_set(options, "protocol_whitelist", whitelist, 0)) < 0 ||
      (ret = av_dict_set(options, "protocol_blacklist", blacklist, 0)) < 0 ||
      (ret = mx_av_opt_set_dict2(*puc, options, 0)) < 0)
    goto fail;
  ret = ffurl_connect(*puc, options);
  av_dict_free(&tmp_opts);
  if (!ret)
    return 0;
  // Traced before the close, which frees the context and clears *puc.
  MX_TRACE(*puc, "ret:%d", ret);
  ffurl_closep(puc);
  return ret;
// Reached only before ffurl_connect, so closing here frees memory without calling url_close.
fail:
  av_dict_free(&tmp_opts);
  MX_TRACE(&nctx, "ret:%d", ret);
  ffurl_closep(puc);
  return ret;
}

// Returns as soon as something has arrived. If the protocol yields 1000 bytes at a time, a request
// for 4096 returns 1000.
int ffurl_read(URLContext* h, unsigned char* buf, int size) {
  if (!(h->flags & AVIO_FLAG_READ)) {
    MX_TRACE(h, "AVERROR(EIO)");
    return AVERROR(EIO);
  }
  return RetryTransfer(h, buf, size, 1, ReadOp);
}

// Loops until the buffer is full: at 1000 bytes a time, 4096 takes five reads, the last asking for
// 96. On a blocking context a short count means end of file.
int ffurl_read_complete(URLContext* h, unsigned char* buf, int size) {
  if (!(h->flags & AVIO_FLAG_READ)) {
    MX_TRACE(h, "AVERROR(EIO)");
    return AVERROR(EIO);
  }
  return RetryTransfer(h, buf, size, size, ReadOp);
}

int ffurl_write(URLContext* h, const unsigned char* buf, int size) {
  // An oversized packet is refused, not split: with max_packet_size 1000, a write of 1001 bytes
  // fails before any is sent.
  if (!(h->flags & AVIO_FLAG_WRITE) ||
      (h->max_packet_size && size > h->max_packet_size)) {
    MX_TRACE(h, "AVERROR(EIO)");
    return AVERROR(EIO);
  }
  return RetryTransfer(h, const_cast<unsigned char*>(buf), size, size, WriteOp);
}

int64_t ffurl_seek(URLContext* h, int64_t pos, int whence) {
  if (!h->prot->url_seek) {
    MX_TRACE(h, "AVERROR(ENOSYS)");
    return AVERROR(ENOSYS);
  }
  // The two queries reach the protocol whole; others lose the force bit.
  if (whence != AVSEEK_READED_SIZE && whence != AVSEEK_IS_EOF)
    whence &= ~AVSEEK_FORCE;
  return h->prot->url_seek(h, pos, whence);
}

int64_t ffurl_size(URLContext* h) {
  int64_t size = ffurl_seek(h, 0, AVSEEK_SIZE);
  if (size < 0) {
    // Without a size query, the last byte's position gives the size: for 1000 bytes the seek
    // returns 999, and one is added. The old position is saved first and sought again afterwards.
    int64_t pos = ffurl_seek(h, 0, SEEK_CUR);
    if ((size = ffurl_seek(h, -1, SEEK_END)) < 0)
      return size;
    size++;
    ffurl_seek(h, pos, SEEK_SET);
  }
  return size;
}

// Having no handle is reported as plain -1, where the similar calls below return AVERROR(ENOSYS).
int ffurl_get_file_handle(URLContext* h) {
  if (!h || !h->prot || !h->prot->url_get_file_handle)
    return -1;
  return h->prot->url_get_file_handle(h);
}

int ffurl_get_short_seek(URLContext* h) {
  if (!h || !h->prot || !h->prot->url_get_short_seek)
    return AVERROR(ENOSYS);
  return h->prot->url_get_short_seek(h);
}

// Any nonzero result, positive ones included, is passed back with is_connected unchanged. A
// protocol without the callback completes at once.
int ffurl_handshake(URLContext* c) {
  if (c->prot->url_handshake) {
    int ret = c->prot->url_handshake(c);
    if (ret)
      return ret;
  }
  c->is_connected = 1;
  return 0;
}

// The order matters: url_close still needs the private data, and av_opt_free needs each struct
// intact to find its strings. Memory is released even when url_close fails; its result is only
// passed on. A null context gives 0.
int ffurl_closep(URLContext** hh) {
  URLContext* h = *hh;
  if (!h)
    return 0;
  int ret = 0;
  if (h->is_connected && h->prot->url_close)
    ret = h->prot->url_close(h);
  bool network = h->prot->flags & URL_PROTOCOL_FLAG_NETWORK;
  (void)network;  // network set-up is process-wide and never undone
  if (h->prot->priv_data_size) {
    if (h->prot->priv_data_class)
      av_opt_free(h->priv_data);
    av_freep(&h->priv_data);
  }
  // Frees the two protocol lists; the filename goes with the context's own block.
  av_opt_free(h);
  av_freep(hh);
  return ret;
}

void mx_report_create(URLContext* h,
                      const char* name,
                      uint64_t plh,
                      const APPCtx* app,
                      const void* priv) {
  if (plh) {
    MX_REPORT(h, AV_LOG_INFO, kReportCreate, "|0x%llu|%s|%p",
              static_cast<unsigned long long>(plh), name, priv);
  } else {
    MX_REPORT(h, AV_LOG_INFO, kReportCreate, "|%p|%s|%p",
              static_cast<const void*>(app), name, priv);
  }
}

int ffurl_accept(URLContext* s, URLContext** c) {
  if (s->prot->url_accept)
    return s->prot->url_accept(s, c);
  MX_TRACE(s, "AVERROR(EBADF)");
  return AVERROR(EBADF);
}

int ffurl_shutdown(URLContext* h, int flags) {
  if (!h || !h->prot || !h->prot->url_shutdown)
    return AVERROR(ENOSYS);
  return h->prot->url_shutdown(h, flags);
}

// The caller frees the list with av_free. In the single-handle case *numhandles is written only
// once the list exists.
int ffurl_get_multi_file_handle(URLContext* h, int** handles, int* numhandles) {
  if (!h || !h->prot)
    return AVERROR(ENOSYS);
  if (h->prot->url_get_multi_file_handle)
    return h->prot->url_get_multi_file_handle(h, handles, numhandles);
  if (!h->prot->url_get_file_handle) {
    MX_TRACE(h, "AVERROR(ENOSYS)");
    return AVERROR(ENOSYS);
  }
  *handles = static_cast<int*>(av_malloc(sizeof(**handles)));
  if (!*handles) {
    MX_TRACE(h, "AVERROR(ENOMEM)");
    return AVERROR(ENOMEM);
  }
  *numhandles = 1;
  (*handles)[0] = h->prot->url_get_file_handle(h);
  return 0;
}

// Neither URL is opened; the contexts only carry the protocol and the filename to url_move. The
// source is allocated for reading and writing, so its protocol needs both callbacks.
int avpriv_io_move(const char* url_src, const char* url_dst) {
  URLContext* h_src = nullptr;
  URLContext* h_dst = nullptr;
  int ret = ffurl_alloc(&h_src, url_src, AVIO_FLAG_READ_WRITE, nullptr);
  if (ret < 0)
    return ret;
  ret = ffurl_alloc(&h_dst, url_dst, AVIO_FLAG_WRITE, nullptr);
  if (ret < 0) {
    ffurl_closep(&h_src);
    return ret;
  }
  // Comparing pointers is enough, since both lookups return entries of the protocol table. Moving
  // from a file to a tcp URL gives ENOSYS.
  if (h_src->prot == h_dst->prot && h_src->prot->url_move) {
    ret = h_src->prot->url_move(h_src, h_dst);
  } else {
    MX_TRACE(h_src, "AVERROR(ENOSYS)");
    ret = AVERROR(ENOSYS);
  }
  ffurl_closep(&h_src);
  ffurl_closep(&h_dst);
  return ret;
}

// Asking for write access means a protocol without url_write fails with EIO before url_delete is
// looked at.
int avpriv_io_delete(const char* url) {
  URLContext* h = nullptr;
  int ret = ffurl_alloc(&h, url, AVIO_FLAG_WRITE, nullptr);
  if (ret < 0)
    return ret;
  if (h->prot->url_delete) {
    ret = h->prot->url_delete(h);
  } else {
    MX_TRACE(h, "AVERROR(ENOSYS)");
    ret = AVERROR(ENOSYS);
  }
  ffurl_closep(&h);
  return ret;
}

int mx_avio_check(const char* url, int flags) {
  URLContext* h = nullptr;
  int ret = ffurl_alloc(&h, url, flags, nullptr);
  if (ret < 0)
    return ret;
  if (h->prot->url_check) {
    ret = h->prot->url_check(h, flags);
  } else {
    // Without url_check the resource is really opened, and success is reported as having all the
    // requested access. The close below then runs url_close too.
    ret = ffurl_connect(h, nullptr);
    if (ret >= 0)
      ret = flags;
  }
  ffurl_closep(&h);
  return ret;
}

int mx_avio_open_dir(AVIODirContext** s,
                     const char* url,
                     AVDictionary** options) {
  const char* fn = "avio_open_dir";
  URLContext* h = nullptr;
  auto* ctx = static_cast<AVIODirContext*>(av_mallocz(sizeof(AVIODirContext)));
  int ret =
      ctx ? ffurl_alloc(&h, url, AVIO_FLAG_READ, nullptr) : AVERROR(ENOMEM);
  if (ret >= 0) {
    // All three callbacks are required together, because reading and closing the directory later
    // call theirs without a test.
    if (h->prot->url_open_dir && h->prot->url_read_dir &&
        h->prot->url_close_dir) {
      if (options && h->prot->priv_data_class)
        ret = av_opt_set_dict(h->priv_data, options);
      if (ret >= 0)
        ret = h->prot->url_open_dir(h);
    } else {
      MX_TRACE_AS(fn, h, "AVERROR(ENOSYS)");
      ret = AVERROR(ENOSYS);
    }
  }
  // One clean-up serves each stage of failure: ctx or h may still be null here, and both frees
  // accept that.
  if (ret < 0) {
    MX_TRACE_AS(fn, h, "ret:%d", ret);
    av_free(ctx);
    *s = nullptr;
    ffurl_closep(&h);
    return ret;
  }
  // Makes ffurl_closep call url_close, if there is one, after url_close_dir, although no open
  // callback ran. A protocol with directory support must cope with both calls.
  h->is_connected = 1;
  ctx->url_context = h;
  *s = ctx;
  return 0;
}

// On failure the entry is freed here, so *next should start out null in case the callback doesn't
// set it.
int mx_avio_read_dir(AVIODirContext* s, AVIODirEntry** next) {
  if (!s || !s->url_context)
    return AVERROR(EINVAL);
  URLContext* h = s->url_context;
  int ret = h->prot->url_read_dir(h, next);
  if (ret < 0)
    avio_free_directory_entry(next);
  return ret;
}

int mx_avio_close_dir(AVIODirContext** s) {
  if (!s || !*s || !(*s)->url_context)
    return AVERROR(EINVAL);
  URLContext* h = (*s)->url_context;
  h->prot->url_close_dir(h);
  // Clears only the local pointer, so the directory context is freed separately afterwards. The
  // result of url_close is dropped.
  ffurl_closep(&h);
  av_freep(s);
  return 0;
}

extern "C" {

// The context has no app context of its own, so the protocol's class is asked for the one in its
// private data. A protocol without private data or class gives null.
APPCtx* ff_url_get_app_ctx(void* ptr) {
  auto* h = static_cast<URLContext*>(ptr);
  if (!h || !h->priv_data || !h->prot || !h->prot->priv_data_class)
    return nullptr;
  const MxClass* mx = mx_class_of(h->prot->priv_data_class);
  return mx && mx->get_app_ctx ? mx->get_app_ctx(h->priv_data) : nullptr;
}

uint64_t ff_url_get_log_handle(void* ptr) {
  auto* h = static_cast<URLContext*>(ptr);
  return h ? h->log_handle : 0;
}

}  // extern "C"
