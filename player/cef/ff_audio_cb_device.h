// Audio devices fed by the player and drained by a pull callback: the base
// of the Pepper audio output. The ring of PCM buffers lives here.
#ifndef LORVAN_PLAYER_CEF_FF_AUDIO_CB_DEVICE_H_
#define LORVAN_PLAYER_CEF_FF_AUDIO_CB_DEVICE_H_

#include "player/cef/ff_device.h"

class FFAudioCbDevice : public FFAudioDevice {};

#endif  // LORVAN_PLAYER_CEF_FF_AUDIO_CB_DEVICE_H_
