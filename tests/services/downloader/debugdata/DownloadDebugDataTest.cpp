// The download debug data: the row status rule, rows kept under their own names, the manager's
// collectors per download id, and both exports byte for byte against fixture files.
#include "DownloaderTestSupport.h"

#include "services/downloader/DownloadDebugDataCollector.h"
#include "services/downloader/DownloadDebugDataManager.h"
#include "services/downloader/DownloadFileMetadata.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Velmar::Downloader::Debug;

namespace {

DownloadFileMetadata row(const QString& name, qint64 saved, qint64 total, qint32 error = 0, bool included = true)
{
    DownloadFileMetadata metadata;
    metadata.setFileName(name);
    metadata.setBytesSaved(saved);
    metadata.setTotalBytes(total);
    metadata.setErrorCode(error);
    metadata.setIncluded(included);
    return metadata;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

TEST(DownloadDebugData, StatusRule)
{
    struct Case {
        DownloadFileMetadata row;
        FileStatus status;
        const char* text;
    };
    const Case cases[] = {
        {DownloadFileMetadata(), FileStatusSuccess, "kairo_client_notranslate_success"},
        {row("a", 0, 100), FileStatusQueued, "kairo_client_notranslate_queued"},
        {row("a", 50, 100), FileStatusInProgress, "kairo_client_notranslate_in_progress"},
        {row("a", 50, 100, 0x30006), FileStatusFailure, "kairo_client_notranslate_failure"},
        {row("a", 50, 100, 0, false), FileStatusExcluded, "kairo_client_notranslate_excluded"},
        {row("a", 100, 100, 0x30006, false), FileStatusSuccess, "kairo_client_notranslate_success"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.row.fileStatus(), c.status) << c.text;
        EXPECT_EQ(fileStatusAsString(c.row.fileStatus()), QLatin1String(c.text));
    }
    EXPECT_EQ(fileStatusAsString(42), "kairo_client_notranslate_queued");
    EXPECT_EQ(row("data/sub/file.bin", 0, 0).strippedFileName(), "file.bin");
    EXPECT_EQ(row("file.bin", 0, 0).strippedFileName(), "file.bin");
    EXPECT_EQ(row("data\\file.bin", 0, 0).strippedFileName(), "data\\file.bin");
    DownloadFileMetadata reset = row("x", 1, 2, 3, false);
    reset.reset();
    EXPECT_EQ(reset.fileName(), QString());
    EXPECT_TRUE(reset.included());
}

TEST(DownloadDebugData, RowsLiveUnderTheirOwnNames)
{
    DownloadDebugDataCollector collector;
    QSignalSpy progress(&collector, &DownloadDebugDataCollector::downloadFileProgress);
    QMap<QString, DownloadFileMetadata> rows;
    rows.insert(QStringLiteral("key"), row("data/real.bin", 1, 2));
    collector.updateDownloadFiles(rows);
    ASSERT_EQ(progress.count(), 1);
    EXPECT_EQ(progress.at(0).at(0).value<QList<QString>>(), QList<QString> {"key"});
    EXPECT_EQ(collector.getDownloadFiles().keys(), QList<QString> {"data/real.bin"});
    EXPECT_EQ(collector.getDownloadFile("data/real.bin").bytesSaved(), 1);
    EXPECT_EQ(collector.getDownloadFile("unknown").fileName(), QString());
    collector.removeDownloadFile("data/real.bin");
    EXPECT_TRUE(collector.getDownloadFiles().isEmpty());
    EXPECT_EQ(progress.count(), 1);
}

TEST(DownloadDebugData, ManagerKeepsOneCollectorPerDownload)
{
    DownloadDebugDataManager* manager = DownloadDebugDataManager::instance();
    ASSERT_EQ(DownloadDebugDataManager::instance(), manager);
    QSignalSpy added(manager, &DownloadDebugDataManager::downloadAdded);
    QSignalSpy removed(manager, &DownloadDebugDataManager::downloadRemoved);
    DownloadDebugDataCollector* first = manager->addDownload("game");
    first->updateDownloadFile(row("a", 1, 2));
    QPointer<DownloadDebugDataCollector> old(first);
    DownloadDebugDataCollector* second = manager->addDownload("game");
    EXPECT_NE(second, first);
    EXPECT_TRUE(second->getDownloadFiles().isEmpty());
    EXPECT_EQ(manager->getDataCollector("game"), second);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(added.count(), 2);
    manager->removeDownload("never-added");
    manager->removeDownload("game");
    EXPECT_EQ(removed.count(), 2);
    EXPECT_EQ(manager->getDataCollector("game"), nullptr);
    DownloadDebugDataManager::destroy();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(DownloadDebugData, ExportsMatchTheirFilesByteForByte)
{
    RestTest::prepareMachine();
    DownloadDebugDataCollector collector;
    DownloadFileMetadata comma = row("data/b,c.txt", 5, 10, 0x30006);
    comma.setPackageFileCrc(0x1a2b);
    DownloadFileMetadata whole = row("data/file.bin", 100, 100);
    whole.setPackageFileCrc(0xdeadbeef);
    whole.setDiskFileCrc(0xdeadbeef);
    collector.updateDownloadFile(whole);
    collector.updateDownloadFile(comma);
    collector.updateDownloadFile(row(QString::fromUtf8("\xc3\xa9t\xc3\xa9.dat"), 0, 7));
    QTemporaryDir dir;
    collector.exportProgress(dir.filePath("progress.csv"));
    collector.exportUpdateDiff(dir.filePath("diff.csv"));
    EXPECT_EQ(readAll(dir.filePath("progress.csv")), readAll(VELMAR_FIXTURES "/downloader/debug_progress.csv"));
    EXPECT_EQ(readAll(dir.filePath("diff.csv")), readAll(VELMAR_FIXTURES "/downloader/debug_update_diff.csv"));

    RestTest::LogRecorder log;
    const QString unopenable = dir.filePath("missing/folder/out.csv");
    collector.exportProgress(unopenable);
    collector.exportUpdateDiff(unopenable);
    EXPECT_FALSE(QFile::exists(unopenable));
    EXPECT_TRUE(log.anyContains("Error exporting download debug data to: " + unopenable + ". Error: 5"));
    EXPECT_TRUE(log.anyContains("Error exporting update debug data to: " + unopenable + ". Error: 5"));
}

} // namespace
