// The survey's steps: what each asks WMI, CPUID, the registry and the devices, and where the
// answers go.

#include "TelemetryAPI/dev/source/HardwareSurveyConcrete.h"

#include "TelemetryAPI/dev/source/SystemInformation.h"

#include "support/stdc/FormatDouble.h"
#include "support/stdc/Number.h"

#include "oslayer/Com.h"
#include "oslayer/Cpuid.h"
#include "oslayer/DisplayMonitors.h"
#include "oslayer/MultimediaDevices.h"
#include "oslayer/NativeSystemInfo.h"
#include "oslayer/Registry.h"
#include "oslayer/Utf.h"
#include "oslayer/Wmi.h"

#include <cstdio>
#include <cstring>

namespace VelmarTelemetry {

namespace {

using oslayer::Variant;
using oslayer::WbemClassObject;
using Objects = std::vector<WbemClassObject>;

constexpr std::uint32_t kRead = 0;
constexpr std::uint32_t kNotRead = 2;
constexpr std::uint32_t kBytesPerMiB = 1048576;

YarroSTL::string8 utf8(const std::u16string& text)
{
    const std::string converted = oslayer::Utf16ToUtf8(text);
    return YarroSTL::string8(converted.begin(), converted.end());
}

void trim(YarroSTL::string8& text)
{
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == YarroSTL::string8::npos) {
        text.clear();
        return;
    }
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// 16-bit and 32-bit readers: 0 read; 2 when the read failed or the value is null (and, for the
// 32-bit reader, when it is 0), the out value 0 then.
std::uint32_t readU16(const WbemClassObject& object, const char16_t* name, std::uint16_t& out)
{
    Variant value;
    out = 0;
    if (object.Get(name, value) < 0 || value.vt != oslayer::VT_I4)
        return kNotRead;
    out = static_cast<std::uint16_t>(value.lVal);
    return kRead;
}

std::uint32_t readI32(const WbemClassObject& object, const char16_t* name, std::int32_t& out)
{
    Variant value;
    out = 0;
    if (object.Get(name, value) < 0 || value.vt != oslayer::VT_I4 || value.lVal == 0)
        return kNotRead;
    out = value.lVal;
    return kRead;
}

// A 64-bit number that WMI gives as decimal text.
std::uint32_t readI64(const WbemClassObject& object, const char16_t* name, std::int64_t& out)
{
    Variant value;
    out = 0;
    if (object.Get(name, value) < 0 || value.vt != oslayer::VT_BSTR)
        return kNotRead;
    out = Yarro::StdC::StrtoI64(value.bstrVal.c_str(), nullptr, 10);
    return kRead;
}

// Id conversion of the 4 characters after `key`, when `key` is found at p and p + 8 is inside
// the text (`allowEnd`: p + 8 may also be its end). 0 otherwise, or for any character that is
// not a digit or letter.
std::uint32_t idAfter(const YarroSTL::string8& text, const char* key, bool allowEnd)
{
    const std::size_t p = text.find(key);
    if (p == YarroSTL::string8::npos || (allowEnd ? p + 8 > text.size() : p + 8 >= text.size()))
        return 0;
    std::uint32_t result = 0;
    for (std::size_t i = p + 4; i < p + 8; ++i) {
        const char c = text[i];
        std::uint32_t value;
        if (c >= '0' && c <= '9')
            value = static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'z')
            value = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'Z')
            value = static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return 0;
        result = result * 16 + value;
    }
    return result;
}

// Reads a registry value of HKEY_LOCAL_MACHINE into `buffer`; the bytes read, or -1.
long readMachineValue(const char16_t* keyPath, const char16_t* valueName, void* buffer, oslayer::DWORD capacity)
{
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, keyPath, 0, oslayer::KEY_QUERY_VALUE, key) !=
        oslayer::ERROR_SUCCESS)
        return -1;
    oslayer::DWORD size = capacity;
    if (oslayer::RegQueryValueExW(key, valueName, nullptr, buffer, &size) != oslayer::ERROR_SUCCESS)
        return -1;
    return static_cast<long>(size);
}

// A text value; empty when it cannot be read.
std::u16string machineText(const std::u16string& keyPath, const char16_t* valueName)
{
    char16_t buffer[512] = {};
    if (readMachineValue(keyPath.c_str(), valueName, buffer, sizeof buffer - sizeof(char16_t)) < 0)
        return {};
    return buffer;
}

} // namespace

bool HardwareSurveyConcrete::runQuery(const char16_t* query, std::uint32_t wanted, Objects& objects)
{
    objects.clear();
    std::unique_ptr<oslayer::WbemEnumerator> enumerator;
    if (!wbemServices ||
        wbemServices->ExecQuery(u"WQL", query, oslayer::WBEM_FLAG_FORWARD_ONLY | oslayer::WBEM_FLAG_RETURN_IMMEDIATELY,
                                enumerator) < 0 ||
        !enumerator)
        return false;
    std::uint32_t returned = 0;
    enumerator->Next(oslayer::WBEM_INFINITE, wanted, objects, returned);
    return returned > 0;
}

std::uint32_t HardwareSurveyConcrete::readText(const WbemClassObject& object, const char16_t* name, Text& out)
{
    Variant value;
    const oslayer::HRESULT result = object.Get(name, value);
    if (result < 0) {
        char entry[160];
        std::snprintf(entry, sizeof entry, "%s%s-%u", surveyErrors.empty() ? "" : ".", utf8(name).c_str(),
                      static_cast<unsigned>(result));
        surveyErrors += entry;
        return kNotRead;
    }
    if (value.vt != oslayer::VT_BSTR)
        return kNotRead;
    out = utf8(value.bstrVal);
    return kRead;
}

void HardwareSurveyConcrete::readIdentityText(const WbemClassObject& object, const char16_t* name, Text& out,
                                              MachineIdStatusEntry status)
{
    out.clear();
    machineIdStatus[status] = readText(object, name, out);
    trim(out);
}

void HardwareSurveyConcrete::surveyMemoryAndAudio()
{
    // 1.
    audioInputCount = oslayer::waveInGetNumDevs();
    // 2.
    Objects objects;
    if (!runQuery(u"SELECT Capacity FROM Win32_PhysicalMemory", kMaxEntries, objects))
        return;
    memoryMiB = 0;
    for (const WbemClassObject& object : objects) {
        std::int64_t capacity = 0;
        readI64(object, u"Capacity", capacity);
        memoryMiB += static_cast<std::uint64_t>(capacity);
    }
    memoryMiB >>= 20;
}

void HardwareSurveyConcrete::surveyOperatingSystemAndBoard()
{
    // 1.
    Objects objects;
    if (runQuery(u"SELECT BuildNumber,InstallDate,Locale,OSLanguage,SerialNumber,ServicePackMajorVersion,"
                 u"ServicePackMinorVersion,Version FROM Win32_OperatingSystem",
                 1, objects)) {
        const WbemClassObject& os = objects.front();
        Text locale;
        osLocaleId = readText(os, u"Locale", locale) == kRead ? Yarro::StdC::StrtoU32(locale.c_str(), nullptr, 16) : 0;
        readIdentityText(os, u"InstallDate", osInstallDate, kOsInstallDateStatus);
        readIdentityText(os, u"SerialNumber", osSerialNumber, kOsSerialStatus);
        std::int32_t language = 0;
        readI32(os, u"OSLanguage", language);
        osLanguageId = static_cast<std::uint32_t>(language);
        osBuildNumber.clear();
        readText(os, u"BuildNumber", osBuildNumber);
        osVersion.clear();
        readText(os, u"Version", osVersion);
        std::uint16_t major = 0;
        std::uint16_t minor = 0;
        readU16(os, u"ServicePackMajorVersion", major);
        readU16(os, u"ServicePackMinorVersion", minor);
        char servicePack[16];
        std::snprintf(servicePack, sizeof servicePack, "%d.%d", major, minor);
        osServicePack = servicePack;
    }
    oslayer::SYSTEM_INFO info;
    oslayer::GetNativeSystemInfo(info);
    osBitness = info.wProcessorArchitecture == oslayer::PROCESSOR_ARCHITECTURE_AMD64 ? 64 : 32;

    // 2.
    if (runQuery(u"SELECT Manufacturer,SerialNumber FROM Win32_BaseBoard", 1, objects)) {
        readIdentityText(objects.front(), u"Manufacturer", boardManufacturer, kBoardManufacturerStatus);
        boardManufacturerRead = machineIdStatus[kBoardManufacturerStatus] == kRead;
        readIdentityText(objects.front(), u"SerialNumber", boardSerialNumber, kBoardSerialStatus);
    }

    // 3.
    machineIdStatus[kMacMissing] = GetMacAddress().empty() ? 1 : 0;
}

void HardwareSurveyConcrete::surveyProcessor()
{
    // 1.
    Objects objects;
    if (runQuery(u"SELECT Name,MaxClockSpeed,NumberOfLogicalProcessors,NumberOfCores FROM Win32_Processor",
                 kMaxEntries, objects)) {
        const WbemClassObject& first = objects.front();
        // 1.1 Every run of spaces becomes one space.
        cpuName.clear();
        readText(first, u"Name", cpuName);
        for (std::size_t at = cpuName.find("  "); at != Text::npos; at = cpuName.find("  "))
            cpuName.erase(at, 1);
        // 1.2
        std::int32_t mhz = 0;
        readI32(first, u"MaxClockSpeed", mhz);
        char ghz[32];
        if (Yarro::StdC::FormatDouble(static_cast<float>(mhz) / 1000.0f, ghz, sizeof ghz, 3, false))
            cpuSpeedGhz = ghz;
        // 1.3
        cpuCount = static_cast<std::uint32_t>(objects.size());
        std::int32_t logical = 0;
        std::int32_t cores = 0;
        readI32(first, u"NumberOfLogicalProcessors", logical);
        readI32(first, u"NumberOfCores", cores);
        cpuLogicalCount = static_cast<std::uint32_t>(logical);
        cpuCoreCount = static_cast<std::uint32_t>(cores);
        // 1.4 to 1.6
        surveyProcessorFeatures();
    }
    // 2.
    surveyBiosVersion();
}

void HardwareSurveyConcrete::surveyProcessorFeatures()
{
    cpuInstructionSets.clear();
    if (cpuCoreCount < cpuLogicalCount)
        cpuInstructionSets += ",HT";
    const oslayer::CpuidRegisters leaf1 = oslayer::Cpuid(1);
    struct Feature {
        std::uint32_t oslayer::CpuidRegisters::*reg;
        int bit;
        const char* name;
    };
    static const Feature kFeatures[] = {
        {&oslayer::CpuidRegisters::edx, 23, ",MMX"},   {&oslayer::CpuidRegisters::edx, 25, ",SSE"},
        {&oslayer::CpuidRegisters::edx, 26, ",SSE2"},  {&oslayer::CpuidRegisters::ecx, 0, ",SSE3"},
        {&oslayer::CpuidRegisters::ecx, 19, ",SSE41"}, {&oslayer::CpuidRegisters::ecx, 20, ",SSE42"},
    };
    for (const Feature& feature : kFeatures)
        if ((leaf1.*feature.reg >> feature.bit) & 1u)
            cpuInstructionSets += feature.name;

    if (!((leaf1.ecx >> 31) & 1u)) {
        hypervisorKind = HypervisorNative;
    } else {
        const oslayer::CpuidRegisters vendor = oslayer::Cpuid(0x40000000u);
        char signature[13] = {};
        std::memcpy(signature, &vendor.ebx, 4);
        std::memcpy(signature + 4, &vendor.ecx, 4);
        std::memcpy(signature + 8, &vendor.edx, 4);
        if (std::strcmp(signature, "Microsoft Hv") != 0)
            hypervisorKind = HypervisorVM;
        else
            hypervisorKind = (oslayer::Cpuid(0x40000003u).ebx & 1u) ? HypervisorVMRoot : HypervisorVMChild;
    }

    if ((oslayer::Cpuid(0x80000001u).ecx >> 6) & 1u)
        cpuInstructionSets += ",SSE4a";
    if (!cpuInstructionSets.empty() && cpuInstructionSets.front() == ',')
        cpuInstructionSets.erase(0, 1);
}

void HardwareSurveyConcrete::surveyBiosVersion()
{
    constexpr std::size_t kUnits = 256; // 512 bytes
    biosVersion = "Unknown";
    char16_t buffer[kUnits] = {};
    const long bytes = readMachineValue(u"HARDWARE\\DESCRIPTION\\System", u"SystemBiosVersion", buffer, sizeof buffer);
    if (bytes < 0)
        return;
    // A list of texts, each ending with a NUL and the list with one more: the NULs between its
    // texts become spaces. A value under 4 bytes has no character to join.
    const long joinable = bytes / 2 - 2;
    const std::size_t count = joinable > 0 ? std::min<std::size_t>(static_cast<std::size_t>(joinable), kUnits) : 0;
    for (std::size_t i = 0; i < count; ++i)
        if (buffer[i] == u'\0')
            buffer[i] = u' ';
    std::size_t end = 0;
    while (end < kUnits && buffer[end] != u'\0')
        ++end;
    biosVersion = utf8(std::u16string(buffer, end));
    trim(biosVersion);
}

void HardwareSurveyConcrete::surveyBios()
{
    Objects objects;
    if (!runQuery(u"SELECT Manufacturer,SerialNumber FROM Win32_Bios", 1, objects))
        return;
    readIdentityText(objects.front(), u"Manufacturer", biosManufacturer, kBiosManufacturerStatus);
    readIdentityText(objects.front(), u"SerialNumber", biosSerialNumber, kBiosSerialStatus);
}

void HardwareSurveyConcrete::surveyDisks()
{
    Objects objects;
    if (!runQuery(u"SELECT InterfaceType,MediaType,Model,Size,SerialNumber FROM Win32_DiskDrive", kMaxEntries, objects))
        return;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        readText(objects[i], u"InterfaceType", tables->diskInterfaceType[i]);
        readText(objects[i], u"MediaType", tables->diskMediaType[i]);
        readText(objects[i], u"Model", tables->diskModel[i]);
        readText(objects[i], u"SerialNumber", tables->diskSerialNumber[i]);
        trim(tables->diskSerialNumber[i]);
        std::int64_t size = 0;
        readI64(objects[i], u"Size", size);
        tables->diskSizeGiB[i] = static_cast<std::uint64_t>(size) >> 30;
    }
    diskCount = static_cast<std::uint32_t>(objects.size());
}

void HardwareSurveyConcrete::surveyOpticalDrives()
{
    Objects objects;
    if (!runQuery(u"SELECT MediaType,Name FROM Win32_CDROMDrive", kMaxEntries, objects))
        return;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        readText(objects[i], u"MediaType", tables->opticalDriveMediaType[i]);
        readText(objects[i], u"Name", tables->opticalDriveName[i]);
    }
    opticalDriveCount = static_cast<std::uint32_t>(objects.size());
}

void HardwareSurveyConcrete::surveyMonitors()
{
    oslayer::EnumDisplayMonitors([this](const oslayer::RECT& rect) {
        if (monitorCount < kMaxEntries) {
            tables->monitorWidth[monitorCount] = static_cast<std::uint32_t>(rect.right - rect.left);
            tables->monitorHeight[monitorCount] = static_cast<std::uint32_t>(rect.bottom - rect.top);
            ++monitorCount;
        }
        return true;
    });
}

void HardwareSurveyConcrete::surveyVideoAdapters()
{
    // 1.
    virtualScreenWidth = oslayer::GetSystemMetrics(oslayer::SM_CXVIRTUALSCREEN);
    virtualScreenHeight = oslayer::GetSystemMetrics(oslayer::SM_CYVIRTUALSCREEN);

    // 2. The primary adapter's memory as its driver recorded it.
    const std::u16string videoKeys = u"SYSTEM\\ControlSet001\\Control\\Video\\";
    const std::u16string device = machineText(u"HARDWARE\\DEVICEMAP\\VIDEO", u"\\Device\\Video0");
    std::u16string key = videoKeys;
    if (!device.empty()) {
        const std::size_t brace = device.rfind(u'{');
        key += brace == std::u16string::npos ? device : device.substr(brace);
    }
    std::uint64_t memorySize = 0;
    const std::uint64_t registryMemMiB =
        readMachineValue(key.c_str(), u"HardwareInformation.qwMemorySize", &memorySize, sizeof memorySize) == 8
            ? memorySize / kBytesPerMiB
            : 0;

    // 3.
    std::uint32_t registryVendor = 0;
    std::uint32_t registryDevice = 0;
    if (registryMemMiB != 0) {
        const Text matching = utf8(machineText(key, u"MatchingDeviceId"));
        registryVendor = idAfter(matching, "ven_", false);
        registryDevice = idAfter(matching, "dev_", true);
    }

    // 4.
    Objects objects;
    if (!runQuery(u"SELECT Name,AdapterCompatibility,VideoProcessor,Caption,Description,DriverVersion,AdapterRAM,"
                  u"CurrentBitsPerPixel,PNPDeviceID FROM Win32_VideoController WHERE Availability=3",
                  kMaxEntries, objects))
        return;
    Tables& t = *tables;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const WbemClassObject& adapter = objects[i];
        Text pnp;
        readText(adapter, u"PNPDeviceID", pnp);
        t.videoVendorCode[i] = idAfter(pnp, "VEN_", false);
        t.videoDeviceCode[i] = idAfter(pnp, "DEV_", false);
        readText(adapter, u"Name", t.videoName[i]);
        readText(adapter, u"DriverVersion", t.videoDrvVersion[i]);
        readText(adapter, u"AdapterCompatibility", t.videoCompatibility[i]);
        readText(adapter, u"VideoProcessor", t.videoProcessor[i]);
        readText(adapter, u"Description", t.videoDescription[i]);
        readText(adapter, u"Caption", t.videoCaption[i]);
        std::int32_t ram = 0;
        readI32(adapter, u"AdapterRAM", ram);
        t.videoMemoryMiB[i] = static_cast<std::uint32_t>(ram) / kBytesPerMiB;
        if (registryVendor == t.videoVendorCode[i] && registryDevice == t.videoDeviceCode[i])
            t.videoMemoryMiB[i] = registryMemMiB;
        std::int32_t bits = 0;
        readI32(adapter, u"CurrentBitsPerPixel", bits);
        t.videoBitsPerPixel[i] = static_cast<std::uint32_t>(bits);
    }
    // 5.
    videoAdapterCount = static_cast<std::uint32_t>(objects.size());
}

void HardwareSurveyConcrete::surveyVideoCaptureDevices()
{
    // 1.
    webcamCount = 0;
    if (oslayer::CoInitializeEx(nullptr, oslayer::COINIT_MULTITHREADED) < 0)
        return;
    // 2.
    std::vector<oslayer::VideoInputDevice> devices;
    if (oslayer::EnumVideoInputDevices(devices) != oslayer::S_OK)
        return;
    // 3.
    for (const oslayer::VideoInputDevice& device : devices) {
        if (webcamCount >= kMaxEntries)
            break;
        const std::u16string& name = !device.description.empty() ? device.description : device.friendlyName;
        if (name.empty())
            continue;
        tables->webcamName[webcamCount++] = utf8(name);
    }
}

} // namespace VelmarTelemetry
