// Writes video frames into a user's frame file and posts the user's
// semaphore once per frame, as the streaming side does: packed planes, then
// the header, then one post. Plain POSIX on purpose, so that a layout
// mistake in the reader cannot hide behind shared code.
//
//   render_frame_producer --id=1234 [--dir=/tmp/] [--width=640 --height=360]
//       [--a=Y,U,V,A] [--b=Y,U,V,A] [--split=rows:N|cols:N] [--alpha]
//       [--count=1] [--interval-ms=0] [--bad=KIND] [--no-post]
//       [--wait-taken] [--shrink=BYTES]
//
// Pixels before the split (rows above N, or columns left of N; default the
// upper half) get colour a, the others colour b; alpha is written only with
// --alpha. --count=0 goes on until killed. --bad writes one frame whose
// header is wrong in the named way (see kBadKinds). --wait-taken waits
// after each post until a reader has taken it (the value is back at 0; at
// most 30 s, else exit status 3).
#include <errno.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kFileSize = 0x800000;
constexpr size_t kHeader = 28;

struct Colour {
  int y = 235, u = 128, v = 128, a = 255;
};

struct Options {
  std::string id;
  std::string dir = "/tmp/";
  int width = 640, height = 360;
  Colour a, b{16, 128, 128, 255};
  bool split_rows = true;
  int split = -1;
  bool alpha = false;
  long count = 1;
  long interval_ms = 0;
  std::string bad;
  bool post = true;
  bool wait_taken = false;
  long shrink = -1;
};

const char* const kBadKinds[] = {
    "negative-len",    "len-past-file",   "zero-width",
    "negative-height", "small-stride-y",  "small-stride-u",
    "stride-overflow", "planes-past-len", "alpha-past-len"};

bool ParseColour(const char* text, Colour* c) {
  return std::sscanf(text, "%d,%d,%d,%d", &c->y, &c->u, &c->v, &c->a) >= 3;
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    const char* value = eq == std::string::npos ? "" : argv[i] + eq + 1;
    if (name == "--id") {
      o->id = value;
    } else if (name == "--dir") {
      o->dir = value;
    } else if (name == "--width") {
      o->width = std::atoi(value);
    } else if (name == "--height") {
      o->height = std::atoi(value);
    } else if (name == "--a") {
      if (!ParseColour(value, &o->a))
        return false;
    } else if (name == "--b") {
      if (!ParseColour(value, &o->b))
        return false;
    } else if (name == "--split") {
      std::string s = value;
      if (s.rfind("rows:", 0) == 0) {
        o->split_rows = true;
      } else if (s.rfind("cols:", 0) == 0) {
        o->split_rows = false;
      } else {
        return false;
      }
      o->split = std::atoi(s.c_str() + 5);
    } else if (name == "--alpha") {
      o->alpha = true;
    } else if (name == "--count") {
      o->count = std::atol(value);
    } else if (name == "--interval-ms") {
      o->interval_ms = std::atol(value);
    } else if (name == "--bad") {
      o->bad = value;
      bool known = false;
      for (const char* k : kBadKinds)
        known = known || o->bad == k;
      if (!known)
        return false;
    } else if (name == "--wait-taken") {
      o->wait_taken = true;
    } else if (name == "--shrink") {
      o->shrink = std::atol(value);
    } else if (name == "--no-post") {
      o->post = false;
    } else {
      return false;
    }
  }
  return !o->id.empty() && o->width > 0 && o->height > 0;
}

// The leading decimal number of the id, as the reader derives its key.
key_t KeyOf(const std::string& id) {
  return static_cast<key_t>(std::strtol(id.c_str(), nullptr, 10));
}

void WriteI32(uint8_t* at, int32_t value) {
  std::memcpy(at, &value, 4);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!Parse(argc, argv, &o)) {
    std::fprintf(stderr, "render_frame_producer: bad arguments\n");
    return 2;
  }
  const std::string path = o.dir + o.id + "SHM";
  int fd = open(path.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || (static_cast<size_t>(st.st_size) < kFileSize &&
                              ftruncate(fd, kFileSize) != 0)) {
    std::perror("ftruncate");
    return 1;
  }
  void* map =
      mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (map == MAP_FAILED) {
    std::perror("mmap");
    return 1;
  }
  auto* file = static_cast<uint8_t*>(map);
  int semid = semget(KeyOf(o.id), 1, IPC_CREAT | 0600);
  if (semid < 0) {
    std::perror("semget");
    return 1;
  }

  const int w = o.width, h = o.height;
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int split = o.split >= 0 ? o.split : (o.split_rows ? h / 2 : w / 2);
  auto colour_at = [&](int x, int y) -> const Colour& {
    return (o.split_rows ? y : x) < split ? o.a : o.b;
  };
  // Packed planes: Y, U, V, then alpha.
  std::vector<uint8_t> planes;
  planes.reserve(static_cast<size_t>(w) * h * 2 + 2 * cw * ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      planes.push_back(static_cast<uint8_t>(colour_at(x, y).y));
  for (int plane = 0; plane < 2; ++plane) {
    for (int y = 0; y < ch; ++y) {
      for (int x = 0; x < cw; ++x) {
        const Colour& c = colour_at(x * 2, y * 2);
        planes.push_back(static_cast<uint8_t>(plane == 0 ? c.u : c.v));
      }
    }
  }
  if (o.alpha) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        planes.push_back(static_cast<uint8_t>(colour_at(x, y).a));
  }
  if (kHeader + planes.size() > kFileSize) {
    std::fprintf(stderr, "render_frame_producer: frame too large\n");
    return 2;
  }
  const int64_t yuv = static_cast<int64_t>(w) * h + 2LL * cw * ch;
  int32_t header[7] = {static_cast<int32_t>(planes.size()), w, h, w, cw, cw, w};
  if (o.bad == "negative-len") {
    header[0] = -1;
  } else if (o.bad == "len-past-file") {
    header[0] = static_cast<int32_t>(kFileSize - kHeader + 1);
  } else if (o.bad == "zero-width") {
    header[1] = 0;
  } else if (o.bad == "negative-height") {
    header[2] = -h;
  } else if (o.bad == "small-stride-y") {
    header[3] = w - 1;
  } else if (o.bad == "small-stride-u") {
    header[4] = cw - 1;
  } else if (o.bad == "stride-overflow") {
    header[3] = INT_MAX;
  } else if (o.bad == "planes-past-len") {
    header[0] = static_cast<int32_t>(yuv - 1);
  } else if (o.bad == "alpha-past-len") {
    header[0] = static_cast<int32_t>(yuv + 1);
  }

  for (long n = 0; o.count == 0 || n < o.count; ++n) {
    std::memcpy(file + kHeader, planes.data(), planes.size());
    for (int i = 0; i < 7; ++i)
      WriteI32(file + i * 4, header[i]);
    if (o.shrink >= 0) {
      // The mapping is not touched past this point.
      if (truncate(path.c_str(), static_cast<off_t>(o.shrink)) != 0) {
        std::perror("truncate");
        return 1;
      }
      o.count = n + 1;
    }
    if (o.post) {
      struct sembuf op = {0, 1, 0};
      if (semop(semid, &op, 1) != 0) {
        std::perror("semop");
        return 1;
      }
      if (o.wait_taken) {
        struct sembuf zero = {0, 0, 0};
        struct timespec limit = {30, 0};
        while (semtimedop(semid, &zero, 1, &limit) != 0) {
          if (errno != EINTR)
            return 3;
        }
      }
    }
    if (o.interval_ms > 0) {
      struct timespec pause = {o.interval_ms / 1000,
                               (o.interval_ms % 1000) * 1000000};
      nanosleep(&pause, nullptr);
    }
  }
  munmap(map, kFileSize);
  return 0;
}
