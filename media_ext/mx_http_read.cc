// The http protocol's reading half: the body from the head's buffer and the
// lower connection, chunks, inflation, descrambling, icy metadata, and the
// reconnection a short body asks for.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "media_ext/mx_http.h"
#include "media_ext/mx_http_head.h"
#include "media_ext/mx_http_internal.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

using mx_http_internal::Ctx;
using mx_http_internal::GetLine;
using mx_http_internal::HTTPContext;
using mx_http_internal::kUnknownSize;
using mx_http_internal::Lower;
using mx_http_internal::SeekInternal;

namespace {

constexpr int kInflateBufferSize = 8192;
// What a reconnection must bring before its tries count as a success.
constexpr uint64_t kUsefulBytes = 4096;

// Body bytes: from the head's buffer, then from the lower connection.
int BufRead(URLContext* h, uint8_t* buf, int size) {
  HTTPContext* s = Ctx(h);
  if (s->chunksize >= 0) {
    if (s->chunkend) {
      MX_TRACE(s, "AVERROR_EOF");
      return AVERROR_EOF;
    }
    if (s->chunksize == 0) {
      std::string line;
      size_t used = 0;
      int err;
      do {
        if ((err = GetLine(h, &line, &used)) < 0) {
          MX_TRACE(s, "err:%d", err);
          // The connection ended before the last chunk.
          if (err == AVERROR_EOF) {
            MX_TRACE(s, "c:%p,AVERROR(EIO)", Lower(s));
            err = AVERROR(EIO);
            s->last_read_err = err;
          }
          return err;
        }
      } while (line.empty());
      int64_t n;
      if (!mx_http::ParseChunkSize(line, &n)) {
        MX_TRACE(s, "err:%d", AVERROR_INVALIDDATA);
        return AVERROR_INVALIDDATA;
      }
      if (n == 0) {
        s->chunkend = 1;
        return 0;
      }
      s->chunksize = n;
    }
    if (size > s->chunksize)
      size = static_cast<int>(s->chunksize);
  }
  // A body of known length ends there, whatever else the connection holds.
  const uint64_t target_end = s->end_off ? s->end_off : s->filesize;
  const bool sized = s->chunksize < 0 && target_end != kUnknownSize;
  if (sized) {
    if (s->off >= target_end) {
      MX_TRACE(s,
               "AVERROR_EOF,end_off:%lld,filesize:%lld,willclose:%d,"
               "chunksize:%lld",
               static_cast<long long>(s->end_off),
               static_cast<long long>(s->filesize), s->willclose,
               static_cast<long long>(s->chunksize));
      return AVERROR_EOF;
    }
    if (static_cast<uint64_t>(size) > target_end - s->off)
      size = static_cast<int>(target_end - s->off);
  }
  int len = static_cast<int>(s->buf_end - s->buf_ptr);
  if (len > 0) {
    if (len > size)
      len = size;
    memcpy(buf, s->buf_ptr, len);
    s->buf_ptr += len;
  } else {
    len = ffurl_read(s->hd, buf, size);
    if (!s->first_read_done) {
      s->first_read_done = 1;
      if (len == 60 || len == 5) {
        s->last_read_err = MX_ERROR_HRDT;
        return MX_ERROR_HRDT;
      }
    }
    if (len == 0 || len == AVERROR_EOF) {
      MX_TRACE(s, "AVERROR_EOF,len:%d", len);
    } else if (len < 0) {
      MX_TRACE(s, "tcp error,len:%d, error_code:%d", len, len);
    }
    // Cut before its length, or inside a chunk: not an end but an error.
    if ((len == 0 || len == AVERROR_EOF) && (sized || s->chunksize > 0)) {
      av_log(h, AV_LOG_ERROR,
             "Stream ends prematurely at %" PRIu64 ", should be %" PRIu64 "\n",
             s->off, target_end);
      MX_TRACE(s, "c:%p,AVERROR(EIO)", Lower(s));
      s->last_read_err = AVERROR(EIO);
      return AVERROR(EIO);
    }
  }
  if (len > 0) {
    if (s->descramble)
      decypt_block_qk1(static_cast<int64_t>(s->off), buf, len, s->qk1_mask);
    s->off += len;
    if (s->chunksize > 0)
      s->chunksize -= len;
  } else {
    s->last_read_err = len == 0 ? AVERROR_EOF : len;
    if (len < 0)
      MX_TRACE(s, "size:%d", len);
  }
  return len;
}

int BufReadCompressed(URLContext* h, uint8_t* buf, int size) {
  HTTPContext* s = Ctx(h);
  if (!s->inflate_buffer) {
    s->inflate_buffer = static_cast<uint8_t*>(av_malloc(kInflateBufferSize));
    if (!s->inflate_buffer)
      return AVERROR(ENOMEM);
  }
  for (;;) {
    if (s->inflate->avail_in == 0) {
      int read = BufRead(h, s->inflate_buffer, kInflateBufferSize);
      if (read <= 0)
        return read;
      s->inflate->next_in = s->inflate_buffer;
      s->inflate->avail_in = read;
    }
    s->inflate->avail_out = size;
    s->inflate->next_out = buf;
    int ret = inflate(s->inflate, Z_SYNC_FLUSH);
    if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
      av_log(h, AV_LOG_WARNING, "inflate return value: %d, %s\n", ret,
             s->inflate->msg ? s->inflate->msg : "");
      return AVERROR_INVALIDDATA;
    }
    int out = size - static_cast<int>(s->inflate->avail_out);
    if (out > 0 || ret == Z_STREAM_END)
      return out;
  }
}

bool EarlyEnd(HTTPContext* s) {
  if (s->chunkend)
    return false;
  const uint64_t end = s->end_off ? s->end_off : s->filesize;
  return end != kUnknownSize && s->off < end;
}

int ReadStream(URLContext* h, uint8_t* buf, int size) {
  HTTPContext* s = Ctx(h);
  if (!s->hd) {
    MX_TRACE(s, "AVERROR_EOF");
    return AVERROR_EOF;
  }
  if (s->compressed) {
    int n = BufReadCompressed(h, buf, size);
    if (n > 0)
      s->bytes_read += n;
    return n;
  }
  int read_ret = BufRead(h, buf, size);
  for (;;) {
    const bool early_end =
        (read_ret == 0 || read_ret == AVERROR_EOF) && EarlyEnd(s);
    if (read_ret > 0 || (read_ret == 0 && !early_end) ||
        read_ret == AVERROR_EXIT || read_ret == MX_ERROR_HRDT)
      break;
    if (read_ret == AVERROR_EOF && !early_end)
      break;
    if (early_end)
      MX_TRACE(s, "AVERROR_EOF");
    // A new connection that ended before it brought a useful amount failed
    // as one that never opened (a server giving a byte or two a connection
    // would otherwise be asked again at once, for ever).
    if (s->reconnected && s->connection_bytes < kUsefulBytes)
      ++s->reconnect_failures;
    const int64_t target = h->is_streamed ? 0 : static_cast<int64_t>(s->off);
    const int64_t seek_ret = SeekInternal(h, target, SEEK_SET, 1);
    if (seek_ret != target) {
      MX_TRACE(s, "ret:%d,seek_ret:%d", read_ret, static_cast<int>(seek_ret));
      // An interrupt during the tries is the reader's answer, not the cut.
      if (seek_ret == AVERROR_EXIT)
        read_ret = AVERROR_EXIT;
      else if (read_ret == 0)
        read_ret = AVERROR_EOF;
      break;
    }
    read_ret = BufRead(h, buf, size);
  }
  if (read_ret > 0) {
    s->connection_bytes += read_ret;
    if (!s->reconnected || s->connection_bytes >= kUsefulBytes)
      s->reconnect_failures = 0;
    s->bytes_read += read_ret;
  } else if (read_ret == 0)
    MX_TRACE(s, "ret:0");
  return read_ret;
}

int ReadStreamAll(URLContext* h, uint8_t* buf, int size) {
  int pos = 0;
  while (pos < size) {
    int len = ReadStream(h, buf + pos, size - pos);
    if (len < 0)
      return len;
    if (len == 0)
      break;
    pos += len;
  }
  return pos;
}

// Takes off the icy metadata block due before the next body bytes: how
// many body bytes may come now.
int StoreIcy(URLContext* h, int size) {
  HTTPContext* s = Ctx(h);
  if (s->icy_metaint < s->icy_data_read) {
    MX_TRACE(s, "c:%p,AVERROR_INVALIDDATA", Lower(s));
    return AVERROR_INVALIDDATA;
  }
  uint64_t remaining = s->icy_metaint - s->icy_data_read;
  if (!remaining) {
    uint8_t ch;
    int len = ReadStreamAll(h, &ch, 1);
    if (len < 0)
      return len;
    if (len == 0)
      return 0;
    if (ch > 0) {
      uint8_t data[255 * 16];
      len = ReadStreamAll(h, data, ch * 16);
      if (len < 0)
        return len;
    }
    s->icy_data_read = 0;
    remaining = s->icy_metaint;
  }
  return static_cast<int>(std::min<uint64_t>(size, remaining));
}

}  // namespace

namespace mx_http_internal {

int SkipBodyTo(URLContext* h, uint64_t off) {
  HTTPContext* s = Ctx(h);
  uint8_t scratch[kBufferSize];
  while (s->off < off) {
    const int want =
        static_cast<int>(std::min<uint64_t>(sizeof(scratch), off - s->off));
    const int n = BufRead(h, scratch, want);
    if (n <= 0)
      return n < 0 ? n : AVERROR(EIO);
  }
  return 0;
}

int http_read(URLContext* h, unsigned char* buf, int size) {
  HTTPContext* s = Ctx(h);
  if (s->icy_metaint > 0) {
    size = StoreIcy(h, size);
    if (size <= 0)
      return size;
  }
  int n = ReadStream(h, buf, size);
  if (n > 0)
    s->icy_data_read += n;
  return n;
}

}  // namespace mx_http_internal
