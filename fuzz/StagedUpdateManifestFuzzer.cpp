// The staged-update manifest of any bytes, which any account may write: read as the self-update
// service reads it (a regular file, its first 64 KiB) and parsed; whatever parses is written back
// and must read back the same.

#include "common/FuzzSupport.h"
#include "services/selfupdate/StagedUpdateManifest.h"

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
    const std::string path = VelmarFuzz::writeScratchFile("stagedupdate.json", data, size);
    QByteArray content;
    check(readStagedUpdateManifestFile(QString::fromStdString(path), content) == StagedManifestRead::Read,
          "a regular file reads");
    check(static_cast<size_t>(content.size()) == std::min<size_t>(size, 64 * 1024), "at most 64 KiB are read");

    QJsonParseError error;
    QString version;
    if (parseStagedUpdateManifestJson(content, version, error)) {
        if (!version.isValidUtf16())
            return 0;
        QString again;
        check(parseStagedUpdateManifestJson(stagedUpdateManifestJson(version), again, error) && again == version,
              "a manifest reads back what was written");
    } else {
        check(version.isEmpty(), "text that does not parse names no version");
    }
    return 0;
}
