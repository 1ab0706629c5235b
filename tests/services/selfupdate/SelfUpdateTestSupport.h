#pragma once
// The self-update tests' ground: one machine for the process, the local platform answering the
// update query and serving the package by ranges, and a service with its inner state in reach.

#include "ConnectionTestSupport.h"
#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"

#include "services/downloader/source/protocols/ContentProtocolPackage.h"
#include "services/selfupdate/SelfUpdateService.h"

#include "helpers/HttpTestServer.h"
#include "helpers/ZipMaker.h"

#include <QDir>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace SelfUpdateTest {

// The service with its state in reach. Made directly, so that each case has one of its own.
class Service : public Velmar::Services::SelfUpdateService {
public:
    Service() = default;
    ~Service() override = default;

    using SelfUpdateService::cleanupThinSetupTempFolders;
    using SelfUpdateService::downloadUpdate;
    using SelfUpdateService::reloadYarroCoreSettings;
    using SelfUpdateService::startUpdateCheckTimer;
    using SelfUpdateService::stopDownloading;

    QTimer& checkTimer() { return mCheckTimer; }
    int rechecks() const;
    Velmar::Downloader::ContentProtocolPackage* protocol() const { return mProtocol; }
    bool inhibited() const { return mInhibited; }
    QObject* pendingQuery() const;
    bool disabled() const { return mDisabled; }
    bool downloading() const { return mDownloading; }
    const QFileSystemWatcher& watcher() const { return mCoreIniWatcher; }
    void setOffer(const Velmar::Services::AvailableUpdate& offer) { mCurrentOffer = offer; }
    // The update query as a check starts it, even while a download runs (a query that was already
    // under way when the download began).
    void queryNow();
};

// The service's signals by name, in the order they came.
class SignalNames {
public:
    explicit SignalNames(Velmar::Services::SelfUpdateService* service);
    QStringList names;
    QStringList versions; // of the signals that carry an offer
};

class SelfUpdateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The update service's answer: `body`, or with `status` an error.
    void answerQuery(const QByteArray& body, int status = 200);
    // An offer of `version` whose package is the test's zip.
    void offer(const QString& version);
    static QByteArray offerXml(const QString& version, const QString& url);
    // Writes the zip and its reference tree.
    void makePackage(const std::vector<VelmarTest::ZipMember>& members);
    // Serves the zip; with `hold`, requests that reach the bytes from `heldFrom` on (by default
    // every request longer than 64 KiB: member data, not the directory reads) wait for it.
    void servePackage(std::shared_ptr<VelmarTest::ResponseLatch> hold = {}, qint64 heldFrom = -1);
    // Where the member `name` starts in the zip.
    qint64 memberOffset(const QString& name) const;
    QString packageUrl() const { return server.url(QStringLiteral("/Client.zip")).toString(); }
    int packageGets() const;
    qint64 zipSize() const;
    // Where the first request for a range that holds the byte at `offset` starts, or -1 before one came.
    qint64 firstRangeHolding(qint64 offset) const;
    // The first member whose data ends before `offset` and that is not staged whole yet (under
    // its staging name or its own), or an empty text.
    QString notStagedBefore(qint64 offset) const;
    // The update query's URL template as the fixture set it.
    std::string readSettingUrl() const;

    Service& newService();
    // Deletes the service and waits until the protocols it gave up are gone.
    void releaseService();

    QString work() const;   // the SelfUpdate folder, with a trailing separator
    QString staged() const; // its Staged folder, with a trailing separator
    // "diff -r" of the Staged folder against "unzip" of the package: empty when equal.
    std::string stagedDifference() const;

    QTemporaryDir dir;
    std::string zip;
    QString ref;
    std::vector<VelmarTest::TreeRecord> manifest;
    VelmarTest::HttpTestServer server;
    std::unique_ptr<Service> service;
};

std::string readText(const QString& path);
void writeText(const QString& path, const QByteArray& content);
// Runs the calling thread's events until `done`, at most `timeoutMs`.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 30000);

} // namespace SelfUpdateTest
