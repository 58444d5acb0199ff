// The machine's cameras through V4L2: the list is the shared device list's,
// and a module streams mmap buffers on its capture thread, converted to
// 4:2:0 planes.
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/lensor/lensor_internal.h"
#include "platform/lensor/v4l2_format.h"

namespace lensor {
namespace {

// This is a request, not a promise: VIDIOC_REQBUFS writes back the number granted, and
// StartStreaming sizes buffers_ from that answer.
constexpr uint32_t kBufferCount = 4;

// Repeats a call that a signal interrupted, so callers only see real results. Any other error
// comes back as a negative value with errno intact for Failure.
int Ioctl(int fd, unsigned long request, void* arg) {
  int result;
  do {
    result = ioctl(fd, request, arg);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Reads errno, so call it directly after the failing call, before anything else can overwrite the
// value.
std::string Failure(const std::string& what) {
  return what + " failed: " + std::strerror(errno);
}

// Opens a capture device without following links; -1 and `why` for anything
// but a character device that V4L2 says streams captured frames.
int OpenCamera(const std::string& path, std::string* why) {
  // O_NONBLOCK matters to Run: with it VIDIOC_DQBUF answers EAGAIN when no frame is ready instead
  // of blocking where the stop descriptor could not wake the thread.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    *why = Failure("opening " + path);
    return -1;
  }
  struct stat info;
  v4l2_capability cap = {};
  // The checks run on the open descriptor rather than on the path, so they describe the very file
  // that is returned.
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) {
    *why = path + " is not a character device";
  } else if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    *why = path + " is not a V4L2 device";
  } else {
    // device_caps describes this node alone, while capabilities covers the whole physical device.
    // A camera's metadata node could otherwise pass for a capture node because its sibling
    // captures.
    uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS)
                        ? cap.device_caps
                        : cap.capabilities;
    if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
      return fd;
    *why = path + " does not stream captured video";
  }
  close(fd);
  return -1;
}

// Both enumerations count an index up until the driver refuses it, which is how V4L2 marks the end
// of a list. A format without listed sizes stays in the result with an empty vector, and
// ChooseCaptureFormat then finds nothing to pick in it.
std::vector<OfferedFormat> Offered(int fd) {
  std::vector<OfferedFormat> offered;
  v4l2_fmtdesc desc = {};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    OfferedFormat format{desc.pixelformat, {}};
    v4l2_frmsizeenum size = {};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0;
         ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        format.sizes.push_back({size.discrete.width, size.discrete.width, 1,
                                size.discrete.height, size.discrete.height, 1});
      } else {
        const v4l2_frmsize_stepwise& s = size.stepwise;
        format.sizes.push_back({s.min_width, s.max_width, s.step_width,
                                s.min_height, s.max_height, s.step_height});
        // A stepwise or continuous answer describes the whole range in one entry, so there is no
        // further index to ask for.
        break;
      }
    }
    offered.push_back(std::move(format));
  }
  return offered;
}

// Start prepares the device and then launches Run, and Stop ends Run before tearing the device
// down. The descriptors, pix_ and buffers_ are written only before the thread starts and after it
// is joined, which is why they need no lock.
class V4l2CaptureModule : public CaptureModuleBase {
 public:
  explicit V4l2CaptureModule(const std::string& path)
      : CaptureModuleBase(path) {}
  // Called here and not left to the base destructor, because by then this class's members are gone
  // and its Stop override is out of reach.
  ~V4l2CaptureModule() override { EndQuietly(); }

 private:
  // The MAP_FAILED default lets Release tell mapped buffers from those StartStreaming never
  // reached when it fails halfway.
  struct Buffer {
    void* start = MAP_FAILED;
    size_t length = 0;
  };

  int32_t Start(const vexo::CaptureFormat& format,
                vexo::LogFunction log) override {
    std::string why;
    fd_ = OpenCamera(id(), &why);
    if (fd_ < 0) {
      Say(log, why);
      return -1;
    }
    // Either step may fail with the device open and some buffers mapped; Release copes with any
    // such partial state.
    if (!Configure(format, log) || !StartStreaming(log)) {
      Release();
      return -1;
    }
    // The thread comes last, once everything it reads is in place. A successful Start needs a Stop
    // before the next Start, since assigning to a joinable std::thread terminates the process.
    thread_ = std::thread(&V4l2CaptureModule::Run, this, log);
    return 0;
  }

  // The order counts: wake the thread, join it, stop the stream, then unmap. Unmapping earlier
  // would pull memory from under Convert. It must not run on the capture thread, which cannot join
  // itself.
  void Stop() override {
    uint64_t one = 1;
    if (write(stop_fd_, &one, sizeof(one)) < 0) {
      // The thread also ends when the eventfd cannot be written; nothing else
      // can be done here.
    }
    thread_.join();
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    Ioctl(fd_, VIDIOC_STREAMOFF, &type);
    Release();
  }

  bool Configure(const vexo::CaptureFormat& format, vexo::LogFunction log) {
    // Raising the size to at least 1 before the cast keeps a negative request from becoming a huge
    // unsigned one.
    std::optional<ChosenFormat> choice = ChooseCaptureFormat(
        Offered(fd_), static_cast<uint32_t>(std::max(format.width, 1)),
        static_cast<uint32_t>(std::max(format.height, 1)));
    if (!choice) {
      Say(log, id() + " offers no pixel format that can be converted");
      return false;
    }
    v4l2_format set = {};
    set.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    set.fmt.pix.width = choice->width;
    set.fmt.pix.height = choice->height;
    set.fmt.pix.pixelformat = choice->fourcc;
    set.fmt.pix.field = V4L2_FIELD_ANY;
    if (Ioctl(fd_, VIDIOC_S_FMT, &set) != 0) {
      Say(log, Failure("setting the format of " + id()));
      return false;
    }
    // The driver may adjust what was asked.
    pix_ = set.fmt.pix;
    // The driver may have substituted another pixel format or size, so its answer is checked anew.
    // The 16384 limit matches the one in ConvertCapturedFrame, which would otherwise drop every
    // frame.
    if (!ReadablePixelFormat(pix_.pixelformat) || pix_.width == 0 ||
        pix_.height == 0 || pix_.width > 16384 || pix_.height > 16384) {
      Say(log, id() + " answered a format that cannot be converted");
      return false;
    }
    v4l2_streamparm parm = {};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The frame rate is a wish: a driver without the capability is left alone, and a refusal is
    // logged without failing Configure.
    if (Ioctl(fd_, VIDIOC_G_PARM, &parm) == 0 &&
        (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME)) {
      // V4L2 takes the time per frame, not the rate, so 30 frames a second is written as 1/30.
      parm.parm.capture.timeperframe.numerator = 1;
      parm.parm.capture.timeperframe.denominator =
          format.max_fps > 0 ? format.max_fps : 30;
      if (Ioctl(fd_, VIDIOC_S_PARM, &parm) != 0)
        Say(log, Failure("setting the frame rate of " + id()));
    }
    return true;
  }

  bool StartStreaming(vexo::LogFunction log) {
    v4l2_requestbuffers request = {};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd_, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
      Say(log, Failure("requesting buffers of " + id()));
      return false;
    }
    buffers_.resize(request.count);
    for (uint32_t i = 0; i < request.count; ++i) {
      v4l2_buffer buffer = {};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      buffer.index = i;
      if (Ioctl(fd_, VIDIOC_QUERYBUF, &buffer) != 0) {
        Say(log, Failure("querying a buffer of " + id()));
        return false;
      }
      buffers_[i].length = buffer.length;
      buffers_[i].start = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE,
                               MAP_SHARED, fd_, buffer.m.offset);
      if (buffers_[i].start == MAP_FAILED) {
        Say(log, Failure("mapping a buffer of " + id()));
        return false;
      }
      // Each buffer is handed to the driver before VIDIOC_STREAMON, so it has somewhere to put the
      // first frames.
      if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
        Say(log, Failure("queueing a buffer of " + id()));
        return false;
      }
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_fd_ < 0) {
      Say(log, Failure("making the stop descriptor"));
      return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(fd_, VIDIOC_STREAMON, &type) != 0) {
      Say(log, Failure("starting the stream of " + id()));
      return false;
    }
    return true;
  }

  // Serves both a failed Start and Stop. Clearing the vector and resetting the descriptors to -1
  // makes a second call harmless.
  void Release() {
    for (Buffer& buffer : buffers_) {
      if (buffer.start != MAP_FAILED)
        munmap(buffer.start, buffer.length);
    }
    buffers_.clear();
    if (fd_ >= 0)
      close(fd_);
    if (stop_fd_ >= 0)
      close(stop_fd_);
    fd_ = stop_fd_ = -1;
  }

  // Leaves on a stop request or a device error. After an error the thread has finished but is
  // still joinable, so Stop is needed all the same.
  void Run(vexo::LogFunction log) {
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR)
          continue;
        Say(log, Failure("waiting for frames of " + id()));
        return;
      }
      // Checked before the camera's events, so a stop wins over a frame that is ready at the same
      // moment.
      if (fds[1].revents)
        return;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        Say(log, id() + " stopped delivering frames");
        return;
      }
      v4l2_buffer buffer = {};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (Ioctl(fd_, VIDIOC_DQBUF, &buffer) != 0) {
        if (errno == EAGAIN)
          continue;
        Say(log, Failure("taking a frame of " + id()));
        return;
      }
      // A buffer flagged as damaged is not converted, yet it still goes back to the queue below;
      // otherwise the driver would run out of buffers.
      if (buffer.index < buffers_.size() &&
          !(buffer.flags & V4L2_BUF_FLAG_ERROR))
        Convert(buffers_[buffer.index], buffer.bytesused);
      // Only after Convert has returned, because the driver may overwrite the memory as soon as
      // the buffer is queued.
      if (Ioctl(fd_, VIDIOC_QBUF, &buffer) != 0) {
        Say(log, Failure("queueing a buffer of " + id()));
        return;
      }
    }
  }

  void Convert(const Buffer& buffer, uint32_t bytes_used) {
    // Some drivers leave bytesused at 0, which is taken as a full buffer. A larger count than the
    // mapping is cut to its length, so the conversion never reads past it.
    size_t used = bytes_used ? std::min<size_t>(bytes_used, buffer.length)
                             : buffer.length;
    std::optional<vexo::VideoFrame> frame = ConvertCapturedFrame(
        {pix_.pixelformat, pix_.width, pix_.height, pix_.bytesperline},
        static_cast<const uint8_t*>(buffer.start), used, &planes_);
    if (frame)
      Deliver(*frame);
  }

  int fd_ = -1;
  int stop_fd_ = -1;
  v4l2_pix_format pix_ = {};
  std::vector<Buffer> buffers_;
  // Reused for each frame: the planes handed to Deliver are overwritten by the next conversion.
  std::vector<uint8_t> planes_;  // capture thread only
  std::thread thread_;
};

}  // namespace

std::vector<lorvan::AvDevice> V4l2CameraList() {
  return lorvan::CurrentAvDevices().Cameras();
}

// Only ids on the current camera list are opened, so an arbitrary path given as an id yields null.
// The caller owns the returned module.
CaptureModuleBase* CreateV4l2Module(const std::string& id) {
  for (const lorvan::AvDevice& camera : V4l2CameraList()) {
    if (camera.id != id)
      continue;
    std::string why;
    int fd = OpenCamera(id, &why);
    if (fd < 0)
      return nullptr;
    // The open was just a trial that the device can stream. It is closed so that the camera is not
    // held until Start opens it again.
    close(fd);
    return new V4l2CaptureModule(id);
  }
  return nullptr;
}

}  // namespace lensor
