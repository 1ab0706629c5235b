#pragma once
// Audio inputs and outputs (waveInGetNumDevs, waveOutGetNumDevs) and video-capture devices (the
// DirectShow video input device category): the sound cards' streams in /proc/asound/pcm and the
// capture nodes of /sys/class/video4linux, below the hardware root.

#include "oslayer/WinError.h"

#include <string>
#include <vector>

namespace oslayer {

// The number of waveform-audio input devices.
unsigned waveInGetNumDevs();
// The number of waveform-audio output devices.
unsigned waveOutGetNumDevs();

// One device moniker's property bag: "FriendlyName" and, when the device has one, "Description".
struct VideoInputDevice {
    std::u16string friendlyName;
    std::u16string description;
};

// The video input category: S_OK with the devices, S_FALSE when there are none.
HRESULT EnumVideoInputDevices(std::vector<VideoInputDevice>& devices);

} // namespace oslayer
