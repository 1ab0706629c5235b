// Download sessions beside what a user would pick instead: a session from initialize() until its
// content length arrives against `curl -s -r 0-0` of the same source; the priority-queue walk that
// every servicing pass makes, per id, over 50,000 ids in 100 groups against flattening the same
// groups into a vector with a hash set; and the probe of a source whose server ignores ranges
// (256 MiB sent whole), with the growth of the peak resident size.

#include "bench/support/RealTimeRatioReporter.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/IDownloadSession.h"
#include "services/downloader/PriorityGroup.h"
#include "services/settings/SettingsManager.h"
#include "helpers/HttpTestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <unordered_set>
#include <vector>

using namespace Velmar::Downloader;

namespace {

constexpr int kGroups = 100;
constexpr int kIdsPerGroup = 500;
constexpr qint64 kIgnoredRangeSource = 256LL * 1024 * 1024;

VelmarTest::HttpTestServer* gServer = nullptr;

// initialize() until `initialized` (or an error) arrives on this thread; the length, or -1.
qint64 probeOnce(const QString& url)
{
    DownloadServiceOptions options;
    options.logId = QStringLiteral("bench");
    IDownloadSession* session = DownloadService::CreateDownloadSession(url, options);
    qint64 length = -1;
    QEventLoop loop;
    QObject::connect(
        session, &IDownloadSession::initialized, &loop, [&](qint64 value) { length = value; loop.quit(); },
        Qt::QueuedConnection);
    QObject::connect(session, &IDownloadSession::IDownloadSession_error, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    session->initialize();
    loop.exec();
    DownloadService::DestroyDownloadSession(session);
    return length;
}

void BM_SessionInitialize(benchmark::State& state)
{
    const QString url = gServer->url(QStringLiteral("/p")).toString();
    for (auto _ : state) {
        if (probeOnce(url) != 1048576) {
            state.SkipWithError("no content length");
            break;
        }
    }
}

void BM_CurlFirstByte(benchmark::State& state)
{
    const QString url = gServer->url(QStringLiteral("/p")).toString();
    for (auto _ : state) {
        if (QProcess::execute("curl", {"-s", "--noproxy", "*", "-r", "0-0", "-o", "/dev/null", url}) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
}

void fillQueue(PriorityQueue& queue, std::vector<std::vector<RequestId>>& groups)
{
    RequestId next = 0;
    groups.assign(kGroups, {});
    for (int g = 0; g < kGroups; ++g) {
        QVector<RequestId> ids;
        for (int i = 0; i < kIdsPerGroup; ++i)
            ids.append(next++);
        if (g > 0)
            ids.append(g * kIdsPerGroup - 1); // a request that also stands in the previous group
        queue.addRequestsToGroup(ids, g, g % 10 != 9); // every tenth group disabled
        groups[static_cast<size_t>(g)].assign(ids.begin(), ids.end());
    }
}

void BM_PriorityWalk(benchmark::State& state)
{
    PriorityQueue queue;
    std::vector<std::vector<RequestId>> groups;
    fillQueue(queue, groups);
    qint64 met = 0;
    for (auto _ : state) {
        for (PriorityQueueIterator it(&queue); it.isValid(); it.next())
            ++met;
    }
    state.SetItemsProcessed(met);
}

void BM_FlattenWithHashSet(benchmark::State& state)
{
    PriorityQueue queue;
    std::vector<std::vector<RequestId>> groups;
    fillQueue(queue, groups);
    qint64 met = 0;
    for (auto _ : state) {
        std::unordered_set<RequestId> seen;
        std::vector<RequestId> order;
        for (int g = 0; g < kGroups; ++g) {
            if (g % 10 == 9)
                continue;
            for (const RequestId id : groups[static_cast<size_t>(g)])
                if (seen.insert(id).second)
                    order.push_back(id);
        }
        met += static_cast<qint64>(order.size());
        benchmark::DoNotOptimize(order.data());
    }
    state.SetItemsProcessed(met);
}

long peakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ProbeIgnoredRange(benchmark::State& state)
{
    const QString url = gServer->url(QStringLiteral("/ignored")).toString();
    const long before = peakResidentKiB();
    for (auto _ : state) {
        if (probeOnce(url) != kIgnoredRangeSource) {
            state.SkipWithError("no content length");
            break;
        }
    }
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakResidentKiB() - before) / 1024.0;
}

BENCHMARK(BM_SessionInitialize)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_CurlFirstByte)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PriorityWalk)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FlattenWithHashSet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProbeIgnoredRange)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir machineRoot;
    qputenv("VELMAR_MACHINE_ROOT", machineRoot.path().toUtf8());
    qputenv("no_proxy", "127.0.0.1");
    QCoreApplication app(argc, argv);
    Velmar::Services::SettingsManager::init(QString());
    DownloadService::init();
    VelmarTest::HttpTestServer server;
    server.route("", "/p", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(1048576)));
    server.route("GET", "/ignored",
                 VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(kIgnoredRangeSource),
                                          [](VelmarTest::HttpResponse& response) {
                                              // The range is ignored: the whole source, as 200.
                                              response.status = 200;
                                              response.headers = {};
                                              response.source = VelmarTest::BodySource::pattern(kIgnoredRangeSource);
                                          }));
    server.route("HEAD", "/ignored", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(kIgnoredRangeSource)));
    gServer = &server;
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_SessionInitialize/min_time:1.000/real_time", "BM_CurlFirstByte/min_time:1.000/real_time",
         "session initialize until initialized / curl -s -r 0-0"},
        {"BM_PriorityWalk/real_time", "BM_FlattenWithHashSet/real_time",
         "priority queue walk / flatten with a hash set"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    DownloadService::release();
    return 0;
}
