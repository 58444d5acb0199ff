// The factory table: the devices the player opens, by row. Apart from the
// device family (ff_device.cc), which the devices derive from and which
// opens rows through this table without knowing them.
#include "player/cef/cef_audio_device.h"
#include "player/cef/ff_device.h"
#include "player/cef/gles_device.h"
#include "player/cef/graphics_device.h"

FFDeviceFactory gCreateDevices[kFFDeviceRows] = {
    {nullptr, kFFDeviceAudio, 1},
    {createCefAudioDevice, kFFDeviceAudio, 3},
    {createCef3DDevice, kFFDeviceVideo, 0},
    {createCef2DDevice, kFFDeviceVideo, 2},
};

FFDeviceFactory* get_cef_devices() {
  return gCreateDevices;
}
