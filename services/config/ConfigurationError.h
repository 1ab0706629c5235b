#pragma once

namespace Velmar {
namespace Services {

// Why the dynamic configuration could not be used the last time; 3 is never produced.
enum ConfigurationError {
    ConfigurationNoError = 0,
    ConfigurationFileOpenFailed = 1,
    ConfigurationParseFailed = 2,
    ConfigurationDecryptFailed = 4,
    ConfigurationDownloadFailed = 5,
};

} // namespace Services
} // namespace Velmar
