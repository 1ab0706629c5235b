#pragma once
// The HTTP disk cache: an encrypted (https) reply reaches the disk only when the server gave it a
// validator or explicit cache instructions; everything else follows Qt's disk cache.

#include <QNetworkDiskCache>

class SslSafeNetworkDiskCache : public QNetworkDiskCache {
    Q_OBJECT

public:
    explicit SslSafeNetworkDiskCache(QObject* parent = nullptr);

    QIODevice* prepare(const QNetworkCacheMetaData& metaData) override;
};
