#pragma once
// The process-wide holder of the dynamic configuration: the encrypted ".wad" file that the
// configuration server hands out per environment and client version. The service decrypts and
// reads it into the server records, keeps the service URLs by name, applies the local overrides
// and downloads fresh copies, which take effect at the next init. In production a built-in URL
// list stands behind the file, so start-up succeeds without one.

#include "services/config/ConfigurationError.h"
#include "services/config/server/ServerConfigT.h"
#include "services/settings/Setting.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>

namespace Velmar {
namespace Services {

// The key of the configuration file's cipher (Base64 of 16 bytes). A secret: never log it.
extern Setting SETTING_DynamicConfigKey;
// The most bytes a downloaded configuration answer (and the stored file) may hold.
extern Setting SETTING_DynamicConfigMaxBytes;

class VelmarConfigService : public QObject {
    Q_OBJECT

public:
    // Makes a new service for the environment of the settings, makes it the singleton and reads
    // the configuration; on success the start-up setting defaults are replaced. isConfigOk().
    static bool init();
    // Null before init.
    static VelmarConfigService* instance();
    static void release();

    ~VelmarConfigService() override;

    // Reads the configuration file and builds the URL map; configurationSuccessful().
    bool parseConfiguration();
    // Downloads the configuration file, waiting at most `ms` in a local event loop; true for a
    // reply without error and with status 200.
    bool downloadConfigSync(int ms);
    // The URL stored under the name (without case), or the empty string.
    QString serviceUrl(const QString& name);

    // Copies taken under the lock; safe from any thread once init has returned.
    server::AchievementConfigT achievementsConfig();
    server::AllowedSecretsT allowedSecretsConfig();
    server::ClientAccessWhiteListUrlsT clientAccessWhiteListUrls();
    server::ECommerceConfigT ecommerceConfig();
    server::GiftingConfigT giftingConfig();
    server::MiscConfigT miscConfig();
    server::VDTPluginT vdtPlugin();
    server::SubscriptionConfigT subscriptionConfig();
    server::TelemetryConfigT telemetryConfig();
    server::VersionT version();
    server::WishlistConfigT wishlistConfig();

    // State of the last attempt, read without the lock.
    QString configFilePath() const { return mConfigFilePath; }
    ConfigurationError configurationError() const { return mConfigurationError; }
    QPair<QString, QString> configurationErrors() const { return mConfigurationErrors; }
    bool configurationSuccessful() const { return mConfigurationSuccessful; }
    bool isConfigOk() const { return mConfigOk; }
    QString parsingError() const { return mParsingError; }

    // A download that failed elsewhere: waits for a successful one, retrying.
    void setDynamicConfigDownloadFailed(const QString& reason);
    void reportBootstrapDownloadConfigSuccess(const QString& text);
    void reportDynamicConfigLoadTelemetry();

    // Test seams. The download address passes through `rewrite` (which may record it) before the
    // request is sent; every scheduled download attempt is reported to `observer` with its delay
    // in ms. Empty functions restore the plain behaviour.
    using DownloadUrlRewrite = std::function<QUrl(const QUrl& url)>;
    using ScheduleObserver = std::function<void(int delayMs)>;
    static void setDownloadUrlRewriteForTest(DownloadUrlRewrite rewrite);
    static void setDownloadScheduleObserverForTest(ScheduleObserver observer);

private slots:
    void onGlobalConnectionStateChanged(bool online);
    void onConfigDownloadFinished();
    void downloadConfig();

private:
    explicit VelmarConfigService(bool production);

    bool processConfigFile();
    bool decryptConfigFileData(const QString& source, const QByteArray& data, QByteArray& out);
    void processOverrides();
    QUrl getDynamicConfigURL();

    QUrl downloadUrl();
    void applyConnectionUrls();
    bool parseXml(const QByteArray& xml);
    void storeDownloadedFile(const QByteArray& body);
    void scheduleDownload(int delayMs);
    void waitForOnlineState();
    void reportConfigDownloadTelemetry(bool success, const QString& text);

    std::mutex mMutex;
    server::ServerConfigT mServerConfig;
    QMap<QString, QString> mServiceUrls;
    bool mConfigurationSuccessful = false;
    QPair<QString, QString> mConfigurationErrors;
    bool mDownloadRetryPending = false;
    QString mConfigFilePath;
    QString mParsingError;
    ConfigurationError mConfigurationError = ConfigurationNoError;
    bool mConfigOk = false;
    // Set when a later init replaced this instance: its downloads and retries stop.
    std::atomic<bool> mRetired {false};

    static std::atomic<VelmarConfigService*> sInstance;
};

} // namespace Services

namespace URI {

// The singleton's URL for the service name (without case); empty before init.
QString get(const QString& name);

} // namespace URI
} // namespace Velmar
