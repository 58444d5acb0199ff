/*
 * Reads, writes and lists local files, descrambling those whose path contains ".qk1". file_open
 * sets the descriptor, the size and the mask; file_read then descrambles by byte offset, so
 * read_offset has to follow the descriptor, and file_seek sets it from where the system landed. A
 * folder listing uses `dir` instead and keeps the descriptor at -1. Check, delete and move work
 * from the file name alone and need no open.
 */
#include "media_ext/mx_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "media_ext/mx_options.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

namespace {

constexpr int kHeadSize = 12;

const AVOption kFileOptions[] = {
    {"truncate",
     "truncate existing files on write",
     offsetof(FileContext, trunc),
     AV_OPT_TYPE_BOOL,
     {.i64 = 1},
     0,
     1,
     AV_OPT_FLAG_ENCODING_PARAM},
    {"blocksize",
     "set I/O operation maximum block size",
     offsetof(FileContext, blocksize),
     AV_OPT_TYPE_INT,
     {.i64 = INT_MAX},
     1,
     INT_MAX,
     AV_OPT_FLAG_ENCODING_PARAM},
    {"follow",
     "Follow a file as it is being written",
     offsetof(FileContext, follow),
     AV_OPT_TYPE_INT,
     {.i64 = 0},
     0,
     1,
     AV_OPT_FLAG_DECODING_PARAM},
    {"seekable",
     "Sets if the file is seekable",
     offsetof(FileContext, seekable),
     AV_OPT_TYPE_INT,
     {.i64 = -1},
     -1,
     0,
     AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_ENCODING_PARAM},
    MxAppCtxOption(offsetof(FileContext, appctx)),
    MxPlhOption(offsetof(FileContext, plh)),
    {nullptr},
};

FileContext* Ctx(URLContext* h) {
  return static_cast<FileContext*>(h->priv_data);
}

// av_strstart moves the pointer only on a match, so "file:/a" and "/a" both give "/a". The result
// points into the argument and lives as long as it does.
const char* PathOf(const char* url) {
  av_strstart(url, "file:", &url);
  return url;
}

// The system error as the framework's negative code, with its trace.
int Failed(URLContext* h, const char* func) {
  // errno is read before anything else, as the trace itself may change it.
  int err = AVERROR(errno);
  MX_TRACE_AS(func, h, "errno: %d", err);
  return err;
}

// The first bytes as they play (descrambled), each "%x" without separators.
void report_file_head(URLContext* h) {
  FileContext* c = Ctx(h);
  // Zeroed because pread can fail, as it does on a pipe, or return fewer bytes; the rest is then
  // reported as zeros.
  uint8_t head[kHeadSize] = {};
  // pread leaves the position at the start and a pipe's data unread.
  if (pread(c->fd, head, sizeof(head), 0) > 0 && c->descramble)
    decypt_block_qk1(0, head, sizeof(head), c->mask);
  char text[2 * kHeadSize + 1];
  int n = 0;
  // Bytes below 16 give a single digit: 46 4c 56 01 becomes "464c561". The text can thus be
  // shorter than 24 characters and cannot be split back into bytes with certainty.
  for (uint8_t b : head)
    n += snprintf(text + n, sizeof(text) - n, "%x", b);
  MX_REPORT(h, AV_LOG_INFO, kReportFileHead, "%s", text);
}

int file_open(URLContext* h, const char* filename, int flags) {
  FileContext* c = Ctx(h);
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  c->log_handle = h->log_handle;
  mx_report_create(h, "file", c->plh, c->app_ctx, c);
  const char* path = PathOf(filename);
  int access = O_RDONLY;
  if (flags & AVIO_FLAG_WRITE) {
    // Writing creates the file when there is none and, as `trunc` is 1 by default, empties one
    // that exists, even when it is opened for reading too.
    access = ((flags & AVIO_FLAG_READ) ? O_RDWR : O_WRONLY) | O_CREAT;
    if (c->trunc)
      access |= O_TRUNC;
  }
  int fd = open(path, access | O_CLOEXEC, 0666);
  if (fd < 0)
    return Failed(h, __func__);
  c->fd = fd;
  struct stat st;
  bool have_stat = !fstat(fd, &st);
  // The size is taken once, here. Later answers about size and end use this value even if the file
  // grows.
  c->file_size = have_stat ? st.st_size : 0;
  c->read_offset = 0;
  // Matches anywhere in the path, folder names included. The mask depends on the size, so
  // file_size must be set before it is made.
  c->descramble = strstr(path, ".qk1") != nullptr;
  if (c->descramble)
    get_qk1_decypt_mask(c->mask, c->file_size);

  h->is_streamed = have_stat && S_ISFIFO(st.st_mode);
  // Larger writes help networked file systems.
  if (!h->is_streamed && (flags & AVIO_FLAG_WRITE))
    h->min_packet_size = h->max_packet_size = 262144;
  // The option allows -1 and 0: -1 keeps what was found above, and 0 marks the file as streamed.
  if (c->seekable >= 0)
    h->is_streamed = !c->seekable;

  // Has to come after the mask is ready, since it reports the bytes as they play.
  report_file_head(h);
  // The report carries the low 32 bits as a signed number, so 3 GiB appears as -1073741824.
  MX_REPORT(h, AV_LOG_INFO, kReportFileSize, "%d",
            static_cast<int32_t>(static_cast<uint32_t>(c->file_size)));
  return 0;
}

int file_read(URLContext* h, unsigned char* buf, int size) {
  FileContext* c = Ctx(h);
  if (size > c->blocksize)
    size = c->blocksize;
  ssize_t ret = read(c->fd, buf, size);
  if (ret < 0)
    return Failed(h, __func__);
  if (ret > 0) {
    // Uses the offset at which this block began, so it must run before read_offset moves. After a
    // first read of 4096 bytes, the next block is descrambled from 4096.
    if (c->descramble)
      decypt_block_qk1(c->read_offset, buf, static_cast<int>(ret), c->mask);
    c->read_offset += ret;
    return static_cast<int>(ret);
  }
  // With `follow`, reaching the end means that the writer has not got further yet, so the caller
  // is told to try again.
  if (c->follow)
    return AVERROR(EAGAIN);
  MX_TRACE(h, "AVERROR_EOF");
  return AVERROR_EOF;
}

int file_write(URLContext* h, const unsigned char* buf, int size) {
  FileContext* c = Ctx(h);
  if (size > c->blocksize)
    size = c->blocksize;
  // May write less than asked, either by blocksize or by the system; the caller gets the count and
  // has to send the rest.
  ssize_t ret = write(c->fd, buf, size);
  return ret < 0 ? Failed(h, __func__) : static_cast<int>(ret);
}

int64_t file_seek(URLContext* h, int64_t pos, int whence) {
  FileContext* c = Ctx(h);
  if (whence == AVSEEK_IS_EOF)
    return c->read_offset >= c->file_size;  // a seek may pass the end
  if (whence == AVSEEK_SIZE)
    return c->file_size;
  // lseek returns the absolute position whatever the mode, so read_offset is right after SEEK_CUR
  // and SEEK_END too. On failure it keeps its old value.
  off_t ret = lseek(c->fd, pos, whence);
  if (ret < 0)
    return -1;
  c->read_offset = ret;
  return ret;
}

int file_close(URLContext* h) {
  FileContext* c = Ctx(h);
  // A folder listing has no descriptor.
  if (c->fd < 0)
    return 0;
  return close(c->fd) < 0 ? AVERROR(errno) : 0;
}

int file_get_handle(URLContext* h) {
  return Ctx(h)->fd;
}

// Returns the part of `mask` that is permitted. A file that exists but allows none of it gives 0,
// while a path that does not exist is an error.
int file_check(URLContext* h, int mask) {
  const char* path = PathOf(h->filename);
  if (::access(path, F_OK) < 0)
    return Failed(h, __func__);
  int ret = 0;
  if ((mask & AVIO_FLAG_READ) && ::access(path, R_OK) >= 0)
    ret |= AVIO_FLAG_READ;
  if ((mask & AVIO_FLAG_WRITE) && ::access(path, W_OK) >= 0)
    ret |= AVIO_FLAG_WRITE;
  return ret;
}

int file_delete(URLContext* h) {
  const char* path = PathOf(h->filename);
  // Tried as a folder first; ENOTDIR shows that it is something else, which unlink then removes. A
  // folder with entries fails with another code and stays untouched.
  int ret = rmdir(path);
  if (ret < 0 && errno == ENOTDIR)
    ret = unlink(path);
  return ret < 0 ? Failed(h, __func__) : 0;
}

int file_move(URLContext* h_src, URLContext* h_dst) {
  // rename replaces an existing target, and it fails when the two paths are on different file
  // systems.
  if (rename(PathOf(h_src->filename), PathOf(h_dst->filename)) < 0)
    return Failed(h_src, __func__);
  return 0;
}

int file_open_dir(URLContext* h) {
  FileContext* c = Ctx(h);
  c->app_ctx = reinterpret_cast<APPCtx*>(static_cast<uintptr_t>(c->appctx));
  c->log_handle = h->log_handle;
  // No descriptor: closing the context must not close descriptor 0.
  c->fd = -1;
  c->dir = opendir(PathOf(h->filename));
  return c->dir ? 0 : Failed(h, __func__);
}

int EntryType(mode_t m) {
  if (S_ISDIR(m))
    return AVIO_ENTRY_DIRECTORY;
  if (S_ISFIFO(m))
    return AVIO_ENTRY_NAMED_PIPE;
  if (S_ISCHR(m))
    return AVIO_ENTRY_CHARACTER_DEVICE;
  if (S_ISBLK(m))
    return AVIO_ENTRY_BLOCK_DEVICE;
  if (S_ISLNK(m))
    return AVIO_ENTRY_SYMBOLIC_LINK;
  if (S_ISSOCK(m))
    return AVIO_ENTRY_SOCKET;
  if (S_ISREG(m))
    return AVIO_ENTRY_FILE;
  return AVIO_ENTRY_UNKNOWN;
}

// Gives one entry per call. At the end of the listing it returns 0 with *next null, so the caller
// must test the pointer and not just the result.
int file_read_dir(URLContext* h, AVIODirEntry** next) {
  FileContext* c = Ctx(h);
  auto* e = static_cast<AVIODirEntry*>(av_mallocz(sizeof(AVIODirEntry)));
  *next = e;
  if (!e) {
    MX_TRACE(h, "AVERROR(ENOMEM)");
    return AVERROR(ENOMEM);
  }
  e->type = AVIO_ENTRY_UNKNOWN;
  // -1 stands for unknown, and remains when lstat below fails.
  e->size = e->modification_timestamp = e->access_timestamp =
      e->status_change_timestamp = e->user_id = e->group_id = e->filemode = -1;
  struct dirent* d;
  do {
    // readdir returns null both at the end and on an error, and errno alone tells them apart, so
    // it must be cleared before each call.
    errno = 0;
    d = readdir(c->dir);
    if (!d) {
      // Kept across av_freep, which may change errno, because Failed reads it from there.
      int err = errno;
      av_freep(next);
      errno = err;
      // No error: the end of the listing.
      return err ? Failed(h, __func__) : 0;
    }
  } while (!strcmp(d->d_name, ".") || !strcmp(d->d_name, ".."));
  char* full = av_append_path_component(PathOf(h->filename), d->d_name);
  struct stat st;
  // lstat describes a link itself and not its target, which is what lets EntryType report symbolic
  // links.
  if (full && !lstat(full, &st)) {
    e->type = EntryType(st.st_mode);
    e->group_id = st.st_gid;
    e->user_id = st.st_uid;
    e->size = st.st_size;
    e->filemode = st.st_mode & 0777;
    // Seconds become microseconds: 5 is stored as 5000000.
    e->modification_timestamp = INT64_C(1000000) * st.st_mtime;
    e->access_timestamp = INT64_C(1000000) * st.st_atime;
    e->status_change_timestamp = INT64_C(1000000) * st.st_ctime;
  }
  av_free(full);
  e->name = av_strdup(d->d_name);
  return 0;
}

int file_close_dir(URLContext* h) {
  FileContext* c = Ctx(h);
  if (c->dir)
    closedir(c->dir);
  // Set to null so that a second call closes nothing.
  c->dir = nullptr;
  return 0;
}

URLProtocol MakeFileProtocol() {
  URLProtocol p{};
  p.name = "file";
  p.url_open = file_open;
  p.url_read = file_read;
  p.url_write = file_write;
  p.url_seek = file_seek;
  p.url_close = file_close;
  p.url_get_file_handle = file_get_handle;
  p.url_check = file_check;
  p.url_delete = file_delete;
  p.url_move = file_move;
  p.url_open_dir = file_open_dir;
  p.url_read_dir = file_read_dir;
  p.url_close_dir = file_close_dir;
  p.priv_data_class = &file_class.base;
  p.priv_data_size = sizeof(FileContext);
  p.default_whitelist = "file,crypto,data";
  return p;
}

}  // namespace

const MxClass file_class =
    MxContextClass("file", kFileOptions, file_get_app_ctx, file_get_log_handle);

const URLProtocol ff_file_protocol = MakeFileProtocol();

extern "C" {

// The context is empty until file_open or file_open_dir copies it from the option.
APPCtx* file_get_app_ctx(void* priv) {
  return priv ? static_cast<FileContext*>(priv)->app_ctx : nullptr;
}

uint64_t file_get_log_handle(void* priv) {
  return priv ? static_cast<FileContext*>(priv)->log_handle : 0;
}

}  // extern "C"
