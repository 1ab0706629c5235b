#pragma once
// One file-system path as text, with the questions the content packages ask of it. Separators are
// normalised to "/" whenever the text is set; the drive-letter and "\\server" rules still answer
// for text from elsewhere, and the file-system forms map a leading drive letter to its folder in
// the machine root.

#include <QString>
#include <QStringList>

namespace Velmar {
namespace Downloader {

class CFilePath {
public:
    CFilePath() = default;
    CFilePath(const QString& text);
    CFilePath(const QByteArray& utf8);
    CFilePath(const char* text);
    CFilePath(const CFilePath& other) = default;

    CFilePath& operator=(const QString& text);
    CFilePath& operator=(const CFilePath& other) = default;

    const QString& ToString() const { return mPath; }
    bool IsEmpty() const { return mPath.isEmpty(); }

    bool operator==(const CFilePath& other) const;
    bool operator==(const QString& text) const;
    bool operator!=(const CFilePath& other) const { return !(*this == other); }
    bool operator!=(const QString& text) const { return !(*this == text); }

    bool IsAbsolute() const;
    bool IsRelative() const { return !IsAbsolute(); }
    bool IsDirectory() const;
    bool IsFile() const { return !IsDirectory(); }
    static bool IsPathSeparator(QChar c);
    static bool IsValid(const QString& fileName);
    static bool IsValidChar(QChar c);

    QString GetFileName() const;
    QString GetFileExtension() const;
    QString GetVolume() const;
    void ToComponents(QStringList& components, bool resolveDots) const;
    bool IsSubdirOf(const CFilePath& other) const;

    void AppendSlash();
    bool MakeAbsolute();
    QString GetDirectory() const;
    static CFilePath Absolutize(const CFilePath& base, const CFilePath& path);
    bool Exists() const;

    static QString CurrentDirectory();
    static QString TempDirectory();
    static QString TempFileName(const QString& first, const QString& second);

private:
    static QString normalised(const QString& text);

    QString mPath;
};

} // namespace Downloader
} // namespace Velmar
