/*
 * Lays out outgoing messages in the caller's buffer and prints diagnostic lines.
 */
#include "name_pipe/pipe_messages.h"

#include "name_pipe/line_output.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

void WritePipeDiagnostic(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteFormattedLine(STDERR_FILENO, format, args);
  va_end(args);
}

bool BuildPipeMessage(std::vector<char>* buffer,
                      uint32_t type,
                      std::initializer_list<uint32_t> fields,
                      const void* data,
                      uint32_t length) {
  // Summed in 64 bits, so a length near the 32-bit limit is refused below instead of wrapping.
  // Three fields and 1000 data bytes give 8 + 12 + 1000 = 1020.
  uint64_t head = kPipeHeaderSize + 4 * fields.size();
  uint64_t total = head + length;
  if (total > UINT32_MAX)
    return false;
  buffer->resize(total);
  char* at = buffer->data();
  PutU32LE(at, type);
  PutU32LE(at + 4, static_cast<uint32_t>(total));
  at += kPipeHeaderSize;
  for (uint32_t field : fields) {
    PutU32LE(at, field);
    at += 4;
  }
  // With no data, `data` may be null, which memcpy does not allow.
  if (length)
    std::memcpy(at, data, length);
  return true;
}
