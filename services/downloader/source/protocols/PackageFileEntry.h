#pragma once
// One member of a zip package as the package protocol sees it: where its bytes lie, what they
// unpack to, and whether the current job wants it. Stored as one line of a package manifest.

#include <QDate>
#include <QString>
#include <QTime>

namespace Velmar {
namespace Downloader {

class Parameterizer;
class ZipFileEntryInfo;

// MS-DOS dates and times, as zip headers hold them (16 bits each).
QDate DosDateToQDate(quint32 value);
QTime DosTimeToQTime(quint32 value);
quint16 QDateToDosDate(const QDate& date);
quint16 QTimeToDosTime(const QTime& time);

class PackageFileEntry {
public:
    void Clear() { *this = PackageFileEntry(); }

    void FromZipFileEntryInfo(const ZipFileEntryInfo& info);
    bool ToParameterizer(Parameterizer& parameters) const;
    bool FromParameterizer(const Parameterizer& parameters);
    // The entry as one packed manifest line (no line break); empty when it cannot be packed.
    QString GetPackedString() const;

    const QString& GetFileName() const { return mName; }
    const QDate& GetFileDate() const { return mDate; }
    const QTime& GetFileTime() const { return mTime; }
    quint32 GetFileCRC() const { return mCrc; }
    qint64 GetOffsetToHeader() const { return mHeaderOffset; }
    qint64 GetOffsetToFileData() const { return mDataOffset; }
    qint64 GetUncompressedSize() const { return mUncompressedSize; }
    qint64 GetCompressedSize() const { return mCompressedSize; }
    quint32 GetFileAttributes() const { return mAttributes; }
    bool IsDirectory() const { return mIsDirectory; }
    quint16 GetCompressionMethod() const { return mCompressionMethod; }
    bool IsDataOffsetVerified() const { return mDataOffsetVerified; }
    bool IsIncluded() const { return mIncluded; }
    bool IsDiffUpdateAllowed() const { return mDiffUpdateAllowed; }
    quint16 GetDiskNoStart() const { return mDisc; }

    void SetIncluded(bool included) { mIncluded = included; }
    void SetDiffUpdateAllowed(bool allowed) { mDiffUpdateAllowed = allowed; }
    void SetDataOffsetVerified(bool verified) { mDataOffsetVerified = verified; }
    void SetOffsetToFileData(qint64 offset) { mDataOffset = offset; }

private:
    QString mName;
    QDate mDate;
    QTime mTime;
    quint32 mCrc = 0;
    qint64 mHeaderOffset = 0;
    qint64 mDataOffset = 0;
    qint64 mUncompressedSize = 0;
    qint64 mCompressedSize = 0;
    quint32 mAttributes = 0;
    bool mIsDirectory = false;
    quint16 mCompressionMethod = 0;
    bool mDataOffsetVerified = false;
    bool mIncluded = true;
    bool mDiffUpdateAllowed = true;
    quint16 mDisc = 0;
};

// The order of a package's entries: by disc, then header offset; at one place, empty members
// first and two empty ones by name.
bool PackageFileEntryLessThan(const PackageFileEntry* a, const PackageFileEntry* b);

} // namespace Downloader
} // namespace Velmar
