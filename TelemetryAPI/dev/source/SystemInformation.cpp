#include "TelemetryAPI/dev/source/SystemInformation.h"

#include "TelemetryAPI/dev/source/CascadeChecksum.h"
#include "TelemetryAPI/dev/source/TelemetryFolder.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"
#include "TelemetryAPI/dev/source/TelemetryTextId.h"

#include "netlib/CryptRand.h"
#include "netlib/WexoConn.h"

#include "support/io/File.h"
#include "support/stdc/Time.h"

#include "oslayer/Registry.h"
#include "oslayer/Utf.h"

#include <cstdio>
#include <cstring>
#include <memory>

#ifndef VELMAR_TELEMETRY_BUILD_VERSION
#error "VELMAR_TELEMETRY_BUILD_VERSION must name the program's build version"
#endif

namespace NonQTVelmarServices {

namespace {

using VelmarTelemetry::kCascadeChecksumLanes;
using VelmarTelemetry::logTelemetryError;

constexpr std::size_t kCheckBlockSize = 32;
constexpr std::size_t kValueSize = 8;
constexpr std::size_t kMacAddressSize = 6;
constexpr std::int32_t kSelectorMacx = ('m' << 24) | ('a' << 16) | ('c' << 8) | 'x';
// The registry value is read into a buffer of this many bytes; its last character stays NUL.
constexpr std::size_t kBrowserBufferBytes = 1024;
constexpr int kLookupFailed = 2;

// True once the connection layer has been started; it is never stopped again.
bool sWexoConnStarted = false;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The stored check block of a value: the four sums over its 8 bytes, each little-endian.
void checkBlock(const unsigned char (&value)[kValueSize], unsigned char (&block)[kCheckBlockSize])
{
    std::uint64_t sums[kCascadeChecksumLanes] = {};
    VelmarTelemetry::CascadeChecksum(value, kValueSize, sums);
    for (std::size_t lane = 0; lane < kCascadeChecksumLanes; ++lane)
        for (std::size_t i = 0; i < 8; ++i)
            block[lane * 8 + i] = static_cast<unsigned char>(sums[lane] >> (8 * i));
}

void toBytes(std::uint64_t value, unsigned char (&bytes)[kValueSize])
{
    for (std::size_t i = 0; i < kValueSize; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t fromBytes(const unsigned char (&bytes)[kValueSize])
{
    std::uint64_t value = 0;
    for (std::size_t i = kValueSize; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

int readCacheFile(const YarroSTL::string16& path, std::uint64_t& value)
{
    const std::uint64_t size = Yarro::IO::File::GetSize(path.c_str());
    File file(path.empty() ? nullptr : VelmarTelemetry::OpenWideFile(path.c_str(), u"rb"));
    if (!file || size == 0 || size == Yarro::IO::File::kSizeUnknown)
        return SystemInformation::kCacheAbsent;
    unsigned char stored[kCheckBlockSize];
    unsigned char bytes[kValueSize];
    if (std::fread(stored, 1, kCheckBlockSize, file.get()) != kCheckBlockSize ||
        std::fread(bytes, 1, kValueSize, file.get()) != kValueSize) {
        value = 0;
        return SystemInformation::kCacheAbsent;
    }
    file.reset();
    unsigned char expected[kCheckBlockSize];
    checkBlock(bytes, expected);
    if (std::memcmp(stored, expected, kCheckBlockSize) != 0) {
        value = 0;
        return SystemInformation::kCacheAbsent;
    }
    value = fromBytes(bytes);
    return SystemInformation::kCacheOk;
}

int writeCacheFile(const YarroSTL::string16& path, std::uint64_t value)
{
    File file(path.empty() ? nullptr : VelmarTelemetry::OpenWideFile(path.c_str(), u"wb"));
    if (!file)
        return SystemInformation::kCacheWriteFailed;
    unsigned char bytes[kValueSize];
    unsigned char block[kCheckBlockSize];
    toBytes(value, bytes);
    checkBlock(bytes, block);
    if (std::fwrite(block, 1, kCheckBlockSize, file.get()) != kCheckBlockSize)
        return SystemInformation::kCacheWriteFailed;
    const std::size_t written = std::fwrite(bytes, 1, kValueSize, file.get());
    const bool closed = std::fclose(file.release()) == 0;
    return written == kValueSize && closed ? SystemInformation::kCacheOk : SystemInformation::kCacheWriteFailed;
}

} // namespace

SystemInformation& SystemInformation::instance()
{
    static SystemInformation information;
    return information;
}

SystemInformation::SystemInformation()
{
    // 1. Texts empty, hashes 0 (the members' own values); the build version.
    versionText = VELMAR_TELEMETRY_BUILD_VERSION;

    // 2. The cache files' paths.
    const YarroSTL::string16 folder = VelmarTelemetry::MakeTelemetryFolder(true);
    if (!folder.empty()) {
        macHashCachePath = folder + u"data";
        secureHashCachePath = folder + u"tmh";
    }

    // 3. The connection layer.
    startConnectionLayer();

    // 4. and 5. The MAC-address hash, cached or made.
    readCacheFile(macHashCachePath, mMACAddressHash);
    if (mMACAddressHash == 0 && sWexoConnStarted)
        makeMacAddressHash();

    // 6. The machine-id text; the layer answers none while it is not started.
    if (const char* machineId = WexoConnMachineId())
        machineIdText = machineId;

    // 7. The default browser.
    lookUpDefaultBrowser();

    // 8. The secure machine hash, cached or made.
    readCacheFile(secureHashCachePath, mSecureMachineHash);
    if (mSecureMachineHash == 0 && makeSecureMachineHash())
        writeCacheFile(secureHashCachePath, mSecureMachineHash);

    // 9.
    if (mMACAddressHash == 0)
        logTelemetryError("Error: SystemInformation Constructor mMACAddressHash is 0 at end of constructor. This should not happen!");
}

void SystemInformation::startConnectionLayer()
{
    if (sWexoConnStarted)
        return;
    // No port mapping: the identity needs none, and every start would open an unused socket.
    const std::int32_t result = WexoConnStartup((getServiceNameParameter() + " -noupnp").c_str());
    if (result == 0 || result == -1) {
        sWexoConnStarted = true;
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "SystemInformation Constructor: WexoConnStartup returned error %d. This is Bad. we won't be able "
                  "to send telemetry.",
                  static_cast<int>(result));
    logTelemetryError(text);
}

void SystemInformation::makeMacAddressHash()
{
    unsigned char address[kMacAddressSize] = {};
    if (WexoConnStatus(kSelectorMacx, 0, address, static_cast<std::int32_t>(kMacAddressSize)) < 0)
        return;
    static const unsigned char kZero[kMacAddressSize] = {};
    if (std::memcmp(address, kZero, kMacAddressSize) == 0) {
        logTelemetryError("Error: SystemInformation Constructor failed to generate a mac hash. This should not happen!");
        return;
    }
    mMACAddressHash = VelmarTelemetry::Fnv64Bytes(address, kMacAddressSize);
    writeCacheFile(macHashCachePath, mMACAddressHash);
}

bool SystemInformation::makeSecureMachineHash() const
{
    const std::uint64_t t = Yarro::StdC::GetTimeNanoseconds();
    if (!sWexoConnStarted) {
        mSecureMachineHash = t;
        return true;
    }
    std::uint8_t r[4] = {};
    // A failed draw would leave the high half 0, and the cache would keep that weak value for
    // good: no hash is made now, and a later call draws again.
    if (CryptRandGet(r, 4) == 0) {
        logTelemetryError("Error: SystemInformation could not draw random bytes for the secure machine hash.");
        return false;
    }
    const std::uint64_t high = (std::uint64_t(r[0]) << 24) | (std::uint64_t(r[1]) << 16) | (std::uint64_t(r[2]) << 8) | r[3];
    mSecureMachineHash = (high << 32) + (t & 0xFFFFFFFFull);
    return true;
}

std::uint64_t SystemInformation::GetSecureMachineHash() const
{
    std::lock_guard<std::mutex> guard(secureHashLock);
    if (mSecureMachineHash == 0 && makeSecureMachineHash())
        writeCacheFile(secureHashCachePath, mSecureMachineHash);
    return mSecureMachineHash;
}

int SystemInformation::lookUpDefaultBrowser()
{
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_CLASSES_ROOT, u"\\http\\shell\\open\\command", 0, oslayer::KEY_QUERY_VALUE,
                               key) != oslayer::ERROR_SUCCESS)
        return kLookupFailed;
    // The value is not checked for its type and need not end with a NUL: reading at most one
    // character less than the buffer holds keeps a NUL at its end.
    char16_t buffer[kBrowserBufferBytes / sizeof(char16_t)] = {};
    oslayer::DWORD size = kBrowserBufferBytes - sizeof(char16_t);
    if (oslayer::RegQueryValueExW(key, u"", nullptr, buffer, &size) != oslayer::ERROR_SUCCESS)
        return kLookupFailed;
    const std::u16string command(buffer);
    const std::size_t backslash = command.rfind(u'\\');
    if (backslash == std::u16string::npos)
        return kLookupFailed;
    std::u16string name = backslash + 1 < command.size() ? command.substr(backslash + 1) : std::u16string(u"\\");
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string::npos)
        name.resize(dot);
    const std::string utf8 = oslayer::Utf16ToUtf8(name);
    defaultBrowser.assign(utf8.begin(), utf8.end());
    return 0;
}

const YarroSTL::string8& SystemInformation::getServiceNameParameter()
{
    if (serviceNameParameter.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "-servicename=velmar-2014-%s", "pc");
        serviceNameParameter = text;
    }
    return serviceNameParameter;
}

std::uint64_t SystemInformation::GetMachineHash() const
{
    if (mMACAddressHash == 0)
        logTelemetryError("Error: SystemInformation::GetMachineHash() returned 0. This should not happen!");
    return mMACAddressHash;
}

void SystemInformation::SetBootstrapVersion(const char* version)
{
    std::lock_guard<std::mutex> guard(bootstrapVersionLock);
    bootstrapVersion = version ? version : "";
}

YarroSTL::string8 SystemInformation::GetBootstrapVersion() const
{
    std::lock_guard<std::mutex> guard(bootstrapVersionLock);
    return bootstrapVersion;
}

} // namespace NonQTVelmarServices
