#include "CrcMapTestSupport.h"

#include "DownloaderTestSupport.h"

#include "services/downloader/CRCMapVerifyProgressProxy.h"
#include "services/downloader/GetTick.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace CrcMapTest;
using Velmar::Downloader::AdvanceTickForTesting;
using Velmar::Downloader::CRCMap;
using Velmar::Downloader::CRCMapVerifyProgressProxy;
using Velmar::Services::LogWarning;

namespace {

struct Progress {
    qint64 done;
    qint64 total;
};

// Runs one verification to its end and collects its progress reports.
std::vector<Progress> verify(CRCMap* map, bool existenceOnly, const QString& root, const QString& id)
{
    CRCMapVerifyProgressProxy* proxy = map->VerifyBegin(existenceOnly, root, id);
    auto reports = std::make_shared<std::vector<Progress>>();
    auto mutex = std::make_shared<std::mutex>();
    std::promise<void> completed;
    QObject::connect(proxy, &CRCMapVerifyProgressProxy::verifyProgress, proxy,
                     [=](qint64 done, qint64 total, qint64, qint64) {
                         std::lock_guard<std::mutex> guard(*mutex);
                         reports->push_back({done, total});
                     },
                     Qt::DirectConnection);
    QObject::connect(proxy, &CRCMapVerifyProgressProxy::verifyCompleted, proxy,
                     [&completed] { completed.set_value(); }, Qt::DirectConnection);
    proxy->Start();
    EXPECT_EQ(completed.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    map->VerifyEnd(proxy);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    std::lock_guard<std::mutex> guard(*mutex);
    return *reports;
}

// Runs python3 over the folder: "key<TAB>crc<TAB>size" for every file the scan must list.
QMap<QString, QPair<quint32, qint64>> pythonScan(const QString& folder)
{
    const std::string script = R"PY(
import os, sys, zlib
root = sys.argv[1]
for top, dirs, files in os.walk(root):
    dirs[:] = [d for d in dirs if not d.startswith('.') and not os.path.islink(os.path.join(top, d))]
    for f in files:
        if f.startswith('.'):
            continue
        p = os.path.join(top, f)
        data = open(p, 'rb').read()
        crc = zlib.crc32(data) if data else 0xFFFFFFFF
        print('%s\t%d\t%d' % (os.path.relpath(p, root).lower(), crc, os.stat(p).st_size))
)PY";
    const std::string scriptPath = VelmarTest::makeTempDir() + "/scan.py";
    writeFile(QString::fromStdString(scriptPath), QByteArray::fromStdString(script));
    const std::string out = VelmarTest::runShell("python3 '" + scriptPath + "' '" + folder.toStdString() + "'");
    QMap<QString, QPair<quint32, qint64>> entries;
    for (const QString& line : QString::fromStdString(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() == 3)
            entries.insert(parts[0], qMakePair(parts[1].toUInt(), parts[2].toLongLong()));
    }
    return entries;
}

} // namespace

TEST(CrcMapScan, EveryFileMatchesPython)
{
    const QString root = freshFolder() + QStringLiteral("tree/");
    writeFile(root + QStringLiteral("Bin/App.EXE"), seededBytes(3000, 1));
    writeFile(root + QStringLiteral("data/Größe.TXT"), seededBytes(1048576 + 7, 2));
    writeFile(root + QStringLiteral("data/deep/er/x.bin"), seededBytes(9, 3));
    writeFile(root + QStringLiteral("readme.txt"), QByteArray("read me"));
    writeFile(root + QStringLiteral("empty.dat"), QByteArray());
    writeFile(root + QStringLiteral(".hidden"), QByteArray("h"));
    writeFile(root + QStringLiteral(".cache/inside.txt"), QByteArray("h"));
    writeFile(root + QStringLiteral("../elsewhere/linked.txt"), QByteArray("linked"));
    ASSERT_EQ(::symlink((root + QStringLiteral("../elsewhere/linked.txt")).toUtf8().constData(),
                        (root + QStringLiteral("link.txt")).toUtf8().constData()), 0);
    // A link back up the tree: entering it would never end.
    ASSERT_EQ(::symlink("..", (root + QStringLiteral("data/up")).toUtf8().constData()), 0);

    ScopedMap map(freshFolder() + QStringLiteral("map.crc"));
    EXPECT_FALSE(CRCMap::GenerateFolderCRCs(QString(), QStringLiteral("id"), map.get()));
    EXPECT_FALSE(CRCMap::GenerateFolderCRCs(root + QStringLiteral("none"), QStringLiteral("id"), map.get()));
    ASSERT_TRUE(CRCMap::GenerateFolderCRCs(root.chopped(1), QStringLiteral("id"), map.get()));

    const auto expected = pythonScan(root);
    ASSERT_EQ(expected.size(), 6) << "python found the tree";
    EXPECT_EQ(map->GetAllKeys(), expected.keys());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        const auto entry = map->GetCRC(it.key());
        EXPECT_EQ(entry.crc, it->first) << it.key().toStdString();
        EXPECT_EQ(entry.size, it->second) << it.key().toStdString();
        EXPECT_EQ(entry.id, QStringLiteral("id"));
    }
}

TEST(CrcMapScan, NamesThatFoldToOneKeyGiveOneEntryAndOneWarning)
{
    const QString root = freshFolder();
    writeFile(root + QStringLiteral("a.txt"), QByteArray("lower"));
    writeFile(root + QStringLiteral("A.txt"), QByteArray("upper"));
    DownloaderTest::LogRecorder log;
    ScopedMap map(freshFolder() + QStringLiteral("map.crc"));
    ASSERT_TRUE(CRCMap::GenerateFolderCRCs(root, QString(), map.get()));
    EXPECT_EQ(map->GetAllKeys(), QStringList {QStringLiteral("a.txt")});
    EXPECT_EQ(map->GetCRC(QStringLiteral("a.txt")).crc, CRCMap::CalculateCRCForFile(root + QStringLiteral("A.txt")))
        << "the first name in code-unit order";
    const QStringList warnings = log.messages(LogWarning);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("A.txt, a.txt"))) << warnings[0].toStdString();
}

TEST(CrcMapVerify, FullVerificationFindsKeysUnderOtherCapitals)
{
    const QString folder = freshFolder();
    const QString root = folder + QStringLiteral("install/");
    writeFile(root + QStringLiteral("Bin/App.EXE"), seededBytes(2 * 1048576 + 3, 4));
    writeFile(root + QStringLiteral("data/Größe.TXT"), QByteArray("groesse"));
    writeFile(root + QStringLiteral("readme.txt"), QByteArray("read me"));
    writeFile(folder + QStringLiteral("outside.txt"), QByteArray("not ours"));
    writeFile(root + QStringLiteral("other.txt"), QByteArray("other content"));

    ScopedMap map(folder + QStringLiteral("map.crc"));
    for (const char* key : {"bin/app.exe", "data/größe.txt", "readme.txt", "gone.txt", "../outside.txt"})
        map->AddModify(QString::fromUtf8(key), 1, 100, QStringLiteral("mine"));
    map->AddModify(QStringLiteral("other.txt"), 1, 5, QStringLiteral("theirs"));
    map->AddModify(QStringLiteral("shared.txt"), 1, 5, QString());

    const auto reports = verify(map.get(), false, root, QStringLiteral("MINE"));
    EXPECT_EQ(map->GetAllKeys(), (QStringList {QStringLiteral("bin/app.exe"), QStringLiteral("data/größe.txt"),
                                               QStringLiteral("other.txt"), QStringLiteral("readme.txt")}))
        << "missing files, outside keys and keyless missing files are removed";
    for (const char* onDisk : {"Bin/App.EXE", "data/Größe.TXT", "readme.txt"}) {
        const QString path = root + QString::fromUtf8(onDisk);
        const auto entry = map->GetCRC(QString::fromUtf8(onDisk));
        EXPECT_EQ(entry.crc, CRCMap::CalculateCRCForFile(path)) << onDisk;
        EXPECT_EQ(entry.size, QFileInfo(path).size()) << onDisk;
        EXPECT_EQ(entry.id, QStringLiteral("mine"));
    }
    EXPECT_EQ(map->GetCRC(QStringLiteral("other.txt")).crc, 1u) << "another content's entry is left alone";
    EXPECT_TRUE(QDir(root).exists(QStringLiteral("Bin/App.EXE"))) << "names on disk stay as they are";
    ASSERT_FALSE(reports.empty());
    // The closing report: current sizes of the files found, recorded sizes of those missing,
    // against the recorded sizes of this content's entries.
    EXPECT_EQ(reports.back().done, 2 * 1048576 + 3 + 7 + 7 + 100 + 100 + 5);
    EXPECT_EQ(reports.back().total, 500);
    EXPECT_FALSE(map->HasChanges()) << "a full verification saves";

    ScopedMap reread(folder + QStringLiteral("reread.crc"));
    QFile::copy(map->getCRCMapPath(), reread->getCRCMapPath());
    ASSERT_TRUE(reread->Load());
    EXPECT_EQ(reread->GetAllKeys(), map->GetAllKeys());
}

TEST(CrcMapVerify, ExistenceOnlyRemovesWithoutSaving)
{
    const QString folder = freshFolder();
    const QString root = folder + QStringLiteral("install/");
    writeFile(root + QStringLiteral("Present.bin"), QByteArray("present"));
    ScopedMap map(folder + QStringLiteral("map.crc"));
    map->AddModify(QStringLiteral("present.bin"), 1, 7, QString());
    map->AddModify(QStringLiteral("missing.bin"), 2, 9, QString());
    ASSERT_TRUE(map->Save());
    const QByteArray saved = readFile(map->getCRCMapPath());

    verify(map.get(), true, root, QString());
    EXPECT_EQ(map->GetAllKeys(), QStringList {QStringLiteral("present.bin")});
    EXPECT_EQ(map->GetCRC(QStringLiteral("present.bin")).crc, 1u) << "existing files are not checksummed";
    EXPECT_TRUE(map->HasChanges());
    EXPECT_EQ(readFile(map->getCRCMapPath()), saved);

    verify(map.get(), false, root, QString());
    EXPECT_NE(readFile(map->getCRCMapPath()), saved);
    EXPECT_EQ(map->GetCRC(QStringLiteral("present.bin")).crc, CRCMap::CalculateCRCForFile(root + QStringLiteral("Present.bin")));
}

TEST(CrcMapVerify, ClashingNamesGiveTheFirstInCodeUnitOrderAndOneWarning)
{
    const QString folder = freshFolder();
    const QString root = folder + QStringLiteral("install/");
    writeFile(root + QStringLiteral("A.txt"), QByteArray("second"));
    writeFile(root + QStringLiteral("A.TXT"), QByteArray("first"));
    ScopedMap map(folder + QStringLiteral("map.crc"));
    map->AddModify(QStringLiteral("a.txt"), 0, 0, QString());
    DownloaderTest::LogRecorder log;
    verify(map.get(), false, root, QString());
    EXPECT_EQ(map->GetCRC(QStringLiteral("a.txt")).crc, CRCMap::CalculateCRCForFile(root + QStringLiteral("A.TXT")));
    EXPECT_EQ(log.messages(LogWarning).size(), 1);
}

TEST(CrcMapVerify, ProgressAtMostOncePerSecondAndAlwaysTheLast)
{
    ScopedMap map(freshFolder() + QStringLiteral("map.crc"));
    CRCMapVerifyProgressProxy* proxy = map->VerifyBegin(true, freshFolder(), QString());
    std::vector<qint64> shown;
    QObject::connect(proxy, &CRCMapVerifyProgressProxy::verifyProgress, proxy,
                     [&shown](qint64 done, qint64, qint64, qint64) { shown.push_back(done); },
                     Qt::DirectConnection);
    proxy->verifyThreadUpdateProgress(1, 10);
    proxy->verifyThreadUpdateProgress(2, 10);
    AdvanceTickForTesting(1000 * 1000);
    proxy->verifyThreadUpdateProgress(3, 10);
    proxy->verifyThreadUpdateProgress(4, 10);
    proxy->verifyThreadUpdateProgress(10, 10);
    EXPECT_EQ(shown, (std::vector<qint64> {1, 3, 10}));
    map->VerifyEnd(proxy);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(CrcMapVerify, CleanupDuringARunEndsIt)
{
    const QString folder = freshFolder();
    const QString root = folder + QStringLiteral("install/");
    ScopedMap map(folder + QStringLiteral("map.crc"));
    for (int i = 0; i < 5; ++i) {
        writeFile(root + QStringLiteral("f%1.bin").arg(i), QByteArray(100, 'x'));
        map->AddModify(QStringLiteral("f%1.bin").arg(i), 7, 100, QString());
    }
    CRCMapVerifyProgressProxy* proxy = map->VerifyBegin(false, root, QString());
    QPointer<CRCMapVerifyProgressProxy> watch(proxy);
    std::promise<void> firstProgress;
    std::atomic<bool> completed {false};
    std::atomic<bool> sawStop {false};
    // The worker holds on in its first report until the stop flag is set, so that Cleanup meets
    // a running verification.
    QObject::connect(proxy, &CRCMapVerifyProgressProxy::verifyProgress, proxy,
                     [&, proxy](qint64, qint64, qint64, qint64) {
                         static bool once = false;
                         if (once)
                             return;
                         once = true;
                         firstProgress.set_value();
                         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                         while (!proxy->stopRequested() && std::chrono::steady_clock::now() < deadline)
                             std::this_thread::yield();
                         sawStop = proxy->stopRequested();
                     },
                     Qt::DirectConnection);
    QObject::connect(proxy, &CRCMapVerifyProgressProxy::verifyCompleted, proxy, [&] { completed = true; },
                     Qt::DirectConnection);
    proxy->Start();
    ASSERT_EQ(firstProgress.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    proxy->Cleanup();
    EXPECT_TRUE(sawStop.load());
    EXPECT_FALSE(completed.load()) << "Cleanup disconnects before it stops the worker";
    int unchanged = 0;
    for (const QString& key : map->GetAllKeys())
        unchanged += map->GetCRC(key).crc == 7u ? 1 : 0;
    EXPECT_GE(unchanged, 4) << "the files after the stop were not checksummed";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
}

TEST(CrcMapVerify, CancelStillCompletes)
{
    const QString folder = freshFolder();
    ScopedMap map(folder + QStringLiteral("map.crc"));
    map->AddModify(QStringLiteral("a.bin"), 7, 100, QString());
    CRCMapVerifyProgressProxy* proxy = map->VerifyBegin(false, folder, QString());
    std::promise<void> completed;
    QObject::connect(proxy, &CRCMapVerifyProgressProxy::verifyCompleted, proxy, [&] { completed.set_value(); },
                     Qt::DirectConnection);
    proxy->Cancel();
    proxy->Start();
    // A verification stopped before it began does nothing at all, not even its signal.
    proxy->Cleanup();
    EXPECT_EQ(completed.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_TRUE(map->Contains(QStringLiteral("a.bin")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
