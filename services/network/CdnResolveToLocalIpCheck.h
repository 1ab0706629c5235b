#pragma once
// Whether the content-delivery networks that serve downloads resolve, on this machine, to local
// network addresses (a local caching server answering for their names). The answer is announced
// and stored in the setting that allows non-secure downloads.

#include <QHostInfo>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>

namespace Velmar {
namespace Services {

class CdnResolveToLocalIpCheck : public QObject {
    Q_OBJECT

public:
    // Made on first use (safe from any thread), destroyed at process exit. Its slots run on the
    // thread of that first use.
    static CdnResolveToLocalIpCheck* instance();

    // Starts one check: asks for the CDN list, whose answer runs exactly one of the slots.
    void requestCdnEndpointsList();

    // Test seam: resolves host names in place of QHostInfo::fromName; an empty function restores it.
    using NameLookup = std::function<QHostInfo(const QString& name)>;
    static void setNameLookupForTest(NameLookup lookup);

signals:
    void updated(bool resolvesToLocal);

public slots:
    void onCdnPointsResponse();
    void onError();
    void updateAllowNonSecureDownloadsSetting(bool allow);

private:
    CdnResolveToLocalIpCheck();

    bool vendorResolvesToLocal(const QString& vendor) const;

    bool mResolvesToLocal = false;
    QMutex mMutex;
};

} // namespace Services
} // namespace Velmar
