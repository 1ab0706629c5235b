#pragma once
// One file that the patch builder is to rebuild, as the package protocol hands it over, and the
// types its signals carry.

#include "services/downloader/ContentDownloadError.h"

#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>

// A file being rebuilt by the patch builder, and the files it refused with their errors.
typedef qint64 DiffFileId;
typedef QPair<DiffFileId, qint32> DiffFileError; // the second is a ContentDownloadError::type
typedef QList<DiffFileError> DiffFileErrorList;

namespace Velmar {
namespace Downloader {

struct PatchBuilderFileMetadata {
    DiffFileId id = -1;
    QString fileName; // inside the package, relative to the root
    QString stagedFileName; // where the rebuilt file is written, relative to the root
    qint64 compressedSize = 0;
    qint64 uncompressedSize = 0;
    quint32 crc = 0; // of the new file
};

typedef QList<PatchBuilderFileMetadata> PatchBuilderFileMetadataQList;

} // namespace Downloader
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Downloader::PatchBuilderFileMetadata)
Q_DECLARE_METATYPE(Velmar::Downloader::PatchBuilderFileMetadataQList)
Q_DECLARE_METATYPE(DiffFileErrorList)
