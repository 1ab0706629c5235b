#pragma once
// PlatformService: drives and volumes.

#include "services/platform/DriveInfo.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Velmar {
namespace Services {
namespace PlatformService {

// Appends the root of every logical drive ("C:\") in the system's order.
void GetDriveLetterStrings(QStringList& out);
// Appends one entry per logical drive; a drive whose sizes or file system cannot be read is
// listed with zero sizes or an empty name.
void GetDriveInfo(QList<DriveInfo>& out);
// One Event line per drive.
void PrintDriveInfoToLog();
// The file-system name of the volume whose root is given; empty when it cannot be read.
QString GetFileSystemType(const QString& root);
// The bytes the caller may use on the volume that really holds `path` (links followed, measured
// at its deepest existing folder), or -1 (also for a link loop). The outputs may be null and are
// left alone on failure.
qint64 GetFreeDiskSpace(const QString& path, quint64* totalBytes, quint64* totalFreeBytes);
// Whether the volume of a path that starts with a drive letter is present and writable.
bool GetVolumeWritableStatusFromPath(const QString& path);

} // namespace PlatformService
} // namespace Services
} // namespace Velmar
