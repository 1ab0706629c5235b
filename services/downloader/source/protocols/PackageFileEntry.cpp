#include "services/downloader/source/protocols/PackageFileEntry.h"

#include "services/downloader/Parameterizer.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"

namespace Velmar {
namespace Downloader {

QDate DosDateToQDate(quint32 value)
{
    value &= 0xFFFF;
    return QDate(1980 + static_cast<int>(value >> 9 & 0x7F), static_cast<int>(value >> 5 & 0x0F),
                 static_cast<int>(value & 0x1F));
}

QTime DosTimeToQTime(quint32 value)
{
    return QTime(static_cast<int>(value >> 11 & 0x1F), static_cast<int>(value >> 5 & 0x3F),
                 static_cast<int>(value & 0x1F) * 2, 0);
}

quint16 QDateToDosDate(const QDate& date)
{
    // An invalid date reads as year, month and day 0: (0 - 1980) << 9 keeps 0x8800 in 16 bits.
    const int year = date.isValid() ? date.year() : 0;
    const int month = date.isValid() ? date.month() : 0;
    const int day = date.isValid() ? date.day() : 0;
    return static_cast<quint16>(static_cast<unsigned>(day | month << 5 | (year - 1980) * 512) & 0xFFFF);
}

quint16 QTimeToDosTime(const QTime& time)
{
    const int hour = time.isValid() ? time.hour() : 0;
    const int minute = time.isValid() ? time.minute() : 0;
    const int second = time.isValid() ? time.second() : 0;
    return static_cast<quint16>(static_cast<unsigned>(second >> 1 | minute << 5 | hour << 11) & 0xFFFF);
}

void PackageFileEntry::FromZipFileEntryInfo(const ZipFileEntryInfo& info)
{
    mName = info.name;
    mName.replace(QStringLiteral("//"), QStringLiteral("/"));
    mTime = DosTimeToQTime(info.dosTime);
    mDate = DosDateToQDate(info.dosDate);
    mCrc = info.crc;
    mHeaderOffset = info.localHeaderOffset;
    mDataOffset = info.GetDataOffset();
    mCompressedSize = info.compressedSize;
    mUncompressedSize = info.uncompressedSize;
    mAttributes = info.GetAttributes();
    mIsDirectory = info.IsDirectory();
    if (mIsDirectory) {
        mCompressedSize = 0;
        mUncompressedSize = 0;
    }
    mCompressionMethod = info.compressionMethod;
    mDisc = info.diskNumberStart;
    // With a data descriptor the local header may carry other extra fields than the directory
    // says, so the computed offset is only a guess until the local header is read.
    mDataOffsetVerified = mDataOffset > mHeaderOffset && (info.flags & 0x0008) == 0;
}

bool PackageFileEntry::ToParameterizer(Parameterizer& p) const
{
    bool ok = p.SetString(QStringLiteral("name"), mName, false);
    ok &= p.SetULong(QStringLiteral("filedate"), QDateToDosDate(mDate));
    ok &= p.SetULong(QStringLiteral("filetime"), QTimeToDosTime(mTime));
    ok &= p.SetULong(QStringLiteral("crc"), mCrc);
    ok &= p.Set64BitInt(QStringLiteral("head"), mHeaderOffset);
    ok &= p.Set64BitInt(QStringLiteral("data"), mDataOffset);
    ok &= p.Set64BitInt(QStringLiteral("len"), mCompressedSize);
    ok &= p.Set64BitInt(QStringLiteral("ulen"), mUncompressedSize);
    ok &= p.SetBool(QStringLiteral("dir"), mIsDirectory);
    ok &= p.SetULong(QStringLiteral("compression"), mCompressionMethod);
    ok &= p.SetBool(QStringLiteral("ver"), mDataOffsetVerified);
    ok &= p.SetLong(QStringLiteral("disc"), mDisc);
    ok &= p.SetLong(QStringLiteral("attrs"), static_cast<qint32>(mAttributes));
    return ok;
}

bool PackageFileEntry::FromParameterizer(const Parameterizer& p)
{
    Clear();
    const bool hasName = p.GetString(QStringLiteral("name"), mName, false);
    mName.replace(QStringLiteral("//"), QStringLiteral("/"));
    mDate = DosDateToQDate(p.GetULong(QStringLiteral("filedate")));
    mTime = DosTimeToQTime(p.GetULong(QStringLiteral("filetime")));
    mCrc = p.GetULong(QStringLiteral("crc"));
    if (!hasName)
        return false;

    if (!p.Get64BitInt(QStringLiteral("head"), mHeaderOffset) || !p.Get64BitInt(QStringLiteral("data"), mDataOffset)
        || !p.Get64BitInt(QStringLiteral("len"), mCompressedSize)
        || !p.Get64BitInt(QStringLiteral("ulen"), mUncompressedSize))
        return false;
    if (!p.GetBool(QStringLiteral("dir"), mIsDirectory))
        return false;
    if (mIsDirectory) {
        mCompressedSize = 0;
        mUncompressedSize = 0;
    }
    if (!p.GetBool(QStringLiteral("ver"), mDataOffsetVerified))
        return false;
    qint32 disc = 0;
    if (!p.GetLong(QStringLiteral("disc"), disc))
        return false;
    mDisc = static_cast<quint16>(disc);
    quint32 method = 0;
    if (!p.GetULong(QStringLiteral("compression"), method))
        return false;
    mCompressionMethod = static_cast<quint16>(method);
    mAttributes = p.GetULong(QStringLiteral("attrs"));
    return !mName.isEmpty();
}

QString PackageFileEntry::GetPackedString() const
{
    Parameterizer parameters;
    QString line;
    if (!ToParameterizer(parameters) || !parameters.GetPackedParameterString(line, QString()))
        return QString();
    return line;
}

bool PackageFileEntryLessThan(const PackageFileEntry* a, const PackageFileEntry* b)
{
    if (a->GetDiskNoStart() != b->GetDiskNoStart())
        return a->GetDiskNoStart() < b->GetDiskNoStart();
    if (a->GetOffsetToHeader() != b->GetOffsetToHeader())
        return a->GetOffsetToHeader() < b->GetOffsetToHeader();
    if (a->GetCompressedSize() != 0)
        return false;
    if (b->GetCompressedSize() != 0)
        return true;
    return QString::localeAwareCompare(a->GetFileName(), b->GetFileName()) < 0;
}

} // namespace Downloader
} // namespace Velmar
