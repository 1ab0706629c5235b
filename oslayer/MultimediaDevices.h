#pragma once
// Audio inputs (waveInGetNumDevs) and video-capture devices (the DirectShow video input device
// category): the sound cards' capture streams in /proc/asound/pcm and the capture nodes of
// /sys/class/video4linux, below the hardware root.

#include "oslayer/WinError.h"

#include <string>
#include <vector>

namespace oslayer {

// The number of waveform-audio input devices.
unsigned waveInGetNumDevs();

// One device moniker's property bag: "FriendlyName" and, when the device has one, "Description".
struct VideoInputDevice {
    std::u16string friendlyName;
    std::u16string description;
};

// The video input category: S_OK with the devices, S_FALSE when there are none.
HRESULT EnumVideoInputDevices(std::vector<VideoInputDevice>& devices);

} // namespace oslayer
