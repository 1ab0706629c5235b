#include "services/rest/UpdateServiceClient.h"

#include "oslayer/IpHelper.h"
#include "services/common/VersionInfo.h"
#include "services/log/Logger.h"
#include "services/platform/EnvUtils.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/rest/UpdateQueryResponse.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QUrl>

#include <cstdint>
#include <random>
#include <vector>

namespace Velmar {
namespace Services {

namespace {

constexpr oslayer::ULONG kAdapterBufferBytes = 5184;

// The first adapter's address as "0a-1b-...", or empty.
QByteArray firstAdapterAddress()
{
    std::vector<oslayer::IP_ADAPTER_INFO> records(kAdapterBufferBytes / sizeof(oslayer::IP_ADAPTER_INFO));
    oslayer::ULONG size = kAdapterBufferBytes;
    if (oslayer::GetAdaptersInfo(records.data(), &size) != oslayer::ERROR_SUCCESS || records[0].AddressLength == 0)
        return QByteArray();
    QByteArray text;
    for (oslayer::ULONG i = 0; i < records[0].AddressLength && i < oslayer::MAX_ADAPTER_ADDRESS_LENGTH; ++i) {
        if (i > 0)
            text += '-';
        text += QByteArray::number(records[0].Address[i], 16).rightJustified(2, '0');
    }
    return text;
}

int computePriority()
{
    // 1.
    bool converted = false;
    const int forced = readSetting(SETTING_SelfUpdatePriorityOverride).toString().toInt(&converted);
    if (converted && forced != 0)
        return forced;
    // 2. to 5.
    return UpdateServiceClient::priorityForAddress(firstAdapterAddress());
}

} // namespace

UpdateServiceClient::UpdateServiceClient(NetworkAccessManager* manager) : VelmarServiceClient(manager) {}

UpdateServiceClient::~UpdateServiceClient() = default;

int UpdateServiceClient::priorityForAddress(const QByteArray& addressText)
{
    // 3. djb2 over the bytes as signed characters, in 32-bit arithmetic.
    std::uint32_t hash = 5381;
    for (const char c : addressText)
        hash = hash * 33u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    // 4.
    std::mt19937 generator(hash);
    // 5. Rejecting the top values keeps the ten priorities equally likely.
    std::uint32_t draw = 0;
    do {
        draw = static_cast<std::uint32_t>(generator());
    } while (draw >= 4294967290u);
    return static_cast<int>(draw % 10) + 1;
}

int UpdateServiceClient::rolloutPriority()
{
    static const int priority = computePriority();
    return priority;
}

UpdateQueryResponse* UpdateServiceClient::isUpdateAvailable(QString locale, QString releaseType, QString platform,
                                                            QString fromVersion)
{
    return VelmarClientFactory<UpdateServiceClient>::instance()->isUpdateAvailablePriv(locale, releaseType, platform,
                                                                                        fromVersion);
}

UpdateQueryResponse* UpdateServiceClient::isUpdateAvailablePriv(const QString& locale, const QString& releaseType,
                                                                const QString& platform,
                                                                const QString& fromVersion) const
{
    // 1.
    QString osVersion = EnvUtils::GetOSVersion();
    if (osVersion.isEmpty()) {
        LOG_WARNING << "Unable to get true OS version, using fallback version.";
        osVersion = PlatformService::currentOSVersion().ToStr(VersionInfo::ThreeParts);
    }
    // 2.
    const int priority = rolloutPriority();
    // 3.
    const QString servicePack = EnvUtils::GetOSServicePack();
    // 4.
    const QString url = readSetting(SETTING_UpdateURL)
                            .toString()
                            .arg(fromVersion, locale, releaseType, platform, osVersion, servicePack)
                            .arg(priority);
    // 5.
    LOG_DEBUG << "Querying update from " << url;
    // 6.
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // 7. A pending required update does not stop the query.
    return new UpdateQueryResponse(getNonAuth(request, true));
}

} // namespace Services
} // namespace Velmar
