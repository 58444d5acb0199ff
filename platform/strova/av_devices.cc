/*
 * Lists sound devices through ALSA and cameras through V4L2, and probes single devices by opening
 * them. Callers reach these functions through the AvDeviceSource that CurrentAvDevices() returns,
 * which is the real machine unless a test has installed a substitute. Devices that cannot be
 * opened or queried are left out of the lists without an error.
 */
#include "platform/strova/av_devices.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace lorvan {

std::vector<AvDevice> ListAlsaDevices(bool capture) {
  std::vector<AvDevice> devices;
  snd_pcm_stream_t stream =
      capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
  // -1 asks ALSA for the first card; it comes back as -1 after the last one, which ends the loop.
  // The device loop below works the same way.
  int card = -1;
  while (snd_card_next(&card) == 0 && card >= 0) {
    std::string ctl_name = "hw:" + std::to_string(card);
    snd_ctl_t* ctl = nullptr;
    if (snd_ctl_open(&ctl, ctl_name.c_str(), 0) < 0)
      continue;
    snd_ctl_card_info_t* card_info;
    snd_ctl_card_info_alloca(&card_info);
    std::string card_label = ctl_name;
    if (snd_ctl_card_info(ctl, card_info) == 0)
      card_label = snd_ctl_card_info_get_name(card_info);
    int device = -1;
    while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
      snd_pcm_info_t* info;
      snd_pcm_info_alloca(&info);
      snd_pcm_info_set_device(info, device);
      snd_pcm_info_set_subdevice(info, 0);
      snd_pcm_info_set_stream(info, stream);
      // Fails when the device has no stream in the wanted direction, so a playback-only device is
      // missing from the capture list.
      if (snd_ctl_pcm_info(ctl, info) < 0)
        continue;
      // The id has the form hw:0,3, card then device, and can be passed to CanOpenAlsaDevice().
      devices.push_back({ctl_name + "," + std::to_string(device),
                         card_label + ": " + snd_pcm_info_get_name(info)});
    }
    snd_ctl_close(ctl);
  }
  return devices;
}

std::vector<AvDevice> ListV4l2Cameras(const std::string& dev_dir) {
  std::vector<AvDevice> cameras;
  std::error_code ec;
  std::vector<std::string> paths;
  // With the error code, a directory that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dev_dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind("video", 0) == 0)
      paths.push_back(entry.path().string());
  }
  // Directory order is unspecified. This sort is by text, so video10 comes before video2.
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    v4l2_capability cap = {};
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // One camera may expose several nodes. When device_caps is filled in it describes this node
      // alone, while capabilities covers the whole device.
      uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS)
                          ? cap.device_caps
                          : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) {
        // The length is bounded by the field size in case the name has no terminator.
        std::string card(
            reinterpret_cast<const char*>(cap.card),
            strnlen(reinterpret_cast<const char*>(cap.card), sizeof(cap.card)));
        cameras.push_back({path, card});
      }
    }
    close(fd);
  }
  return cameras;
}

bool CanOpenAlsaDevice(const std::string& id, bool capture) {
  snd_pcm_t* pcm = nullptr;
  // Non-blocking, so a device in use makes the probe fail instead of wait.
  if (snd_pcm_open(&pcm, id.c_str(),
                   capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                   SND_PCM_NONBLOCK) < 0)
    return false;
  snd_pcm_close(pcm);
  return true;
}

bool CanOpenCamera(const std::string& path) {
  // Asks for read and write access, while listing needs only read access, so a listed camera can
  // still fail here.
  int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

namespace {

class MachineAvDevices : public AvDeviceSource {
 public:
  std::vector<AvDevice> AlsaDevices(bool capture) override {
    return ListAlsaDevices(capture);
  }
  std::vector<AvDevice> Cameras() override { return ListV4l2Cameras(); }
  bool AlsaOpens(const std::string& id, bool capture) override {
    return CanOpenAlsaDevice(id, capture);
  }
  bool CameraOpens(const std::string& path) override {
    return CanOpenCamera(path);
  }
};

// Not owned; an installed source must outlive its use.
std::atomic<AvDeviceSource*> test_source{nullptr};

}  // namespace

AvDeviceSource& CurrentAvDevices() {
  // Created on first use and never deleted, so the returned reference stays valid during program
  // exit.
  static MachineAvDevices* machine = new MachineAvDevices;
  AvDeviceSource* source = test_source.load();
  return source ? *source : *machine;
}

// Passing null brings back the real machine's devices.
void SetAvDevicesForTesting(AvDeviceSource* source) {
  test_source.store(source);
}

}  // namespace lorvan
