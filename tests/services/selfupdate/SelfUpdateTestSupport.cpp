#include "SelfUpdateTestSupport.h"

#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/platform/PlatformServiceFolders.h"
#include "services/platform/PlatformServiceSystem.h"
#include "services/rest/UpdateQueryResponse.h"
#include "services/rest/UpdateServiceClient.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "helpers/FreshProcess.h"
#include "helpers/TestEnvironment.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <fstream>
#include <sstream>

using namespace Velmar::Services;

namespace SelfUpdateTest {

int Service::rechecks() const
{
    return findChildren<QTimer*>(QStringLiteral("recheckTimer"), Qt::FindDirectChildrenOnly).size();
}

QObject* Service::pendingQuery() const
{
    return mPendingQuery.data();
}

void Service::queryNow()
{
    UpdateQueryResponse* response = UpdateServiceClient::isUpdateAvailable(
        QStringLiteral("en_US"), QStringLiteral("PROD"), QStringLiteral("PCWIN"), QStringLiteral(OWN_VERSION));
    mPendingQuery = response;
    connect(response, &HttpServiceResponse::finished, this, &SelfUpdateService::onCheckForUpdateComplete);
}

SignalNames::SignalNames(SelfUpdateService* service)
{
    QObject::connect(service, &SelfUpdateService::checkingForUpdate, service, [this] { names << "checkingForUpdate"; });
    QObject::connect(service, &SelfUpdateService::updateNotAvailable, service, [this] { names << "updateNotAvailable"; });
    QObject::connect(service, &SelfUpdateService::updatePending, service, [this](const AvailableUpdate& u) {
        names << "updatePending";
        versions << u.version;
    });
    QObject::connect(service, &SelfUpdateService::updateDownloading, service, [this](const AvailableUpdate& u) {
        names << "updateDownloading";
        versions << u.version;
    });
    QObject::connect(service, &SelfUpdateService::updateReadyToInstall, service, [this](const AvailableUpdate& u) {
        names << "updateReadyToInstall";
        versions << u.version;
    });
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    return ConnectionTest::waitUntil(done, timeoutMs);
}

std::string readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string("<missing>");
}

void writeText(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
}

void SelfUpdateFixture::SetUp()
{
    ConnectionTest::prepareOnlineMachine();
    RestTest::resetNetworkSettings();
    DebugService::init();
    Velmar::Downloader::DownloadService::init();
    Velmar::Downloader::UnpackService::init();
    writeSetting(SETTING_UpdateURL,
                 Variant(server.url(QStringLiteral("/")).toString()
                         + QStringLiteral("autopatch/2/upgradeFrom/%1/%2/%3"
                                          "?platform=%4&osVersion=%5&servicePackVersion=%6&priority=%7")));
    writeSetting(SETTING_LOCALE, Variant(QStringLiteral("en_US")));
    writeSetting(SETTING_BETAOPTIN, Variant(false));
    writeSetting(SETTING_AUTOUPDATE, Variant(false));
    writeSetting(SETTING_BootstrapEnableBackgroundUpdating, Variant(true));
    writeSetting(SETTING_SelfUpdateUpdateCheckIntervalMinutes, Variant(QStringLiteral("")));
    QDir(work()).removeRecursively();
    zip = dir.filePath(QStringLiteral("Client.zip")).toStdString();
    ref = dir.filePath(QStringLiteral("ref"));
}

void SelfUpdateFixture::TearDown()
{
    releaseService();
    Velmar::Downloader::UnpackService::release();
    Velmar::Downloader::DownloadService::release();
}

void SelfUpdateFixture::answerQuery(const QByteArray& body, int status)
{
    VelmarTest::HttpResponse response;
    response.status = status;
    response.body = body;
    server.routePrefix("GET", "/autopatch/", [response](const VelmarTest::HttpRequest&) { return response; });
}

QByteArray SelfUpdateFixture::offerXml(const QString& version, const QString& url)
{
    return QStringLiteral("<update><version>%1</version><buildType>release</buildType><downloadURL>%2</downloadURL>"
                          "<updateRule>REQUIRED</updateRule></update>")
        .arg(version, url.toHtmlEscaped())
        .toUtf8();
}

void SelfUpdateFixture::offer(const QString& version)
{
    answerQuery(offerXml(version, packageUrl()));
}

void SelfUpdateFixture::makePackage(const std::vector<VelmarTest::ZipMember>& members)
{
    QDir(ref).removeRecursively();
    manifest.clear();
    ASSERT_TRUE(VelmarTest::makeZipTree(zip, ref.toStdString(), members, manifest));
}

qint64 SelfUpdateFixture::memberOffset(const QString& name) const
{
    for (const VelmarTest::ZipInfoRecord& record : VelmarTest::pythonInfoList(zip))
        if (record.name == name)
            return record.headerOffset;
    return -1;
}

void SelfUpdateFixture::servePackage(std::shared_ptr<VelmarTest::ResponseLatch> hold, qint64 heldFrom)
{
    auto ranges = VelmarTest::rangeHandler(VelmarTest::BodySource::file(QString::fromStdString(zip)));
    server.route("GET", "/Client.zip", [ranges, hold, heldFrom](const VelmarTest::HttpRequest& request) {
        VelmarTest::HttpResponse response = ranges(request);
        if (hold) {
            const QByteArray range = request.header("Range");
            const int dash = range.indexOf('-');
            const qint64 first = range.mid(6, dash - 6).toLongLong();
            const qint64 last = range.mid(dash + 1).toLongLong();
            const bool data = range.startsWith("bytes=") && dash > 6 && last - first + 1 > 64 * 1024;
            if (data && (heldFrom < 0 || last >= heldFrom))
                response.latch = hold;
        }
        return response;
    });
}

int SelfUpdateFixture::packageGets() const
{
    return server.hits("GET", "/Client.zip");
}

qint64 SelfUpdateFixture::zipSize() const
{
    return QFileInfo(QString::fromStdString(zip)).size();
}

qint64 SelfUpdateFixture::firstRangeHolding(qint64 offset) const
{
    for (const VelmarTest::HttpRequest& request : server.requests()) {
        const QByteArray range = request.header("Range");
        const int dash = range.indexOf('-');
        const qint64 first = range.mid(6, dash - 6).toLongLong();
        if (range.startsWith("bytes=") && dash > 6 && first <= offset && range.mid(dash + 1).toLongLong() >= offset)
            return first;
    }
    return -1;
}

QString SelfUpdateFixture::notStagedBefore(qint64 offset) const
{
    constexpr qint64 kLocalHeaderBytes = 30; // the members carry no extra field
    for (const VelmarTest::ZipInfoRecord& record : VelmarTest::pythonInfoList(zip)) {
        if (record.name.endsWith(QLatin1Char('/')) ||
            record.headerOffset + kLocalHeaderBytes + record.name.toUtf8().size() + record.compressedSize > offset)
            continue;
        const QString path = staged() + record.name;
        if (QFileInfo(path + QStringLiteral("_Pkg_STAGED")).size() != record.uncompressedSize &&
            QFileInfo(path).size() != record.uncompressedSize)
            return record.name;
    }
    return {};
}

std::string SelfUpdateFixture::readSettingUrl() const
{
    return readSetting(SETTING_UpdateURL).toString().toStdString();
}

Service& SelfUpdateFixture::newService()
{
    releaseService();
    service = std::make_unique<Service>();
    return *service;
}

void SelfUpdateFixture::releaseService()
{
    QPointer<QObject> protocol(service ? service->protocol() : nullptr);
    service.reset();
    // Every protocol given up was deleted later on its own thread: a call queued there now runs
    // after those deletions.
    QObject probe;
    probe.moveToThread(Velmar::Downloader::ContentProtocols::protocolThread());
    DownloaderTest::onProtocolThread(&probe, [] {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QString SelfUpdateFixture::work() const
{
    return PlatformService::commonAppDataPath() + QStringLiteral("SelfUpdate/");
}

QString SelfUpdateFixture::staged() const
{
    return work() + QStringLiteral("Staged/");
}

std::string SelfUpdateFixture::stagedDifference() const
{
    const std::string out = VelmarTest::makeTempDir("unzip");
    int code = 0;
    VelmarTest::runShell("unzip -q -d '" + out + "' '" + zip + "'", &code);
    if (code != 0)
        return "unzip failed";
    return VelmarTest::runShell("diff -r '" + out + "' '" + staged().toStdString() + "' 2>&1; rm -rf '" + out + "'");
}

} // namespace SelfUpdateTest
