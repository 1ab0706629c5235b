#include "services/downloader/CFilePath.h"

#include "oslayer/KnownFolders.h"
#include "oslayer/MachineRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace Velmar {
namespace Downloader {

namespace {

const QChar kSeparator = QLatin1Char('/');
const QString kInvalidChars = QStringLiteral("/\\:*?\"<>|");

bool hasDrive(const QString& text)
{
    return text.size() >= 2 && text.at(1) == QLatin1Char(':');
}

// The path on this machine: a leading drive letter names its folder in the machine root.
QString onDisk(const QString& text)
{
    if (hasDrive(text) && text.at(0).unicode() < 0x80)
        return QString::fromStdString(oslayer::MapWindowsPath(text.toStdString()));
    return text;
}

} // namespace

CFilePath::CFilePath(const QString& text)
    : mPath(normalised(text))
{
}

CFilePath::CFilePath(const QByteArray& utf8)
    : mPath(normalised(QString::fromUtf8(utf8)))
{
}

CFilePath::CFilePath(const char* text)
    : mPath(normalised(QString::fromUtf8(text)))
{
}

CFilePath& CFilePath::operator=(const QString& text)
{
    mPath = normalised(text);
    return *this;
}

QString CFilePath::normalised(const QString& text)
{
    QString out(text);
    out.replace(QLatin1Char('\\'), kSeparator);
    return out;
}

bool CFilePath::operator==(const CFilePath& other) const
{
    if (mPath.compare(other.mPath, Qt::CaseInsensitive) == 0)
        return true;
    CFilePath a(*this);
    CFilePath b(other);
    a.MakeAbsolute();
    b.MakeAbsolute();
    return a.mPath.compare(b.mPath, Qt::CaseInsensitive) == 0;
}

bool CFilePath::operator==(const QString& text) const
{
    return *this == CFilePath(text);
}

bool CFilePath::IsAbsolute() const
{
    if (mPath.isEmpty())
        return false;
    if (IsPathSeparator(mPath.at(0)))
        return true;
    return hasDrive(mPath);
}

bool CFilePath::IsDirectory() const
{
    if (mPath.isEmpty())
        return false;
    if (IsPathSeparator(mPath.back()))
        return true;
    const QString last = mPath.mid(mPath.lastIndexOf(kSeparator) + 1);
    return last == QLatin1String(".") || last == QLatin1String("..");
}

bool CFilePath::IsPathSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
}

bool CFilePath::IsValid(const QString& fileName)
{
    for (const QChar c : fileName)
        if (!IsValidChar(c))
            return false;
    return true;
}

bool CFilePath::IsValidChar(QChar c)
{
    return !kInvalidChars.contains(c);
}

QString CFilePath::GetFileName() const
{
    if (IsDirectory())
        return QString();
    return mPath.mid(mPath.lastIndexOf(kSeparator) + 1);
}

QString CFilePath::GetFileExtension() const
{
    const QString name = GetFileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1);
}

QString CFilePath::GetVolume() const
{
    if (mPath.size() <= 1)
        return QString();
    if (mPath.at(1) == QLatin1Char(':'))
        return mPath.left(1);
    if (IsPathSeparator(mPath.at(0)) && IsPathSeparator(mPath.at(1))) {
        const int next = mPath.indexOf(kSeparator, 2);
        if (next >= 0)
            return mPath.mid(2, next - 2);
    }
    return QString(kSeparator);
}

void CFilePath::ToComponents(QStringList& components, bool resolveDots) const
{
    components.clear();
    int start = 0;
    if (!mPath.isEmpty() && IsPathSeparator(mPath.at(0))) {
        components << QString();
        while (start < mPath.size() && IsPathSeparator(mPath.at(start)))
            ++start;
    }
    while (start < mPath.size()) {
        int end = start;
        while (end < mPath.size() && !IsPathSeparator(mPath.at(end)))
            ++end;
        components << mPath.mid(start, end - start);
        while (end < mPath.size() && IsPathSeparator(mPath.at(end)))
            ++end;
        start = end;
    }
    if (!resolveDots)
        return;
    QStringList resolved;
    for (const QString& part : qAsConst(components)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..") && !resolved.isEmpty())
            resolved.removeLast();
        else
            resolved << part;
    }
    components = resolved;
}

bool CFilePath::IsSubdirOf(const CFilePath& other) const
{
    if (!IsAbsolute() || !other.IsAbsolute())
        return false;
    QStringList mine;
    QStringList theirs;
    ToComponents(mine, true);
    other.ToComponents(theirs, true);
    if (mine.size() <= theirs.size())
        return false;
    for (int i = 0; i < theirs.size(); ++i)
        if (mine.at(i).compare(theirs.at(i), Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

void CFilePath::AppendSlash()
{
    if (!mPath.isEmpty() && !mPath.endsWith(kSeparator))
        mPath += kSeparator;
}

bool CFilePath::MakeAbsolute()
{
    const bool folder = mPath.isEmpty() || IsDirectory();
    if (mPath.isEmpty())
        mPath = CurrentDirectory();
    else {
        // The working folder is asked for only when it is needed: asking costs a system call
        // for every file of a package, all of whose paths are absolute already.
        const QString path = onDisk(mPath);
        mPath = normalised(QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path)));
    }
    if (folder)
        AppendSlash();
    return !mPath.isEmpty();
}

QString CFilePath::GetDirectory() const
{
    if (IsDirectory())
        return mPath;
    QString folder = normalised(QFileInfo(onDisk(mPath)).absolutePath());
    if (!folder.endsWith(kSeparator))
        folder += kSeparator;
    return folder;
}

CFilePath CFilePath::Absolutize(const CFilePath& base, const CFilePath& path)
{
    if (path.IsAbsolute())
        return path;
    CFilePath result(base);
    result.MakeAbsolute();
    result = result.GetDirectory();
    result.mPath += path.mPath;
    result.MakeAbsolute();
    return result;
}

bool CFilePath::Exists() const
{
    if (mPath.isEmpty())
        return false;
    const QFileInfo info(onDisk(mPath));
    return IsDirectory() ? info.isDir() : info.isFile();
}

QString CFilePath::CurrentDirectory()
{
    CFilePath current(QDir::currentPath());
    current.AppendSlash();
    return current.mPath;
}

QString CFilePath::TempDirectory()
{
    std::u16string temp;
    oslayer::GetTempPathW(temp);
    CFilePath folder(QString::fromStdU16String(temp));
    folder.AppendSlash();
    return folder.mPath;
}

QString CFilePath::TempFileName(const QString& first, const QString& second)
{
    QTemporaryFile file(onDisk(normalised(second + first)) + QStringLiteral("XXXXXX.tmp"));
    if (!file.open())
        return QString();
    const QString name = normalised(QFileInfo(file.fileName()).absoluteFilePath());
    file.close();
    return name;
}

} // namespace Downloader
} // namespace Velmar
