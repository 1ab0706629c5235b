#pragma once
// What the CRC map tests share: files made in a fresh folder, and maps taken from the factory
// and released when the test ends.

#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"

#include "tests/helpers/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <random>

namespace CrcMapTest {

inline QString freshFolder()
{
    return QString::fromStdString(VelmarTest::makeTempDir()) + QLatin1Char('/');
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Bytes from a fixed seed, so that every run checks the same data.
inline QByteArray seededBytes(int size, unsigned seed)
{
    std::mt19937 engine(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& b : bytes)
        b = static_cast<char>(engine() & 0xFF);
    return bytes;
}

class ScopedMap {
public:
    explicit ScopedMap(const QString& path)
        : mMap(Velmar::Downloader::CRCMapFactory::instance()->getCRCMap(path))
    {
    }
    ~ScopedMap() { Velmar::Downloader::CRCMapFactory::instance()->releaseCRCMap(mMap); }
    ScopedMap(const ScopedMap&) = delete;
    ScopedMap& operator=(const ScopedMap&) = delete;

    Velmar::Downloader::CRCMap* operator->() const { return mMap; }
    Velmar::Downloader::CRCMap* get() const { return mMap; }

private:
    Velmar::Downloader::CRCMap* mMap;
};

} // namespace CrcMapTest
