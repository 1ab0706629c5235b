#include "services/network/CdnResolveToLocalIpCheck.h"

#include "services/log/Logger.h"
#include "services/rest/CdnEndpointsListResponse.h"
#include "services/rest/CdnEndpointsListServiceClient.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QUrl>

#include <mutex>

namespace Velmar {
namespace Services {

namespace {

std::mutex sSeamMutex;
CdnResolveToLocalIpCheck::NameLookup sNameLookup;

QHostInfo lookUp(const QString& name)
{
    CdnResolveToLocalIpCheck::NameLookup lookup;
    {
        std::lock_guard<std::mutex> lock(sSeamMutex);
        lookup = sNameLookup;
    }
    return lookup ? lookup(name) : QHostInfo::fromName(name);
}

bool isLocalAddress(const QHostAddress& address)
{
    static const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    static const QPair<QHostAddress, int> privateNets[] = {
        QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
        QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
        QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
    };
    if (address.isEqual(loopback, QHostAddress::TolerantConversion)) {
        return true;
    }
    for (const auto& net : privateNets) {
        if (address.isInSubnet(net)) {
            return true;
        }
    }
    return false;
}

bool isKnownVendor(const QString& vendor)
{
    return vendor.contains(QLatin1String("akamai"), Qt::CaseInsensitive) ||
           vendor.contains(QLatin1String("lvlt"), Qt::CaseInsensitive);
}

// Responses are not freed by their client; the check owns each one once it has answered.
void releaseAnsweredResponse(QObject* response)
{
    if (response) {
        response->deleteLater();
    }
}

} // namespace

CdnResolveToLocalIpCheck* CdnResolveToLocalIpCheck::instance()
{
    static CdnResolveToLocalIpCheck check;
    return &check;
}

CdnResolveToLocalIpCheck::CdnResolveToLocalIpCheck()
{
    connect(this, &CdnResolveToLocalIpCheck::updated, this,
            &CdnResolveToLocalIpCheck::updateAllowNonSecureDownloadsSetting);
}

void CdnResolveToLocalIpCheck::setNameLookupForTest(NameLookup lookup)
{
    std::lock_guard<std::mutex> lock(sSeamMutex);
    sNameLookup = std::move(lookup);
}

void CdnResolveToLocalIpCheck::requestCdnEndpointsList()
{
    CdnEndpointsListResponse* response = CdnEndpointsListServiceClient::getCdnsEndpointsList();
    if (!response) {
        LOG_ERROR << "The CDN endpoints list could not be requested";
        QMutexLocker locker(&mMutex);
        mResolvesToLocal = false;
        emit updated(false);
        return;
    }
    connect(response, &CdnEndpointsListResponse::success, this, &CdnResolveToLocalIpCheck::onCdnPointsResponse);
    connect(response, QOverload<restError>::of(&CdnEndpointsListResponse::error), this,
            &CdnResolveToLocalIpCheck::onError);
}

void CdnResolveToLocalIpCheck::onCdnPointsResponse()
{
    QMutexLocker locker(&mMutex);
    // 1.
    mResolvesToLocal = false;
    // 2.
    auto* response = dynamic_cast<CdnEndpointsListResponse*>(sender());
    if (!response) {
        emit updated(false);
        return;
    }
    // 3.
    const QList<QString> vendors = response->getHttpVendors();
    // 4.
    for (const QString& vendor : vendors) {
        if (!isKnownVendor(vendor)) {
            continue;
        }
        mResolvesToLocal = vendorResolvesToLocal(vendor);
        if (!mResolvesToLocal) {
            break;
        }
    }
    // 5.
    emit updated(mResolvesToLocal);
    releaseAnsweredResponse(response);
}

bool CdnResolveToLocalIpCheck::vendorResolvesToLocal(const QString& vendor) const
{
    const QHostInfo info = lookUp(QUrl(vendor).host(QUrl::FullyDecoded));
    const QList<QHostAddress> addresses = info.addresses();
    // A name that does not resolve says nothing about a local cache: downloads stay secure.
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        LOG_DEBUG << "The host of " << vendor << " did not resolve: " << info.errorString();
        return false;
    }
    for (const QHostAddress& address : addresses) {
        LOG_DEBUG << "The IP for " << vendor << " is: " << address.toString();
        if (!isLocalAddress(address)) {
            return false;
        }
    }
    return true;
}

void CdnResolveToLocalIpCheck::onError()
{
    {
        QMutexLocker locker(&mMutex);
        mResolvesToLocal = false;
        emit updated(false);
    }
    releaseAnsweredResponse(sender());
}

void CdnResolveToLocalIpCheck::updateAllowNonSecureDownloadsSetting(bool allow)
{
    writeSetting(SETTING_AllowNonSecureDownloads, Variant(allow));
}

} // namespace Services
} // namespace Velmar
