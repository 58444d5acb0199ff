#include "name_pipe/pipe_channel_impl.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uv.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <vector>

#include "name_pipe/pipe_messages.h"
#include "name_pipe/pipe_names.h"

namespace {

constexpr int kListenBacklog = 128;

}  // namespace

struct PipeChannelImpl::Loop {
  Loop(bool server,
       ReadCallback* callback,
       WriteLimit write_limit,
       unsigned settle_within)
      : is_server(server),
        limit(write_limit),
        settle_ms(settle_within),
        reader(callback) {
    loop_ready = uv_loop_init(&loop) == 0;
  }
  ~Loop() {
    if (loop_ready)
      uv_loop_close(&loop);
  }

  // A connection heard while another is attached, until it settles.
  struct Candidate {
    uv_pipe_t pipe;
    uv_timer_t timer;
    Loop* loop;
    fvector<char> buffer;
    int open_handles = 0;
  };
  static constexpr size_t kMaxCandidates = 16;

  // One queued message on its way through uv_write.
  struct WriteRequest {
    uv_write_t req;
    Loop* loop;
    std::vector<char> bytes;
  };

  static Loop* Of(const void* handle) {
    return static_cast<Loop*>(static_cast<const uv_handle_t*>(handle)->data);
  }

  // Set-up, on the creating thread before the loop thread runs.
  bool InitWakeups();
  void InitPipe(uv_pipe_t* pipe, bool ipc, bool* flag);
  // Frees what a failed set-up made: handles closed, loop run until they are.
  void Abandon();

  // Loop thread.
  void CloseAll();
  void DropConnection();
  void EndConnection();
  void Accept();
  void Unsettled();
  void AcceptCandidate();
  void CloseCandidate(Candidate* candidate);
  void Promote(Candidate* candidate);
  void OpenPromoted();
  void StartReading();
  bool PeerIsUs(uv_pipe_t* pipe);
  bool CallReadData();
  void CallReadError();
  void Drain();
  void Unreserve(size_t bytes);
  void DiscardQueueLocked();

  static void OnWriteWakeup(uv_async_t* async) { Of(async)->Drain(); }
  static void OnCloseWakeup(uv_async_t* async) { Of(async)->CloseAll(); }
  static void OnConnection(uv_stream_t* server, int status);
  static void OnSettleTimeout(uv_timer_t* timer);
  static void OnConnect(uv_connect_t* req, int status);
  static void OnAlloc(uv_handle_t* handle, size_t suggested, uv_buf_t* buf);
  static void OnRead(uv_stream_t* stream, ssize_t nread, const uv_buf_t* buf);
  static void OnWritten(uv_write_t* req, int status);
  static void OnCandidateAlloc(uv_handle_t* handle,
                               size_t suggested,
                               uv_buf_t* buf);
  static void OnCandidateRead(uv_stream_t* stream,
                              ssize_t nread,
                              const uv_buf_t* buf);
  static void OnCandidateTimeout(uv_timer_t* timer);
  static void OnCandidateClosed(uv_handle_t* handle);
  static void OnChannelClosed(uv_handle_t* handle);
  static void RunWork(std::shared_ptr<Loop> state);

  const bool is_server;
  const WriteLimit limit;
  const unsigned settle_ms;

  uv_loop_t loop;
  bool loop_ready = false;  // initialised and not yet closed
  uv_async_t write_wakeup;
  uv_async_t close_wakeup;
  uv_pipe_t _listen_pipe;
  uv_pipe_t _channel_pipe;
  uv_connect_t connect_req;
  uv_timer_t settle_timer;
  bool settle_timer_init = false;
  bool write_wakeup_init = false;
  bool close_wakeup_init = false;
  bool listen_init = false;
  bool channel_init = false;

  // Loop thread only (and the creating thread before it runs).
  enum Connection { kNone, kAttached, kClosing } connection = kNone;
  bool accept_waiting = false;  // a connection came while the last closed
  bool settled = false;         // the attached peer has identified itself
  bool closing_all = false;
  fvector<char> read_buffer;
  std::deque<Candidate*> candidates;  // oldest first
  // A settled candidate's socket and bytes, waiting for the attached
  // connection's handle to be free.
  int promoted_fd = -1;
  fvector<char> promoted_buffer;

  // The reader is held while it is called and cut off by CloseHandle.
  std::mutex reader_mutex;
  ReadCallback* reader;

  // Write queue. `closing` is set by the loop thread before it closes the
  // wake-ups; a wake-up is only signalled under this lock with it unset.
  std::mutex queue_mutex;
  std::deque<std::vector<char>> queue;
  bool wakeups_open = false;
  bool closing = false;
  bool overflow = false;  // kEndConnection bound passed; ended by the loop
  WriteCounts counts;

  std::mutex close_mutex;
  std::condition_variable close_signal;
  bool closed = false;

  std::mutex connect_mutex;
  std::condition_variable connect_signal;
  int connect_state = -1;  // -1 pending, 0 connected, 1 failed
};

bool PipeChannelImpl::Loop::InitWakeups() {
  write_wakeup.data = close_wakeup.data = this;
  write_wakeup_init = uv_async_init(&loop, &write_wakeup, OnWriteWakeup) == 0;
  close_wakeup_init = write_wakeup_init &&
                      uv_async_init(&loop, &close_wakeup, OnCloseWakeup) == 0;
  if (!close_wakeup_init)
    return false;
  std::lock_guard<std::mutex> lock(queue_mutex);
  wakeups_open = true;
  return true;
}

void PipeChannelImpl::Loop::InitPipe(uv_pipe_t* pipe, bool ipc, bool* flag) {
  uv_pipe_init(&loop, pipe, ipc ? 1 : 0);
  pipe->data = this;
  *flag = true;
}

void PipeChannelImpl::Loop::Abandon() {
  CloseAll();
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
  loop_ready = false;
}

void PipeChannelImpl::Loop::CloseAll() {
  if (closing_all)
    return;
  closing_all = true;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    closing = true;
    DiscardQueueLocked();
  }
  // Closing a bound pipe removes its socket file.
  if (listen_init)
    uv_close(reinterpret_cast<uv_handle_t*>(&_listen_pipe), nullptr);
  auto* channel = reinterpret_cast<uv_handle_t*>(&_channel_pipe);
  if (channel_init && !uv_is_closing(channel))
    uv_close(channel, OnChannelClosed);
  while (!candidates.empty())
    CloseCandidate(candidates.front());
  if (promoted_fd >= 0)
    ::close(promoted_fd);
  promoted_fd = -1;
  if (settle_timer_init)
    uv_close(reinterpret_cast<uv_handle_t*>(&settle_timer), nullptr);
  if (close_wakeup_init)
    uv_close(reinterpret_cast<uv_handle_t*>(&close_wakeup), nullptr);
  if (write_wakeup_init)
    uv_close(reinterpret_cast<uv_handle_t*>(&write_wakeup), nullptr);
  std::lock_guard<std::mutex> lock(close_mutex);
  closed = true;
  close_signal.notify_all();
}

// Server: lets the attached connection go and takes the next one once its
// handle is free again. Nothing queued for it reaches the next client.
void PipeChannelImpl::Loop::DropConnection() {
  if (connection != kAttached)
    return;
  connection = kClosing;
  settled = false;
  if (settle_timer_init)
    uv_timer_stop(&settle_timer);
  read_buffer.clear();
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    DiscardQueueLocked();
    overflow = false;
  }
  uv_close(reinterpret_cast<uv_handle_t*>(&_channel_pipe), OnChannelClosed);
}

// The connection is over: a server waits for its next client, a client
// closes.
void PipeChannelImpl::Loop::EndConnection() {
  if (is_server)
    DropConnection();
  else
    CloseAll();
}

void PipeChannelImpl::Loop::OnChannelClosed(uv_handle_t* handle) {
  Loop* self = Of(handle);
  self->connection = kNone;
  if (!self->is_server || self->closing_all)
    return;
  self->InitPipe(&self->_channel_pipe, true, &self->channel_init);
  if (self->promoted_fd >= 0)
    self->OpenPromoted();
  if (self->accept_waiting) {
    self->accept_waiting = false;
    self->Accept();
  }
}

void PipeChannelImpl::Loop::OnConnection(uv_stream_t* server, int status) {
  // A listen error accepts nothing; the server keeps listening.
  if (status == 0)
    Of(server)->Accept();
}

void PipeChannelImpl::Loop::Accept() {
  auto* listener = reinterpret_cast<uv_stream_t*>(&_listen_pipe);
  if (connection == kClosing) {
    accept_waiting = true;  // libuv holds the connection until we accept
    return;
  }
  if (connection == kAttached && settle_ms > 0) {
    AcceptCandidate();
    return;
  }
  if (connection == kAttached) {
    // One client at a time: a further connection is closed at once.
    auto* extra = new uv_pipe_t;
    uv_pipe_init(&loop, extra, 0);
    uv_accept(listener, reinterpret_cast<uv_stream_t*>(extra));
    uv_close(reinterpret_cast<uv_handle_t*>(extra),
             [](uv_handle_t* h) { delete reinterpret_cast<uv_pipe_t*>(h); });
    return;
  }
  if (uv_accept(listener, reinterpret_cast<uv_stream_t*>(&_channel_pipe)) != 0)
    return;
  connection = kAttached;
  // Another user's process is sent away without a word to the reader.
  if (!PeerIsUs(&_channel_pipe)) {
    DropConnection();
    return;
  }
  if (settle_timer_init)
    uv_timer_start(&settle_timer, OnSettleTimeout, settle_ms, 0);
  StartReading();
}

// Drops the attached peer that has not settled, and tells the reader.
void PipeChannelImpl::Loop::Unsettled() {
  if (connection != kAttached || settled)
    return;
  DropConnection();
  CallReadError();
}

void PipeChannelImpl::Loop::OnSettleTimeout(uv_timer_t* timer) {
  Of(timer)->Unsettled();
}

// Heard apart from the attached peer for at most the settle time; the
// oldest gives way when too many wait.
void PipeChannelImpl::Loop::AcceptCandidate() {
  auto* listener = reinterpret_cast<uv_stream_t*>(&_listen_pipe);
  auto* candidate = new Candidate;
  candidate->loop = this;
  uv_pipe_init(&loop, &candidate->pipe, 0);
  candidate->pipe.data = candidate;
  ++candidate->open_handles;
  if (uv_accept(listener, reinterpret_cast<uv_stream_t*>(&candidate->pipe)) !=
      0) {
    uv_close(reinterpret_cast<uv_handle_t*>(&candidate->pipe),
             OnCandidateClosed);
    return;
  }
  uv_timer_init(&loop, &candidate->timer);
  candidate->timer.data = candidate;
  ++candidate->open_handles;
  candidates.push_back(candidate);
  if (!PeerIsUs(&candidate->pipe)) {
    CloseCandidate(candidate);
    return;
  }
  if (candidates.size() > kMaxCandidates)
    CloseCandidate(candidates.front());
  uv_timer_start(&candidate->timer, OnCandidateTimeout, settle_ms, 0);
  uv_read_start(reinterpret_cast<uv_stream_t*>(&candidate->pipe),
                OnCandidateAlloc, OnCandidateRead);
}

void PipeChannelImpl::Loop::CloseCandidate(Candidate* candidate) {
  auto listed = std::find(candidates.begin(), candidates.end(), candidate);
  if (listed == candidates.end())
    return;
  candidates.erase(listed);
  uv_close(reinterpret_cast<uv_handle_t*>(&candidate->pipe), OnCandidateClosed);
  uv_close(reinterpret_cast<uv_handle_t*>(&candidate->timer),
           OnCandidateClosed);
}

void PipeChannelImpl::Loop::OnCandidateClosed(uv_handle_t* handle) {
  auto* candidate = static_cast<Candidate*>(handle->data);
  if (--candidate->open_handles == 0)
    delete candidate;
}

void PipeChannelImpl::Loop::OnCandidateTimeout(uv_timer_t* timer) {
  auto* candidate = static_cast<Candidate*>(timer->data);
  candidate->loop->CloseCandidate(candidate);
}

void PipeChannelImpl::Loop::OnCandidateAlloc(uv_handle_t* handle,
                                             size_t suggested,
                                             uv_buf_t* buf) {
  fvector<char>& buffer = static_cast<Candidate*>(handle->data)->buffer;
  if (buffer.capacity() - buffer.size() < suggested)
    buffer.enlarge_size(static_cast<uint32_t>(suggested));
  *buf = uv_buf_init(buffer.tail(), buffer.capacity() - buffer.size());
}

void PipeChannelImpl::Loop::OnCandidateRead(uv_stream_t* stream,
                                            ssize_t nread,
                                            const uv_buf_t* buf) {
  auto* candidate = static_cast<Candidate*>(stream->data);
  Loop* self = candidate->loop;
  if (nread == 0)
    return;
  if (nread < 0) {
    self->CloseCandidate(candidate);
    return;
  }
  candidate->buffer.grow_size(static_cast<uint32_t>(nread));
  int verdict = -1;
  {
    std::lock_guard<std::mutex> lock(self->reader_mutex);
    if (self->reader)
      verdict = self->reader->SettlesWith(candidate->buffer);
  }
  if (verdict > 0)
    self->Promote(candidate);
  else if (verdict < 0)
    self->CloseCandidate(candidate);
}

// The candidate becomes the attached connection: what was queued so far
// goes to the peer it replaces, which then goes; its socket moves into the
// attached handle once that is free, and its bytes are read there.
void PipeChannelImpl::Loop::Promote(Candidate* candidate) {
  uv_os_fd_t fd;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(&candidate->pipe), &fd) != 0) {
    CloseCandidate(candidate);
    return;
  }
  if (promoted_fd >= 0)
    ::close(promoted_fd);
  promoted_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  promoted_buffer.clear();
  promoted_buffer.append(candidate->buffer.data(), candidate->buffer.size());
  CloseCandidate(candidate);
  if (promoted_fd < 0)
    return;
  Drain();
  if (connection == kAttached)
    DropConnection();
  else if (connection == kNone)
    OpenPromoted();
}

void PipeChannelImpl::Loop::OpenPromoted() {
  const int fd = promoted_fd;
  promoted_fd = -1;
  if (uv_pipe_open(&_channel_pipe, fd) != 0) {
    ::close(fd);
    return;
  }
  connection = kAttached;
  settled = false;
  read_buffer.clear();
  read_buffer.append(promoted_buffer.data(), promoted_buffer.size());
  promoted_buffer.clear();
  if (settle_timer_init)
    uv_timer_start(&settle_timer, OnSettleTimeout, settle_ms, 0);
  StartReading();
  if (!CallReadData()) {
    EndConnection();
    CallReadError();
  }
}

void PipeChannelImpl::Loop::OnConnect(uv_connect_t* req, int status) {
  Loop* self = Of(req->handle);
  int state = 1;
  if (status == 0) {
    if (self->PeerIsUs(&self->_channel_pipe)) {
      self->connection = kAttached;
      self->StartReading();
      state = 0;
    } else {
      uv_close(reinterpret_cast<uv_handle_t*>(&self->_channel_pipe),
               OnChannelClosed);
    }
  }
  std::lock_guard<std::mutex> lock(self->connect_mutex);
  self->connect_state = state;
  self->connect_signal.notify_all();
}

bool PipeChannelImpl::Loop::PeerIsUs(uv_pipe_t* pipe) {
  uv_os_fd_t fd;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(pipe), &fd) != 0)
    return false;
  struct ucred cred;
  socklen_t size = sizeof(cred);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0)
    return false;
  return cred.uid == geteuid();
}

void PipeChannelImpl::Loop::StartReading() {
  auto* stream = reinterpret_cast<uv_stream_t*>(&_channel_pipe);
  if (uv_is_readable(stream) && uv_is_writable(stream) &&
      !uv_is_closing(reinterpret_cast<uv_handle_t*>(stream)))
    uv_read_start(stream, OnAlloc, OnRead);
}

void PipeChannelImpl::Loop::OnAlloc(uv_handle_t* handle,
                                    size_t suggested,
                                    uv_buf_t* buf) {
  fvector<char>& buffer = Of(handle)->read_buffer;
  if (buffer.capacity() - buffer.size() < suggested)
    buffer.enlarge_size(static_cast<uint32_t>(suggested));
  // A failed enlargement leaves no room: libuv reports UV_ENOBUFS.
  *buf = uv_buf_init(buffer.tail(), buffer.capacity() - buffer.size());
}

void PipeChannelImpl::Loop::OnRead(uv_stream_t* stream,
                                   ssize_t nread,
                                   const uv_buf_t* buf) {
  Loop* self = Of(stream);
  if (nread == 0)
    return;
  if (nread > 0) {
    self->read_buffer.grow_size(static_cast<uint32_t>(nread));
    // A reader that refuses what came ends this connection only: a server
    // keeps listening, so a peer sending garbage cannot take the name away
    // from the next one.
    if (!self->CallReadData()) {
      self->EndConnection();
      self->CallReadError();
    }
    return;
  }
  self->CallReadError();
  self->EndConnection();
}

bool PipeChannelImpl::Loop::CallReadData() {
  std::lock_guard<std::mutex> lock(reader_mutex);
  if (!reader) {
    read_buffer.clear();
    return true;
  }
  const bool go_on = reader->ReadData(&read_buffer);
  if (settle_timer_init && !settled && reader->PeerSettled()) {
    settled = true;
    uv_timer_stop(&settle_timer);
  }
  return go_on;
}

void PipeChannelImpl::Loop::CallReadError() {
  std::lock_guard<std::mutex> lock(reader_mutex);
  if (reader)
    reader->ReadError();
}

void PipeChannelImpl::Loop::Drain() {
  std::deque<std::vector<char>> pending;
  bool ended;
  {
    std::lock_guard<std::mutex> lock(queue_mutex);
    pending.swap(queue);
    ended = overflow;
  }
  for (auto& message : pending) {
    if (ended || connection != kAttached) {
      Unreserve(message.size());
      continue;
    }
    auto* request = new WriteRequest{{}, this, std::move(message)};
    request->req.data = request;
    uv_buf_t buf = uv_buf_init(request->bytes.data(), request->bytes.size());
    if (uv_write(&request->req, reinterpret_cast<uv_stream_t*>(&_channel_pipe),
                 &buf, 1, OnWritten) != 0) {
      Unreserve(request->bytes.size());
      delete request;
    }
  }
  if (ended) {
    if (connection == kAttached) {
      EndConnection();
      CallReadError();
    }
    std::lock_guard<std::mutex> lock(queue_mutex);
    overflow = false;
  }
}

void PipeChannelImpl::Loop::OnWritten(uv_write_t* req, int status) {
  // A failed write only frees its bytes; the end of the connection reaches
  // the reader through the read side.
  auto* request = static_cast<WriteRequest*>(req->data);
  request->loop->Unreserve(request->bytes.size());
  delete request;
}

void PipeChannelImpl::Loop::Unreserve(size_t bytes) {
  std::lock_guard<std::mutex> lock(queue_mutex);
  counts.unsent_bytes -= bytes;
  --counts.unsent_messages;
}

// Under the queue lock: what was queued and never handed to libuv.
void PipeChannelImpl::Loop::DiscardQueueLocked() {
  for (auto& message : queue) {
    counts.unsent_bytes -= message.size();
    --counts.unsent_messages;
  }
  queue.clear();
}

// The loop thread. The state goes with it, so when the channel is already
// gone (a detached thread) it is freed here, before the last line.
void PipeChannelImpl::Loop::RunWork(std::shared_ptr<Loop> state) {
  uv_run(&state->loop, UV_RUN_DEFAULT);
  uv_loop_close(&state->loop);
  state->loop_ready = false;
  state.reset();
  WritePipeDiagnostic("RunWork exit");
}

PipeChannelImpl::PipeChannelImpl(bool is_server,
                                 ReadCallback* reader,
                                 WriteLimit limit,
                                 unsigned settle_ms)
    : loop_(std::make_shared<Loop>(is_server, reader, limit, settle_ms)),
      _is_server(is_server) {}

PipeChannelImpl::~PipeChannelImpl() {
  // Owners close and join first; a joinable thread must not be destroyed.
  if (thread_.joinable()) {
    CloseHandle(0xFFFFFFFFu);
    Exit();
  }
}

std::string PipeChannelImpl::ServerName() {
  return server_name_;
}

void PipeChannelImpl::Exit() {
  if (thread_.joinable())
    thread_.join();
}

bool PipeChannelImpl::StartThread() {
  try {
    thread_ = std::thread(&Loop::RunWork, loop_);
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool PipeChannelImpl::InitInternal(unsigned buffer_size) {
  if (initialized_)
    return false;
  initialized_ = true;
  Loop& s = *loop_;
  // The buffer is ready before any connection can be accepted into it.
  if (!s.loop_ready || !s.read_buffer.resize(buffer_size, 0))
    return false;
  if (!_is_server)
    return true;
  if (!s.InitWakeups()) {
    s.Abandon();
    return false;
  }
  s.InitPipe(&s._listen_pipe, false, &s.listen_init);
  s.InitPipe(&s._channel_pipe, true, &s.channel_init);
  if (s.settle_ms > 0) {
    s.settle_timer.data = &s;
    s.settle_timer_init = uv_timer_init(&s.loop, &s.settle_timer) == 0;
    if (!s.settle_timer_init) {
      s.Abandon();
      return false;
    }
  }
  server_name_ = GenerateRandomServerName();
  std::string path = GetPipeNameFromServerName(server_name_);
  // Owner-only before anyone can connect (uv_pipe_chmod only widens).
  bool ok = IsConnectableServerName(server_name_) &&
            uv_pipe_bind(&s._listen_pipe, path.c_str()) == 0 &&
            fchmodat(AT_FDCWD, path.c_str(), S_IRUSR | S_IWUSR,
                     AT_SYMLINK_NOFOLLOW) == 0 &&
            uv_listen(reinterpret_cast<uv_stream_t*>(&s._listen_pipe),
                      kListenBacklog, Loop::OnConnection) == 0 &&
            StartThread();
  if (!ok) {
    s.Abandon();
    server_name_.clear();
  }
  return ok;
}

bool PipeChannelImpl::ConnectServer(const std::string& name) {
  if (_is_server || connect_started_ || !IsConnectableServerName(name))
    return false;
  connect_started_ = true;
  Loop& s = *loop_;
  if (!s.loop_ready)
    return false;
  if (!s.InitWakeups()) {
    s.Abandon();
    return false;
  }
  s.InitPipe(&s._channel_pipe, true, &s.channel_init);
  s.connect_req.data = &s;
  uv_pipe_connect(&s.connect_req, &s._channel_pipe,
                  GetPipeNameFromServerName(name).c_str(), Loop::OnConnect);
  if (!StartThread()) {
    s.Abandon();
    return false;
  }
  std::unique_lock<std::mutex> lock(s.connect_mutex);
  s.connect_signal.wait_until(
      lock, std::chrono::steady_clock::now() + ConnectWaitLimit(),
      [&] { return s.connect_state != -1; });
  return s.connect_state == 0;
}

void PipeChannelImpl::Write(const char* data, unsigned length) {
  Loop& s = *loop_;
  std::lock_guard<std::mutex> lock(s.queue_mutex);
  if (!s.wakeups_open || s.closing)
    return;
  if (s.overflow) {
    ++s.counts.dropped_messages;
    return;
  }
  const WriteLimit& limit = s.limit;
  bool over =
      (limit.max_messages && s.counts.unsent_messages >= limit.max_messages) ||
      (limit.max_bytes && s.counts.unsent_bytes + length > limit.max_bytes);
  if (over) {
    ++s.counts.dropped_messages;
    if (limit.policy == WriteLimit::kEndConnection) {
      // Ended on the loop thread: the caller may hold a lock that the
      // reader's error callback takes.
      s.overflow = true;
      uv_async_send(&s.write_wakeup);
    }
    return;
  }
  s.queue.emplace_back(data, data + length);
  s.counts.unsent_bytes += length;
  ++s.counts.unsent_messages;
  uv_async_send(&s.write_wakeup);
}

void PipeChannelImpl::CloseHandle(unsigned limit) {
  Loop& s = *loop_;
  bool signalled = false;
  {
    std::lock_guard<std::mutex> lock(s.queue_mutex);
    if (s.wakeups_open && !s.closing && thread_.joinable()) {
      uv_async_send(&s.close_wakeup);
      signalled = true;
    }
  }
  if (signalled) {
    std::unique_lock<std::mutex> lock(s.close_mutex);
    for (unsigned slice = 0; slice < limit && !s.closed; ++slice)
      s.close_signal.wait_for(lock, std::chrono::seconds(1),
                              [&] { return s.closed; });
    if (!s.closed)
      thread_.detach();
  }
  // A callback that is running finishes first; none starts after this.
  std::lock_guard<std::mutex> lock(s.reader_mutex);
  s.reader = nullptr;
}

PipeChannel::WriteCounts PipeChannelImpl::GetWriteCounts() {
  std::lock_guard<std::mutex> lock(loop_->queue_mutex);
  return loop_->counts;
}

PipeChannel* PipeChannel::CreatePipeChannel(bool is_server,
                                            unsigned buffer_size,
                                            ReadCallback* reader,
                                            WriteLimit limit,
                                            unsigned settle_ms) {
  auto* channel = new PipeChannelImpl(is_server, reader, limit, settle_ms);
  if (!channel->InitInternal(buffer_size)) {
    delete channel;
    return nullptr;
  }
  return channel;
}
