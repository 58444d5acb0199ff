// One formatted line (a newline added) in a single write, so lines of
// several threads and processes do not interleave. Header only: the test
// peers use it without the library.
#ifndef LORVAN_NAME_PIPE_LINE_OUTPUT_H_
#define LORVAN_NAME_PIPE_LINE_OUTPUT_H_

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

inline void WriteFormattedLine(int fd, const char* format, va_list args) {
  char line[512];
  int n = vsnprintf(line, sizeof(line) - 1, format, args);
  if (n < 0)
    return;
  if (n > static_cast<int>(sizeof(line)) - 2)
    n = sizeof(line) - 2;
  line[n++] = '\n';
  ssize_t ignored = write(fd, line, n);
  (void)ignored;
}

#endif  // LORVAN_NAME_PIPE_LINE_OUTPUT_H_
