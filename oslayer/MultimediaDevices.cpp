#include "oslayer/MultimediaDevices.h"

#include "oslayer/HardwareRoot.h"
#include "oslayer/Utf.h"

#include <algorithm>
#include <dirent.h>

namespace oslayer {

namespace {

// The PCM devices that have a stream of the kind (": capture ", ": playback ").
unsigned countPcmDevices(const char* streamKind)
{
    // "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1", one line per device.
    std::string pcm;
    ReadHardwareFile("/proc/asound/pcm", pcm);
    unsigned count = 0;
    std::size_t pos = 0;
    while (pos < pcm.size()) {
        std::size_t end = pcm.find('\n', pos);
        if (end == std::string::npos)
            end = pcm.size();
        if (pcm.substr(pos, end - pos).find(streamKind) != std::string::npos)
            ++count;
        pos = end + 1;
    }
    return count;
}

} // namespace

unsigned waveInGetNumDevs()
{
    return countPcmDevices(": capture ");
}

unsigned waveOutGetNumDevs()
{
    return countPcmDevices(": playback ");
}

HRESULT EnumVideoInputDevices(std::vector<VideoInputDevice>& devices)
{
    devices.clear();
    std::vector<std::string> nodes;
    if (DIR* dir = ::opendir(HardwarePath("/sys/class/video4linux").c_str())) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name).rfind("video", 0) == 0)
                nodes.emplace_back(entry->d_name);
        ::closedir(dir);
    }
    std::sort(nodes.begin(), nodes.end());
    for (const std::string& node : nodes) {
        // A camera has one node per stream; its first (index 0) is the one that captures video.
        std::string index;
        std::string name;
        ReadHardwareLine("/sys/class/video4linux/" + node + "/index", index);
        if (!index.empty() && index != "0")
            continue;
        if (ReadHardwareLine("/sys/class/video4linux/" + node + "/name", name) != HardwareRead::Ok || name.empty())
            continue;
        devices.push_back({Utf8ToUtf16(name), {}});
    }
    return devices.empty() ? S_FALSE : S_OK;
}

} // namespace oslayer
