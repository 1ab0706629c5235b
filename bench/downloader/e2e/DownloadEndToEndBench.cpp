// A whole 256 MiB source through a download session and the test owner (which writes every chunk
// at its place in a file), beside the tools a user would pick instead, all writing into one tmpfs
// folder: over HTTP with 1, 2 and 4 workers against `curl -s -o` and
// `aria2c -x4 -s4 -k1M --file-allocation=none`, and from a file:/// source against curl and
// `dd bs=32k`. The range server runs in a child process, so that the CPU time of our side is the
// session's and the owner's alone. Counters: cpu_s (ours: this process; a tool: its own), and for
// ours the growth of the peak resident size. A tool that is not installed is skipped with a message.

#include "bench/support/RealTimeRatioReporter.h"
#include "DownloadTestOwner.h"
#include "DownloaderTestSupport.h"
#include "RestTestSupport.h"
#include "helpers/HttpTestServer.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/IDownloadSession.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <csignal>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Velmar::Downloader;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kSize = 256 * kMiB;

QString gHttpUrl;
QString gFilePath;
QString gOutDir;

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakResidentKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One whole source through a session with `workers` workers, in 1 MiB requests in 4 groups.
bool downloadOnce(const QString& url, int workers)
{
    DownloadServiceOptions options;
    options.maxWorkersForSession = static_cast<qint16>(workers);
    DownloaderTest::SessionPtr session = DownloaderTest::createSession(url, QStringLiteral("Bench"), options);
    DownloaderTest::DownloadTestOwner owner(session.get());
    owner.setHashing(false);
    session->initialize();
    owner.start(0, kSize, kMiB, 4, gOutDir + QStringLiteral("/ours.bin"));
    const bool finished = owner.waitFinished(600000);
    return finished && owner.failures().isEmpty() && owner.bytesTaken() == kSize;
}

void runOurs(benchmark::State& state, const QString& url, int workers)
{
    const long rssBefore = peakResidentKiB();
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    for (auto _ : state) {
        if (!downloadOnce(url, workers)) {
            state.SkipWithError("download incomplete");
            return;
        }
    }
    state.counters["cpu_s"] = (cpuSeconds(RUSAGE_SELF) - cpuBefore) / static_cast<double>(state.iterations());
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakResidentKiB() - rssBefore) / 1024.0;
}

void runTool(benchmark::State& state, const QString& program, const QStringList& arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        state.SkipWithError((program + QStringLiteral(" is not installed")).toUtf8().constData());
        return;
    }
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        QFile::remove(gOutDir + QStringLiteral("/tool.bin"));
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program, arguments);
        if (!process.waitForFinished(600000) || process.exitCode() != 0
            || QFile(gOutDir + QStringLiteral("/tool.bin")).size() != kSize) {
            state.SkipWithError((program + QStringLiteral(" failed")).toUtf8().constData());
            return;
        }
    }
    state.counters["cpu_s"] = (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) / static_cast<double>(state.iterations());
}

void BM_HttpSession(benchmark::State& state) { runOurs(state, gHttpUrl, static_cast<int>(state.range(0))); }

// 4 workers with one fixed request size (equal minimum, maximum and ideal size): the size sets how
// many requests the session makes, and so what each request costs beyond its bytes.
void BM_HttpSessionFixedSize(benchmark::State& state)
{
    using namespace Velmar::Services;
    const Setting* const sizes[] = {&SETTING_MinRequestSize, &SETTING_MaxRequestSize, &SETTING_IdealHttpRequestSize};
    for (const Setting* setting : sizes)
        writeSetting(*setting, static_cast<int>(state.range(0)));
    DownloadService::init();
    runOurs(state, gHttpUrl, 4);
    for (const Setting* setting : sizes)
        writeSetting(*setting, 0);
    DownloadService::init();
}

void BM_HttpCurl(benchmark::State& state)
{
    runTool(state, QStringLiteral("curl"),
            {"-s", "--noproxy", "*", "-o", gOutDir + QStringLiteral("/tool.bin"), gHttpUrl});
}

// curl fetching the same 256 KiB ranges as the session's smallest size, 4 at once over kept-alive
// connections, each into a file of its own: what the server's answer to one range costs, beside
// the one request of BM_HttpCurl.
void BM_HttpCurlRanges(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()) {
        state.SkipWithError("curl is not installed");
        return;
    }
    constexpr qint64 kRange = 256 * 1024;
    const QString folder = gOutDir + QStringLiteral("/ranges");
    const QString config = gOutDir + QStringLiteral("/ranges.curl");
    {
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        for (qint64 at = 0; at < kSize; at += kRange)
            file.write(QStringLiteral("url = \"%1\"\nrange = %2-%3\noutput = \"%4/%2\"\n")
                           .arg(gHttpUrl).arg(at).arg(at + kRange - 1).arg(folder).toUtf8());
    }
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    for (auto _ : state) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("curl"), {"-s", "--noproxy", "*", "--parallel", "--parallel-max", "4", "-K", config});
        if (!process.waitForFinished(600000) || process.exitCode() != 0
            || QDir(folder).entryList(QDir::Files).size() != kSize / kRange) {
            state.SkipWithError("curl failed");
            return;
        }
    }
    state.counters["cpu_s"] = (cpuSeconds(RUSAGE_CHILDREN) - cpuBefore) / static_cast<double>(state.iterations());
}

void BM_HttpAria2c(benchmark::State& state)
{
    runTool(state, QStringLiteral("aria2c"),
            {"-q", "-x4", "-s4", "-k1M", "--file-allocation=none", "--no-conf", "--allow-overwrite=true",
             "--auto-file-renaming=false", "-d", gOutDir, "-o", "tool.bin", gHttpUrl});
}

void BM_FileSession(benchmark::State& state)
{
    runOurs(state, QUrl::fromLocalFile(gFilePath).toString(), 0); // the file session's own worker count
}

void BM_FileCurl(benchmark::State& state)
{
    runTool(state, QStringLiteral("curl"),
            {"-s", "-o", gOutDir + QStringLiteral("/tool.bin"), QUrl::fromLocalFile(gFilePath).toString()});
}

void BM_FileDd(benchmark::State& state)
{
    runTool(state, QStringLiteral("dd"),
            {"if=" + gFilePath, "of=" + gOutDir + QStringLiteral("/tool.bin"), "bs=32k", "status=none"});
}

BENCHMARK(BM_HttpSession)->Arg(1)->Arg(2)->Arg(4)->ArgName("workers")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HttpSessionFixedSize)->Arg(256 * 1024)->Arg(4 * kMiB)->Arg(16 * kMiB)->ArgName("size")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HttpCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HttpCurlRanges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_HttpAria2c)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FileSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FileCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FileDd)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The range server in a child process of its own, forked before this process starts any thread;
// its URL comes back through a pipe. The child ends when told, or with its parent.
pid_t startServer(int argc, char** argv, QString& url)
{
    int toParent[2];
    if (::pipe(toParent) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(toParent[0]);
        // The server stands in for one that serves ranges at memory speed: its allocator keeps the
        // pieces of a reply for the next one instead of handing them back to the system after each
        // (a page fault a page and a TLB flush each time), which a run of small ranges would
        // otherwise measure instead of the session.
        ::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
        QCoreApplication app(argc, argv);
        VelmarTest::HttpTestServer server;
        server.route("GET", "/pattern", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(kSize)));
        server.route("HEAD", "/pattern", VelmarTest::rangeHandler(VelmarTest::BodySource::pattern(kSize)));
        const QByteArray text = server.url(QStringLiteral("/pattern")).toString().toUtf8() + '\n';
        if (::write(toParent[1], text.constData(), static_cast<size_t>(text.size())) != text.size())
            ::_exit(1);
        app.exec(); // until the parent ends it
        ::_exit(0);
    }
    ::close(toParent[1]);
    QByteArray text;
    char c = 0;
    while (::read(toParent[0], &c, 1) == 1 && c != '\n')
        text += c;
    ::close(toParent[0]);
    url = QString::fromUtf8(text);
    return child;
}

} // namespace

int main(int argc, char** argv)
{
    QString url;
    const pid_t server = startServer(argc, argv, url);
    if (server < 0 || url.isEmpty()) {
        std::fprintf(stderr, "the range server did not start\n");
        return 1;
    }
    gHttpUrl = url;
    QTemporaryDir machineRoot;
    qputenv("VELMAR_MACHINE_ROOT", machineRoot.path().toUtf8());
    qputenv("no_proxy", "127.0.0.1");
    QCoreApplication app(argc, argv);
    RestTest::prepareMachine();
    RestTest::resetNetworkSettings();
    DownloadService::init();
    DownloaderTest::ScopedSystemProxy noProxy;
    DownloaderTest::ScopedHostTable hosts;
    hosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});

    QTemporaryDir out(QStringLiteral("/dev/shm/bench_download_e2e-XXXXXX"));
    gOutDir = out.path();
    gFilePath = out.filePath(QStringLiteral("source.bin"));
    {
        QFile source(gFilePath);
        source.open(QIODevice::WriteOnly);
        for (qint64 at = 0; at < kSize; at += kMiB)
            source.write(VelmarTest::patternBytes(at, kMiB));
    }

    benchmark::Initialize(&argc, argv);
    const std::string session4 = "BM_HttpSession/workers:4/iterations:2/real_time";
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_HttpSession/workers:1/iterations:2/real_time", "BM_HttpCurl/iterations:2/real_time",
         "HTTP session, 1 worker / curl"},
        {session4, "BM_HttpCurl/iterations:2/real_time", "HTTP session, 4 workers / curl (goal <= 1)"},
        {session4, "BM_HttpAria2c/iterations:2/real_time", "HTTP session, 4 workers / aria2c -x4 (goal <= 1.5)"},
        {"BM_HttpSession/workers:2/iterations:2/real_time", "BM_HttpCurl/iterations:2/real_time",
         "HTTP session, 2 workers / curl"},
        {"BM_HttpSessionFixedSize/size:262144/iterations:2/real_time", "BM_HttpCurl/iterations:2/real_time",
         "HTTP session, 4 workers, 256 KiB requests / curl"},
        {"BM_HttpSessionFixedSize/size:262144/iterations:2/real_time", "BM_HttpCurlRanges/iterations:2/real_time",
         "HTTP session, 4 workers, 256 KiB requests / curl, the same ranges 4 at once"},
        {"BM_HttpCurlRanges/iterations:2/real_time", "BM_HttpCurl/iterations:2/real_time",
         "curl, 256 KiB ranges 4 at once / curl, one request"},
        {"BM_HttpSessionFixedSize/size:4194304/iterations:2/real_time", "BM_HttpCurl/iterations:2/real_time",
         "HTTP session, 4 workers, 4 MiB requests / curl"},
        {"BM_HttpSessionFixedSize/size:16777216/iterations:2/real_time", "BM_HttpCurl/iterations:2/real_time",
         "HTTP session, 4 workers, 16 MiB requests / curl"},
        {"BM_FileSession/iterations:2/real_time", "BM_FileCurl/iterations:2/real_time",
         "file:/// session / curl (goal <= 1.5)"},
        {"BM_FileSession/iterations:2/real_time", "BM_FileDd/iterations:2/real_time",
         "file:/// session / dd bs=32k (goal <= 1.5)"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    DownloadService::release();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
