#pragma once
// The symbolic name and English description of each downloader error code.

#include "services/downloader/ContentDownloadError.h"

#include <QString>

namespace Velmar {
namespace Downloader {

class ErrorTranslator {
public:
    // "Undefined" for a code outside the catalogue.
    static QString ErrorString(qint32 type);
    // "Undefined" for a code outside the catalogue. FileDoesNotExist keeps its "%1" for the caller.
    static QString Translate(qint32 type);
    // The family part of a code (low 16 bits cleared); a mask value, not a catalogue entry.
    static qint32 GetErrorType(qint32 type);

    ErrorTranslator() = delete;
};

} // namespace Downloader
} // namespace Velmar
