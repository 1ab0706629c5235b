// The circuit breaker: "selfupdate.json" remembers the target version a hand-off was started for,
// so that staged data which keeps failing is not handed off to again and again.
#include "ThinSetup/controllers/UpdateController.h"

#include "ThinSetup/util/PlatformHelpers.h"
#include "services/log/Logger.h"
#include "services/selfupdate/SelfUpdateStateFile.h"

namespace Velmar {
namespace ThinSetup {

using Services::StateFileRead;
using Services::readSelfUpdateStateFile;
using Services::replaceSelfUpdateStateFile;
using Services::circuitBreakerText;
using Services::parseCircuitBreaker;
using Services::isStateFileWriteFailure;
using Services::selfUpdateEntryPresent;

ThinSetupError UpdateController::CircuitBreakerData::readJson()
{
    version.clear();
    attempts = 0;
    QByteArray content;
    const StateFileRead read = readSelfUpdateStateFile(path, content);
    if (read == StateFileRead::Missing)
        return ThinSetupError::kNoError;
    ThinSetupError error(ThinSetupError::kFileReadError);
    if (read == StateFileRead::Unreadable) {
        PlatformHelpers::deleteFileRobust(path);
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to open circuit breaker file from: " << path;
        return error;
    }
    QJsonParseError parseError;
    if (!parseCircuitBreaker(content, version, attempts, parseError)) {
        THINSETUP_ERROR_CONTEXT(&error) << "Unable to parse circuit breaker file from: " << path;
        THINSETUP_ERROR_CONTEXT(&error) << "JSON Parse Error: " << parseError.errorString()
                                        << " At offset: " << parseError.offset;
        PlatformHelpers::deleteFileRobust(path);
        return error;
    }
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::CircuitBreakerData::writeJson()
{
    const std::uint32_t result = replaceSelfUpdateStateFile(path, circuitBreakerText(version, attempts));
    if (result != 0) {
        ThinSetupError error(ThinSetupError::kFileWriteError);
        error.code = static_cast<qint32>(result);
        if (isStateFileWriteFailure(result))
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to write to circuit breaker file: " << path;
        else
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to open circuit breaker file for writing: " << path;
        return error;
    }
    LOG_EVENT << "Saved circuit breaker data at: " << path;
    return ThinSetupError::kNoError;
}

ThinSetupError UpdateController::CircuitBreakerData::removeJson()
{
    if (selfUpdateEntryPresent(path)) {
        ThinSetupError error = PlatformHelpers::deleteFileRobust(path);
        if (!error.isNoError()) {
            THINSETUP_ERROR_CONTEXT(&error) << "Unable to remove circuit breaker file at: " << path;
            return error;
        }
        LOG_EVENT << "Removed circuit breaker file at: " << path;
    }
    version.clear();
    attempts = 0;
    return ThinSetupError::kNoError;
}

bool UpdateController::safeToUseStagedData()
{
    if (circuitBreaker.version.isEmpty()
        || circuitBreaker.version.compare(availableUpdate.version, Qt::CaseInsensitive) != 0) {
        LOG_WARNING << "Removing stale circuit breaker file.  Version: " << circuitBreaker.version;
        circuitBreaker.removeJson();
        return true;
    }
    if (circuitBreakerArmed && circuitBreaker.attempts > 0) {
        LOG_WARNING << "Already attempted update to version " << circuitBreaker.version
                    << ".  # attempts: " << circuitBreaker.attempts;
        LOG_WARNING << "Won't use staged data.";
        circuitBreakerArmed = false;
        stagedDataVersion.clear();
        removeStagedDataJson();
        return false;
    }
    return true;
}

} // namespace ThinSetup
} // namespace Velmar
