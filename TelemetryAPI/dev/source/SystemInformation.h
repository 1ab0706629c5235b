#pragma once
// The process-wide machine identity: the hash of the first network adapter's MAC address, a
// random identifier made once per user account, the machine-id text, the default browser and the
// bootstrap version. Both hashes are kept across runs in small cache files ("data" and "tmh") in
// the telemetry folder; a damaged or missing file is simply made again.
//
// Constructing the identity starts the networking library's connection layer once per process;
// the layer stays started until the process ends.

#include "support/allocator/YarroSTL.h"

#include <cstdint>
#include <mutex>

namespace NonQTVelmarServices {

class SystemInformation {
public:
    // Results of reading and writing a cache file; construction goes on whatever they are.
    enum CacheResult { kCacheOk = 0, kCacheAbsent = 3, kCacheWriteFailed = 4 };
    static constexpr std::size_t kCacheFileSize = 40;

    // Built on the first call, also when several threads make it at once.
    static SystemInformation& instance();

    virtual ~SystemInformation() = default;
    SystemInformation(const SystemInformation&) = delete;
    SystemInformation& operator=(const SystemInformation&) = delete;

    // The MAC-address hash; 0 means none, and then every call writes an error entry.
    std::uint64_t GetMachineHash() const;
    // "$" and 12 lower-case hexadecimal digits; empty when the address could not be read.
    YarroSTL::string8 GetMacAddress() const { return machineIdText; }
    // 0 means none. A hash that could not be made at construction (its random draw failed) is
    // tried again at each call until one is made; only a whole one is cached.
    std::uint64_t GetSecureMachineHash() const;
    // Base name of the default browser's program file; empty when unknown.
    const char* GetDefaultBrowser() const { return defaultBrowser.c_str(); }
    // The program sets it once it knows it, while metric methods read it on their own threads.
    void SetBootstrapVersion(const char* version);
    YarroSTL::string8 GetBootstrapVersion() const;

private:
    SystemInformation();

    void startConnectionLayer();
    void makeMacAddressHash();
    // False, with the hash left 0, when the random draw failed.
    bool makeSecureMachineHash() const;
    int lookUpDefaultBrowser();
    const YarroSTL::string8& getServiceNameParameter();

    YarroSTL::string16 macHashCachePath;
    YarroSTL::string16 secureHashCachePath;
    YarroSTL::string8 machineIdText;
    std::uint64_t mMACAddressHash = 0;
    mutable std::mutex secureHashLock;
    mutable std::uint64_t mSecureMachineHash = 0;
    YarroSTL::string8 versionText;
    mutable std::mutex bootstrapVersionLock;
    YarroSTL::string8 bootstrapVersion;
    YarroSTL::string8 defaultBrowser;
    YarroSTL::string8 serviceNameParameter;
};

} // namespace NonQTVelmarServices
