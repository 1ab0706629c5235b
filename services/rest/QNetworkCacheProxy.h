#pragma once
// One manager's door to the shared disk cache: every call holds the cache lock for its duration.

#include <QAbstractNetworkCache>
#include <QNetworkDiskCache>

#include <mutex>

namespace Velmar {
namespace Services {

class QNetworkCacheProxy : public QAbstractNetworkCache {
    Q_OBJECT

public:
    // A null cache answers every call with an empty value.
    QNetworkCacheProxy(std::mutex* cacheLock, QNetworkDiskCache* cache, QObject* parent = nullptr);

    QNetworkCacheMetaData metaData(const QUrl& url) override;
    void updateMetaData(const QNetworkCacheMetaData& metaData) override;
    QIODevice* data(const QUrl& url) override;
    bool remove(const QUrl& url) override;
    qint64 cacheSize() const override;
    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
    void insert(QIODevice* device) override;

public slots:
    void clear() override;

private:
    std::mutex* mCacheLock;
    QNetworkDiskCache* mCache;
};

} // namespace Services
} // namespace Velmar
