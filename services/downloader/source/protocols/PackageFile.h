#pragma once
// A zip package's members as the package protocol works with them, read from the zip central
// directory or from the package manifest (".pkg") that an earlier run saved.

#include "services/downloader/source/protocols/PackageFileEntry.h"

#include <QList>
#include <QString>

class QIODevice;

namespace Velmar {
namespace Downloader {

class ZipFileInfo;

// Writes the text's UTF-16 code units, little-endian, without terminator; logs a failure.
bool SafeWriteString(QIODevice& device, const QString& text);

class PackageFile {
public:
    PackageFile() = default;
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // Empties name and type and deletes the entries; dest and the product string stay.
    void Clear();
    bool IsEmpty() const { return mEntries.isEmpty(); }
    int GetNumberOfFiles() const;
    // The first entry named `path` ("\" or "/" separated, one leading separator ignored).
    PackageFileEntry* GetEntry(const QString& path, bool caseSensitive) const;
    void SetDestination(const QString& path);

    bool LoadFromZipFileInfo(const ZipFileInfo& info);
    bool LoadFromManifest(const QString& path);
    bool SaveManifestFile(const QString& path);
    bool SaveManifest(QIODevice& device);

    const QList<PackageFileEntry*>& GetEntries() const { return mEntries; }
    const QString& GetName() const { return mName; }
    const QString& GetType() const { return mType; }
    const QString& GetDestination() const { return mDest; }
    const QString& GetProductString() const { return mProduct; }
    void SetProductString(const QString& product) { mProduct = product; }

private:
    void sortEntries();

    QString mName;
    QString mProduct;
    QString mType;
    QString mDest;
    QList<PackageFileEntry*> mEntries;
};

} // namespace Downloader
} // namespace Velmar
