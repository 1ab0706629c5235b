// SelfUpdate state files of any bytes, which any account may write: read as the setup reads them
// (a regular file, its first 64 KiB) and parsed as the staged-update manifest and as the circuit
// breaker; whatever parses is written back and must read back the same.

#include "common/FuzzSupport.h"
#include "services/selfupdate/SelfUpdateStateFile.h"

#include <algorithm>

using namespace Velmar::Services;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VelmarFuzz::writeScratchFile("state.json", data, size);
    QByteArray content;
    check(readSelfUpdateStateFile(QString::fromStdString(path), content) == StateFileRead::Read, "a regular file reads");
    check(static_cast<size_t>(content.size()) == std::min<size_t>(size, 64 * 1024), "at most 64 KiB are read");

    QJsonParseError error;
    QString version;
    if (parseStagedUpdateManifest(content, version, error) && version.isValidUtf16()) {
        QString again;
        check(parseStagedUpdateManifest(stagedUpdateManifestText(version), again, error) && again == version,
              "a manifest reads back what was written");
    }
    int attempts = 0;
    if (parseCircuitBreaker(content, version, attempts, error) && version.isValidUtf16()) {
        QString againVersion;
        int againAttempts = -1;
        check(parseCircuitBreaker(circuitBreakerText(version, attempts), againVersion, againAttempts, error)
                  && againVersion == version && againAttempts == attempts,
              "a circuit breaker reads back what was written");
    }
    return 0;
}
