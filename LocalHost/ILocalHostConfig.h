#pragma once

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// What a program supplies to the local HTTP server: its ports and its routed services.
class ILocalHostConfig {
public:
    virtual ~ILocalHostConfig() = default;
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
