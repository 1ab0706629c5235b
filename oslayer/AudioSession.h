#pragma once
// The calling process's audio session on the default output device (Core Audio: the device
// enumerator's default endpoint, an audio client initialised on it in shared mode, and the
// session's simple volume).
//
// A device exists when the sound cards offer a playback stream (oslayer/MultimediaDevices.h).
// Linux keeps no per-process session volume that the layer could read, so a session's master
// volume is full, as a new session's is on Windows.

#include "oslayer/WinError.h"

#include <cstdint>

namespace oslayer {

enum EDataFlow { eRender = 0, eCapture = 1 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

constexpr HRESULT E_NOTFOUND = HresultFromWin32(ERROR_NOT_FOUND);

constexpr DWORD AUDCLNT_SHAREMODE_SHARED = 0;
constexpr DWORD AUDCLNT_STREAMFLAGS_NOPERSIST = 0x00080000;
using REFERENCE_TIME = std::int64_t; // units of 100 ns

// One endpoint device with the audio client the caller initialises on it.
class AudioEndpoint {
public:
    bool valid() const { return m_device >= 0; }

private:
    friend HRESULT GetDefaultAudioEndpoint(EDataFlow, ERole, AudioEndpoint&);
    friend HRESULT InitializeAudioClient(AudioEndpoint&, DWORD, DWORD, REFERENCE_TIME, REFERENCE_TIME);
    friend HRESULT GetSimpleAudioVolumeMasterVolume(const AudioEndpoint&, float&);
    int m_device = -1;
    bool m_initialised = false;
};

// E_NOTFOUND when the machine has no device for the flow; E_INVALIDARG for an unknown flow.
HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, AudioEndpoint& endpoint);

// The mix format is the device's own. E_INVALIDARG for a device not found, a share mode other
// than shared, or a duration that is not positive.
HRESULT InitializeAudioClient(AudioEndpoint& endpoint, DWORD shareMode, DWORD streamFlags,
                              REFERENCE_TIME bufferDuration, REFERENCE_TIME periodicity);

// The session's master volume (0.0 to 1.0); E_FAIL before the client is initialised.
HRESULT GetSimpleAudioVolumeMasterVolume(const AudioEndpoint& endpoint, float& level);

} // namespace oslayer
