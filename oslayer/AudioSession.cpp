#include "oslayer/AudioSession.h"

#include "oslayer/MultimediaDevices.h"

namespace oslayer {

HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole, AudioEndpoint& endpoint)
{
    endpoint = AudioEndpoint {};
    if (flow != eRender && flow != eCapture)
        return E_INVALIDARG;
    const unsigned devices = flow == eRender ? waveOutGetNumDevs() : waveInGetNumDevs();
    if (devices == 0)
        return E_NOTFOUND;
    endpoint.m_device = 0;
    return S_OK;
}

HRESULT InitializeAudioClient(AudioEndpoint& endpoint, DWORD shareMode, DWORD, REFERENCE_TIME bufferDuration,
                              REFERENCE_TIME periodicity)
{
    if (!endpoint.valid() || shareMode != AUDCLNT_SHAREMODE_SHARED || bufferDuration <= 0 || periodicity < 0)
        return E_INVALIDARG;
    endpoint.m_initialised = true;
    return S_OK;
}

HRESULT GetSimpleAudioVolumeMasterVolume(const AudioEndpoint& endpoint, float& level)
{
    if (!endpoint.valid() || !endpoint.m_initialised)
        return E_FAIL;
    level = 1.0f;
    return S_OK;
}

} // namespace oslayer
