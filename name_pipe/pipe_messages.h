// Framing of the frame pipe and the board-data pipe: every message starts
// with two little-endian u32 values, its type and its total length (header
// included).
#ifndef LORVAN_NAME_PIPE_PIPE_MESSAGES_H_
#define LORVAN_NAME_PIPE_PIPE_MESSAGES_H_

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "name_pipe/fvector.h"

enum WBMessageType : uint32_t { WB_MSG_FRAME = 0, WB_MSG_EXIT = 1 };
enum DataMessageType : uint32_t {
  DATA_MSG_CONTENTS = 0,
  DATA_MSG_LOGIN = 1,
  DATA_MSG_LOGOUT = 2,
};

constexpr uint32_t kPipeHeaderSize = 8;

inline void PutU32LE(char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    at[i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

inline uint32_t GetU32LE(const char* at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<unsigned char>(at[i]))
             << (8 * i);
  return value;
}

// Sizes `buffer` to the message (header, `fields`, then `length` bytes of
// `data`) and fills it. The buffer is only resized, so a stream of
// same-sized messages allocates nothing. False when the total does not fit
// the length field.
bool BuildPipeMessage(std::vector<char>* buffer,
                      uint32_t type,
                      std::initializer_list<uint32_t> fields,
                      const void* data,
                      uint32_t length);

// One line on standard error in a single write, so lines of several threads
// and processes do not interleave.
void WritePipeDiagnostic(const char* format, ...)
    __attribute__((format(printf, 1, 2)));

// The readers' common loop over the messages at the front of `buffer`; its
// result is what ReadData returns. `handler.Name(type)` names the types the
// reader acts on (null for others); each message's "receiving" line goes to
// standard error. `handler.Handle(type)` runs a named type's callback and
// says whether reading goes on. A total length under the header's size runs
// the callback (named types) and ends reading without consuming; one above
// `max_total` ends reading at once; an unnamed type is skipped by its length.
template <typename Handler>
bool ReadPipeMessages(fvector<char>* buffer,
                      uint32_t max_total,
                      Handler& handler) {
  while (buffer->size() >= kPipeHeaderSize) {
    uint32_t type = GetU32LE(buffer->data());
    uint32_t total = GetU32LE(buffer->data() + 4);
    const char* name = handler.Name(type);
    if (name)
      WritePipeDiagnostic("receiving %s", name);
    else
      WritePipeDiagnostic("receiving unknown message:%u", type);
    if (total < kPipeHeaderSize) {
      if (name)
        handler.Handle(type);
      return false;
    }
    if (total > max_total)
      return false;
    if (buffer->size() < total)
      return true;
    bool go_on = name ? handler.Handle(type) : true;
    buffer->consume(total);
    if (!go_on)
      return false;
  }
  return true;
}

#endif  // LORVAN_NAME_PIPE_PIPE_MESSAGES_H_
