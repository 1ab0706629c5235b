#pragma once
// The process-wide machine identity: machine hashes, the machine-id text, the default browser and
// the bootstrap version.
//
// Only what the metric catalogue reads is declared so far. Until the identity is gathered, every
// text is empty, and the first use writes an error entry to the telemetry log.

#include "support/allocator/YarroSTL.h"

namespace NonQTVelmarServices {

class SystemInformation {
public:
    static SystemInformation& instance();

    virtual ~SystemInformation() = default;
    SystemInformation(const SystemInformation&) = delete;
    SystemInformation& operator=(const SystemInformation&) = delete;

    // Base name of the default browser's program file; empty when unknown.
    const char* GetDefaultBrowser() const { return defaultBrowser.c_str(); }
    YarroSTL::string8 GetBootstrapVersion() const { return bootstrapVersion; }

private:
    SystemInformation();

    YarroSTL::string8 bootstrapVersion;
    YarroSTL::string8 defaultBrowser;
};

} // namespace NonQTVelmarServices
