// The download service: tuning read at start-up with its fall-backs, how a session's worker count
// and ideal request size are settled, the effective utilization, and request ids taken on many
// threads at once.
#include "DownloaderTestSupport.h"
#include "SettingsTestSupport.h"

#include "services/downloader/DownloadService.h"
#include "services/downloader/IDownloadSession.h"
#include "services/log/LogMsgType.h"
#include "services/settings/SettingsManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Velmar::Downloader;
using Velmar::Services::LogMsgType;
using Velmar::Services::SettingsManager;

namespace {

// Starts the settings manager on a core ini with that "[DownloaderTuning]" section body.
void startWithTuning(const QByteArray& tuning)
{
    const QString path = SettingsTest::machineRoot() + QStringLiteral("/ini/YarroCore.ini");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[DownloaderTuning]\n" + tuning);
    file.close();
    SettingsManager::init(path);
}

DownloadServiceOptions options(qint16 workers, quint64 idealSize, bool physicalMedia = false, bool diagnostic = false)
{
    DownloadServiceOptions o;
    o.logId = QStringLiteral("P1");
    o.maxWorkersForSession = workers;
    o.idealRequestSize = idealSize;
    o.physicalMedia = physicalMedia;
    o.diagnosticMode = diagnostic;
    return o;
}

} // namespace

TEST(DownloadService, InitFallsBackWhereTheSettingsAreUnusable)
{
    SettingsTest::inFreshMachine([] {
        startWithTuning("MinRequestSize=0\nMaxRequestSize=0\nSessionBaseTickRate=-5\nRateDecreasePerActiveSession=0\n");
        DownloadService::init();
        EXPECT_EQ(DownloadService::minRequestSize(), 32768u);
        EXPECT_EQ(DownloadService::maxRequestSize(), 16777216u);
        EXPECT_EQ(DownloadService::sessionBaseTick(), 4);
        EXPECT_EQ(DownloadService::tickIncreasePerActiveSession(), 1);
        // A time-out of 0 would fail every range at once: the defaults stand instead.
        EXPECT_EQ(DownloadService::requestTimeOut(), 120000u);
        EXPECT_EQ(DownloadService::physicalMediaRequestTimeOut(), 15000u);
        ASSERT_NE(DownloadService::workerPermits(), nullptr);
        EXPECT_EQ(DownloadService::workerPermits()->available(), 4);
        EXPECT_NE(QMetaType::type("RequestId"), QMetaType::UnknownType);
        EXPECT_NE(QMetaType::type("QVector<RequestId>"), QMetaType::UnknownType);
        EXPECT_NE(QMetaType::type("QSet<int>"), QMetaType::UnknownType);
        DownloadService::release();
        EXPECT_EQ(DownloadService::workerPermits(), nullptr);
    });
    SettingsTest::inFreshMachine([] {
        startWithTuning("MinRequestSize=65536\nSessionBaseTickRate=7\nRateDecreasePerActiveSession=3\n");
        DownloadService::init();
        EXPECT_EQ(DownloadService::minRequestSize(), 65536u);
        EXPECT_EQ(DownloadService::sessionBaseTick(), 7);
        EXPECT_EQ(DownloadService::tickIncreasePerActiveSession(), 3);
        DownloadService::release();
    });
}

TEST(DownloadService, SettlesWorkerCountAndIdealSize)
{
    SettingsTest::inFreshMachine([] {
        startWithTuning("MaxWorkersPerFileSession=0\nMaxWorkersPerHttpSession=0\nIdealFileRequestSize=0\n"
                        "IdealHttpRequestSize=0\n");
        DownloadService::init();
        struct Case {
            const char* url;
            DownloadServiceOptions in;
            int workers;
            quint64 idealSize;
        };
        const Case cases[] = {
            { "file:///C:/disc/pkg.zip", options(8, 0, true), 1, 4194304 },
            { "file:///C:/pkg.zip", options(0, 0), 2, 4194304 },
            { "http://cdn/pkg.zip", options(0, 0), 4, 262144 },
            { "HTTPS://cdn/pkg.zip", options(6, 65536, false, true), 1, 65536 },
            { "file:///C:/pkg.zip", options(6, 0, false, true), 6, 4194304 }, // diagnostic: file keeps its count
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.url);
            const DownloadServiceOptions out = DownloadService::settleSessionOptions(c.url, c.in);
            EXPECT_EQ(out.maxWorkersForSession, c.workers);
            EXPECT_EQ(out.idealRequestSize, c.idealSize);
            EXPECT_EQ(out.logId, QStringLiteral("P1"));
        }
    });
}

TEST(DownloadService, SettlingLogsWhatItUsesAndWarnsOfAnUnevenSize)
{
    SettingsTest::inFreshMachine([] {
        startWithTuning("MaxWorkersPerHttpSession=3\nIdealHttpRequestSize=100000\n");
        DownloadService::init();
        DownloaderTest::LogRecorder log;
        const DownloadServiceOptions out = DownloadService::settleSessionOptions("http://cdn/x", options(0, 0));
        EXPECT_EQ(out.maxWorkersForSession, 3);
        EXPECT_EQ(out.idealRequestSize, 100000u);
        EXPECT_TRUE(log.messages(Velmar::Services::LogEvent)
                        .contains("[ID:P1] [DownloaderTuning] Using max worker per HTTP session [3]"));
        EXPECT_TRUE(log.messages(Velmar::Services::LogDebug)
                        .contains("[ID:P1] [DownloaderTuning] Using ideal request size for HTTP session [100000], "
                                  "max request size [16777216] and min request size [32768]."));
        EXPECT_TRUE(log.messages(Velmar::Services::LogWarning)
                        .contains("[ID:P1] Request size is not evenly divisible by minimum request size, download "
                                  "tracking may be impacted negatively."));

        // The settled session is made (its host answers from the table, not the system resolver).
        DownloaderTest::ScopedHostTable hosts;
        IDownloadSession* session = DownloadService::CreateDownloadSession("http://cdn/x", options(0, 0));
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(DownloadService::GetActiveDownloadSessionCount(), 1);
        DownloadService::DestroyDownloadSession(session);
        EXPECT_EQ(DownloadService::GetActiveDownloadSessionCount(), 0);
    });
}

TEST(DownloadService, EffectiveUtilizationAndItsBounds)
{
    struct Restore {
        ~Restore()
        {
            DownloadService::SetGameRequestedDownloadUtilization(1.0f);
            DownloadService::SetDownloadUtilization(2.0f);
        }
    } restore;
    DownloaderTest::LogRecorder log;
    struct Case {
        float game;
        float user;
        float effective;
        const char* label;
    };
    const Case cases[] = {
        { 0.5f, 2.0f, 0.5f, " (Throttled)" },
        { 0.5f, 0.25f, 0.125f, " (Throttled)" },
        { 1.0f, 0.25f, 0.25f, " (Let Velmar Manage)" },
        { 1.5f, 0.25f, 1.5f, " (Throttled)" },
        { 0.0f, 1.0f, 0.0f, " (Full Stop)" },
        { 2.0f, 1.0f, 2.0f, " (Maximum Throughput)" },
    };
    for (const Case& c : cases) {
        DownloadService::SetDownloadUtilization(c.user);
        DownloadService::SetGameRequestedDownloadUtilization(c.game);
        EXPECT_FLOAT_EQ(DownloadService::GetDownloadUtilization(), c.effective) << c.game << " " << c.user;
        EXPECT_TRUE(log.anyContains(QString::number(c.game) + c.label)) << c.label;
    }
    DownloadService::SetGameRequestedDownloadUtilization(1.0f);
    DownloadService::SetDownloadUtilization(0.75f);
    for (float refused : { 2.5f, -0.1f }) {
        DownloadService::SetDownloadUtilization(refused);
        DownloadService::SetGameRequestedDownloadUtilization(refused);
    }
    EXPECT_FLOAT_EQ(DownloadService::GetDownloadUtilization(), 0.75f);
    EXPECT_EQ(log.countStartingWith("[Download Service] SetDownloadUtilization value out of bounds (0-2): "), 2);
    EXPECT_EQ(log.countStartingWith("[Download Service] SetGameRequestedDownloadUtilization value out of bounds (0-2): "), 2);

    EXPECT_TRUE(DownloadService::IsNetworkDownload("HTTPS://cdn/x"));
    EXPECT_TRUE(DownloadService::IsNetworkDownload("http://cdn/x"));
    EXPECT_FALSE(DownloadService::IsNetworkDownload("file:///C:/x"));
}

TEST(DownloadService, RequestIdsAreUniqueAndIncreasingAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kPerThread = 10000;
    std::vector<std::vector<RequestId>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kPerThread; ++i)
                taken[t].push_back(DownloadService::takeNextRequestId());
        });
    for (std::thread& t : threads)
        t.join();
    QSet<RequestId> all;
    for (const auto& ids : taken) {
        for (size_t i = 1; i < ids.size(); ++i)
            ASSERT_LT(ids[i - 1], ids[i]);
        for (RequestId id : ids)
            all.insert(id);
    }
    EXPECT_EQ(all.size(), kThreads * kPerThread);
}
