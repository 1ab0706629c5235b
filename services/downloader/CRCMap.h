#pragma once
// The CRC-32 and size of each file below one folder, with the content that owns it, kept in a
// UTF-16 file of packed parameter lines; and the downloader's CRC-32 routines. Maps are shared per
// file path through CRCMapFactory.

#include "services/downloader/CRCMapData.h"

#include <QFile>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

namespace Velmar {
namespace Downloader {

class CRCMapVerifyProgressProxy;

class CRCMap : public QObject {
    Q_OBJECT

public:
    // CRC-32 of IEEE 802.3 and zlib over a running register.
    static quint32 GetCRCInitialValue();
    static quint32 CalculateCRC(quint32 crcRegister, const void* data, quint32 length);
    static quint32 CalculateFinalCRC(quint32 crcRegister);
    // Over the first `length` bytes (-1: the whole file); 0xFFFFFFFF for a missing, empty,
    // unreadable or too short file.
    static quint32 CalculateCRCForFile(const QString& path, qint64 length = -1, bool finalize = true);
    // Four bytes that take the running register from `crcRegister` to `target`.
    static void CalculateCRCPatchBytes(quint32 crcRegister, quint32 target, unsigned char out[4]);
    static qint64 GetFileLength(const QString& path);
    // The first 12 hexadecimal characters of the SHA-1 of the content id.
    static QString GetCRCMapFriendlyContentIdHash(const QString& contentId);

    void AddModify(const QString& path, quint32 crc, qint64 size, const QString& id);
    void SetContentId(const QString& path, const QString& id);
    bool SetJobId(const QString& path, const QString& jobid);
    bool SetBytesBuilt(const QString& path, qint64 bytes);
    void Remove(const QString& path);
    bool Contains(const QString& path) const;
    // The empty record for a path without entry; no entry is made for it.
    CRCMapData GetCRC(const QString& path) const;
    // Contains and GetCRC in one look-up: false, and `entry` untouched, for a path without entry.
    bool Find(const QString& path, CRCMapData& entry) const;
    QStringList GetAllKeys() const;
    qint64 GetSizeForId(const QString& id) const;
    void Clear();
    bool HasChanges() const;
    bool IsLoaded() const;
    QString getCRCMapPath() const { return mPath; }

    // Reads the map file; a file that does not parse leaves the map empty and not loaded.
    bool Load();
    // Replaces the map file as a whole; on failure the old file and the changed flag stay.
    bool Save();
    bool ClearDiskFile();
    static bool SafeWriteString(QFile& file, const QString& text);

    static bool LoadLegacy(const QString& path, QHash<QString, quint32>& table);
    static bool ConvertLegacy(const QString& legacyPath, const QString& rootFolder, const QString& id,
                              CRCMap* map);
    static bool GenerateFolderCRCs(const QString& folder, const QString& id, CRCMap* map,
                                   const QString& baseFolder = QString());

    // The root folder must end with a separator. Nothing runs until the proxy's Start().
    CRCMapVerifyProgressProxy* VerifyBegin(bool existenceOnly, const QString& rootFolder, const QString& id);
    void VerifyEnd(CRCMapVerifyProgressProxy* proxy);

    // The file text that Save writes, byte-order mark included.
    QByteArray serialised() const;

private:
    friend class CRCMapFactory;
    friend class CRCWorkerThread;

    explicit CRCMap(const QString& path);
    ~CRCMap() override;

    enum class FileCrc { Done, Failed, Stopped };
    // The running register over the first `length` bytes of a file (-1: all). With a proxy, the stop
    // flag is tested before each block and progress is reported after it.
    static FileCrc fileRegister(const QString& path, qint64 length, CRCMapVerifyProgressProxy* proxy,
                                qint64 bytesBefore, quint32& crcRegister);
    void VerifyThreadProc(CRCMapVerifyProgressProxy* proxy, bool existenceOnly, const QString& rootFolder,
                          const QString& id);
    bool parseText(const QString& text);

    mutable std::recursive_mutex mLock;
    QMap<QString, CRCMapData> mEntries;
    const QString mPath;
    bool mLoaded = false;
    bool mChanged = false;
};

} // namespace Downloader
} // namespace Velmar
