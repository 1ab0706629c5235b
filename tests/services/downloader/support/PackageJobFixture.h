#pragma once
// A package protocol initialised over a real zip from a local range server, living on the test's
// thread, with its job records in reach: the completion, clean-up and differential tests set a
// job's state by hand and drive the protocol's steps directly.

#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"

#include "services/debug/DebugService.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/protocols/PackageFileEntry.h"

#include "tests/helpers/HttpTestServer.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace DownloaderTest {

class JobProtocol : public OpenPackageProtocol {
public:
    using OpenPackageProtocol::OpenPackageProtocol;
    using ContentProtocolPackage::CleanupFreshInstallData;
    using ContentProtocolPackage::CleanupUpdateRepairData;
    using ContentProtocolPackage::DeleteEmptyFolders;
    using ContentProtocolPackage::DestagePackageFileEntry;
    using ContentProtocolPackage::FinalizeDestageFilesForGroup;
    using ContentProtocolPackage::IsFileNew;
    using ContentProtocolPackage::ProcessDeletes;
    using ContentProtocolPackage::RemoveUnusedFiles;
    using ContentProtocolPackage::ScanForCompletion;
    using ContentProtocolPackage::ShouldDiffUpdateFile;
    using ContentProtocolPackage::TransferReIssueRequest;
    using ContentProtocolPackage::onPatchBuilderInitializeRejectFiles;
    using ContentProtocolPackage::onPatchBuilderFileComplete;

    Velmar::Downloader::CRCMap* crcMap() { return mCrcMap; }
    QMap<Velmar::Downloader::PackageFileEntry*, PackageFileEntryMetadata>& entries() { return mEntryMetadata; }
    QMap<qint64, DiffPatchMetadata>& patches() { return mDiffPatchMetadata; }
    qint64 uncompressedTotal() const { return mUncompressedBytesTotal; }
    int rejectedCount() const { return mRejectedPatchFileCount; }
    void setDeletes(const QStringList& deletes) { mDeletes = deletes; }
    void setDynamic(bool dynamic) { mDynamicDownloadFlag = dynamic; }
    void setDifferential(bool differential) { mDifferentialFlag = differential; }
    void setRunning() { setProtocolState(Velmar::Downloader::ContentProtocolRunning); }

    Velmar::Downloader::PackageFileEntry* entry(const QString& name) { return mPackageFile->GetEntry(name, false); }

    // A job of every included file with data: each recorded as written in full, under its staged
    // name when the staging rule says so, and all of them in group 0.
    void setUpJob()
    {
        mEntryMetadata.clear();
        mPriorityGroups.clear();
        PriorityGroup group;
        group.id = 0;
        for (Velmar::Downloader::PackageFileEntry* e : mPackageFile->GetEntries()) {
            if (!e->IsIncluded() || e->IsDirectory())
                continue;
            PackageFileEntryMetadata meta;
            meta.staged = ShouldStageFile(e->GetFileName());
            meta.name = meta.staged ? GetStagedFilename(e->GetFileName()) : e->GetFileName();
            meta.uncompressedBytesDone = e->GetUncompressedSize();
            meta.compressedBytesDone = e->GetCompressedSize();
            mEntryMetadata.insert(e, meta);
            group.members.insert(e, PriorityGroupEntry());
        }
        mPriorityGroups.insert(0, group);
    }
};

class PackageJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestTest::prepareMachine();
        RestTest::resetNetworkSettings();
        Velmar::Services::DebugService::init();
        Velmar::Downloader::DownloadService::init();
        work = dir.filePath("work") + "/";
        unpack = dir.filePath("unpack") + "/";
        QDir().mkpath(work);
        QDir().mkpath(unpack);
        zip = dir.filePath("Client.zip").toStdString();
    }
    void TearDown() override
    {
        protocol.reset();
        Velmar::Downloader::DownloadService::release();
    }

    // Makes the package and an initialised protocol over it; `configure` runs before Initialize.
    void initialise(const std::vector<VelmarTest::ZipMember>& members,
                    const std::function<void(JobProtocol&)>& configure = {})
    {
        ASSERT_TRUE(VelmarTest::makeZip(zip, members));
        server.route("GET", "/Client.zip", VelmarTest::rangeHandler(VelmarTest::BodySource::file(QString::fromStdString(zip))));
        protocol = std::make_unique<JobProtocol>(QStringLiteral("Client_Update"), work);
        protocol->setGameTitle(QStringLiteral("T"));
        protocol->SetCrcMapKey(QStringLiteral("selfupdate"));
        if (configure)
            configure(*protocol);
        log = std::make_unique<SignalLog>(protocol.get());
        protocol->Initialize(server.url("/Client.zip").toString(), unpack, false);
        ASSERT_TRUE(log->waitFor("Initialized"));
    }

    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir;
    QString work;
    QString unpack;
    std::string zip;
    VelmarTest::HttpTestServer server;
    ScopedRangeSessions sessions;
    std::unique_ptr<JobProtocol> protocol;
    std::unique_ptr<SignalLog> log;
};

} // namespace DownloaderTest
