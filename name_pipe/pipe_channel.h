// Message channels between processes of one machine: one Unix-domain stream
// connection driven by a libuv loop on a thread of its own. A server creates
// a socket under a generated name and serves one client at a time; a client
// connects to a server by name. Any thread may write; bytes that arrive go to
// the channel's reader, which cuts them into messages.
#ifndef LORVAN_NAME_PIPE_PIPE_CHANNEL_H_
#define LORVAN_NAME_PIPE_PIPE_CHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "name_pipe/fvector.h"

class PipeChannel {
 public:
  class ReadCallback {
   public:
    // Creates and opens the reader's channel.
    virtual bool InitPipeChannel() = 0;
    // All bytes received and not yet consumed; the reader consumes whole
    // messages from the front. False closes the channel.
    virtual bool ReadData(fvector<char>* buffer) = 0;
    // The connection ended or failed.
    virtual void ReadError() = 0;
    // Asked on the loop thread after each ReadData: whether the peer has
    // identified itself (logged in) in what was read. Only a server with a
    // settle time asks.
    virtual bool PeerSettled() { return true; }
    // For a connection that came while another is attached: 1 when the
    // bytes begin with a whole message that settles a peer (a login), 0
    // when more are needed, -1 when they never will (the connection goes,
    // unheard). Only a server with a settle time asks.
    virtual int SettlesWith(const fvector<char>& buffer) { return -1; }
    virtual ~ReadCallback() = default;
  };

  // Bytes handed to Write and not yet written are counted; a peer that stops
  // reading must not grow them without end. Zero means no bound.
  struct WriteLimit {
    enum Policy {
      kDrop,           // the message that would pass a bound is dropped
      kEndConnection,  // the connection is ended; the reader hears ReadError
                       // from the loop thread
    };
    uint64_t max_bytes = 0;
    uint32_t max_messages = 0;
    Policy policy = kDrop;
  };

  struct WriteCounts {
    uint64_t unsent_bytes = 0;
    uint32_t unsent_messages = 0;
    uint64_t dropped_messages = 0;
  };

  virtual ~PipeChannel() = default;
  // The bare server name (empty for a client); its socket is
  // GetPipeNameFromServerName(ServerName()).
  virtual std::string ServerName() = 0;
  // Joins the loop thread when it is joinable.
  virtual void Exit() = 0;
  // Client: connects to the server `name` and waits for the result (at most
  // ConnectWaitLimit()). True once connected and reading.
  virtual bool ConnectServer(const std::string& name) = 0;
  // Asks the loop to close the channel and waits for it in one-second slices,
  // at most `limit` of them; the loop thread is detached when the wait runs
  // out (at once for 0). When it returns the reader is no longer called.
  // Never call it from a reader's callback.
  virtual void CloseHandle(unsigned limit) = 0;
  // Copies the bytes and queues them for the loop thread, which writes each
  // message whole and in order. Dropped on a closing or closed channel.
  virtual void Write(const char* data, unsigned length) = 0;
  virtual bool InitInternal(unsigned buffer_size) = 0;
  virtual WriteCounts GetWriteCounts() = 0;

  // A server (`is_server`) listening under a new name, or a client ready to
  // connect, reading into a buffer of `buffer_size` bytes; null when a
  // set-up step fails. The reader is not owned.
  //
  // A server given `settle_ms` above 0 keeps a peer that has not settled
  // (ReadCallback::PeerSettled) only that long (reported to the reader as
  // ReadError). A further connection is heard meanwhile, apart, for as
  // long: once it settles (ReadCallback::SettlesWith) it replaces the
  // attached peer, settled or not, whose end the reader is not told of; the
  // latest login wins, so a peer that stopped, or one that never logs in,
  // cannot hold the server.
  static PipeChannel* CreatePipeChannel(bool is_server,
                                        unsigned buffer_size,
                                        ReadCallback* reader,
                                        WriteLimit limit,
                                        unsigned settle_ms = 0);
  static PipeChannel* CreatePipeChannel(bool is_server,
                                        unsigned buffer_size,
                                        ReadCallback* reader) {
    return CreatePipeChannel(is_server, buffer_size, reader, WriteLimit());
  }
};

// How the owners end a channel: close it (waiting as long as it takes), join
// its thread, destroy it. Null does nothing.
inline void DestroyPipeChannel(PipeChannel* channel) {
  if (!channel)
    return;
  channel->CloseHandle(0xFFFFFFFFu);
  channel->Exit();
  delete channel;
}

// The owners' callbacks: one untyped context pointer, no result.
typedef void (*PipeChannelCallback)(void* context);

#endif  // LORVAN_NAME_PIPE_PIPE_CHANNEL_H_
