// The streaming side's reader of the frame file, on plain POSIX calls:
//   frame_file_reader FRAME_FILE MUTEX_FILE
// maps both files and answers commands from stdin, one a line:
//   read    takes the mutex, prints "frame BYTES WIDTH ROWS SYNC_ID FNV1A64"
//           of the header and the BYTES bytes behind it, gives it back
//   lock    takes the mutex and keeps it: "locked"
//   unlock  gives it back: "unlocked"
//   clear   under the mutex, zeroes the header: "cleared"
//   truncate frame|mutex SIZE
//           sets that file's size with ftruncate(), not touching the
//           mapping (which must not be read while the file is short):
//           "truncated SIZE"
//   quit    ends
// A mutex left by a dead holder is taken over ("owner dead" first).
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const size_t kFrameSize = 35389440;
const size_t kHeaderSize = 16;

void* MapFile(const char* path, size_t size) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0)
    return NULL;
  void* map = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  return map == MAP_FAILED ? NULL : map;
}

uint32_t U32At(const uint8_t* at) {
  uint32_t value;
  memcpy(&value, at, 4);
  return value;
}

bool Lock(pthread_mutex_t* mutex) {
  int result = pthread_mutex_lock(mutex);
  if (result == EOWNERDEAD) {
    printf("owner dead\n");
    return pthread_mutex_consistent(mutex) == 0;
  }
  return result == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FRAME_FILE MUTEX_FILE\n", argv[0]);
    return 1;
  }
  setvbuf(stdout, NULL, _IOLBF, 0);
  uint8_t* frame = static_cast<uint8_t*>(MapFile(argv[1], kFrameSize));
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(MapFile(argv[2], 64));
  if (!frame || !mutex) {
    printf("map failed %d\n", errno);
    return 1;
  }
  printf("mapped\n");
  char line[256];
  while (fgets(line, sizeof(line), stdin)) {
    if (strncmp(line, "read", 4) == 0) {
      if (!Lock(mutex)) {
        printf("lock failed\n");
        continue;
      }
      uint32_t bytes = U32At(frame);
      uint64_t hash = 14695981039346656037ull;
      for (size_t i = 0; i < bytes && kHeaderSize + i < kFrameSize; ++i) {
        hash ^= frame[kHeaderSize + i];
        hash *= 1099511628211ull;
      }
      printf("frame %u %u %u %d %016llx\n", bytes, U32At(frame + 4),
             U32At(frame + 8), static_cast<int32_t>(U32At(frame + 12)),
             static_cast<unsigned long long>(hash));
      pthread_mutex_unlock(mutex);
    } else if (strncmp(line, "lock", 4) == 0) {
      printf(Lock(mutex) ? "locked\n" : "lock failed\n");
    } else if (strncmp(line, "unlock", 6) == 0) {
      pthread_mutex_unlock(mutex);
      printf("unlocked\n");
    } else if (strncmp(line, "clear", 5) == 0) {
      if (!Lock(mutex)) {
        printf("lock failed\n");
        continue;
      }
      memset(frame, 0, kHeaderSize);
      pthread_mutex_unlock(mutex);
      printf("cleared\n");
    } else if (strncmp(line, "truncate ", 9) == 0) {
      char which[16];
      long long size;
      if (sscanf(line + 9, "%15s %lld", which, &size) != 2) {
        printf("bad command\n");
        continue;
      }
      const char* path = strcmp(which, "mutex") == 0 ? argv[2] : argv[1];
      if (truncate(path, static_cast<off_t>(size)) != 0)
        printf("truncate failed %d\n", errno);
      else
        printf("truncated %lld\n", size);
    } else if (strncmp(line, "quit", 4) == 0) {
      break;
    }
  }
  return 0;
}
