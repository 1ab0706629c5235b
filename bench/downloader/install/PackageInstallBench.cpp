// A whole package install beside what a user would do by hand: a ~258 MiB package (10,000 small
// files, text and random, deflated and stored, and four large members: two of compressible text,
// one of random bytes deflated and one stored) installed through the package protocol from the
// range server into a tmpfs folder, against `curl -s -o` of the package followed by `unzip -q -o`
// into the same kind of folder. The range server runs in a child process, so the CPU time of our
// side is the protocol's, the sessions' and the unpack service's alone.
//
// Counters: cpu_s (ours: this process; the tools: their own), peak resident size (ours: its growth
// over the run; the tools: the largest child's), requests and bytes on the wire as the server
// counted them, and wire / package. The install runs with the unpack service's default thread count
// and with one thread. A last case kills an install running in a child process (this program again)
// once half of the package has gone out, takes it up in this process and reports the bytes fetched
// again over a clean install's.
//
// The differential update: version A (four 8 MiB files of random bytes, stored, and 200 small text
// files) installed, then updated to B (each large file with 4 KiB inserted, 4 KiB removed and 8 KiB
// appended; the small ones unchanged) once as a full update and once differentially, from a sync
// package of B's large files with their block signatures (made by the patch tests' maker). The
// time and the wire bytes are the update's, to its Finalized.

#include "bench/support/RealTimeRatioReporter.h"
#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "PackageTestOwner.h"
#include "RestTestSupport.h"
#include "helpers/HttpTestServer.h"
#include "helpers/ZipMaker.h"
#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/DownloadSession.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Velmar::Downloader;
using namespace DownloaderTest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr const char* kChildWork = "VELMAR_INSTALL_BENCH_WORK";
constexpr const char* kChildUnpack = "VELMAR_INSTALL_BENCH_UNPACK";
constexpr const char* kChildUrl = "VELMAR_INSTALL_BENCH_URL";

QString gUrl;
QString gDiffUrlA;
QString gDiffUrlB;
QString gSyncUrl;
quint16 gPort = 0;
QString gDir;
QString gZip;
qint64 gZipSize = 0;
qint64 gFullInstallBytes = 0; // the wire bytes of a clean install, from BM_Install

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakResidentKiB(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss;
}

// 10,000 small files in 100 folders (a third random, the rest text; the random ones every other
// stored) and four large members.
std::vector<VelmarTest::ZipMember> packageMembers()
{
    std::vector<VelmarTest::ZipMember> members;
    members.reserve(10004);
    for (int i = 0; i < 10000; ++i) {
        const bool random = i % 3 == 0;
        VelmarTest::ZipMember m = VelmarTest::zipMember(
            QStringLiteral("data/d%1/f%2.dat").arg(i % 100, 2, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0')).toStdString(),
            random ? "random" : "text", 512 + (i * 7919LL) % 7680, random && i % 2 == 0 ? 0 : 8);
        m.seed = i + 1;
        members.push_back(m);
    }
    const struct {
        const char* name;
        const char* kind;
        qint64 size;
        int method;
    } large[] = {{"big/text1.pak", "text", 80 * kMiB, 8},
                 {"big/text2.pak", "text", 48 * kMiB, 8},
                 {"big/random1.pak", "random", 48 * kMiB, 8},
                 {"big/random2.pak", "random", 40 * kMiB, 0}};
    int seed = 20001;
    for (const auto& l : large) {
        VelmarTest::ZipMember m = VelmarTest::zipMember(l.name, l.kind, l.size, l.method);
        m.seed = seed++;
        members.push_back(m);
    }
    return members;
}

constexpr int kDiffFiles = 4;
constexpr int kDiffFileSize = 8 * 1024 * 1024;

QByteArray randomBytes(quint32 seed, int size)
{
    QByteArray out(size, 0);
    quint32 x = 2463534242u + seed;
    for (int i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x);
    }
    return out;
}

QString diffFileName(int i) { return QStringLiteral("large/file%1.bin").arg(i); }

// Version A's or B's large file `i`: B has 4 KiB inserted at a third, 4 KiB removed at two thirds
// and 8 KiB appended.
QByteArray diffFile(int i, bool versionB)
{
    QByteArray bytes = randomBytes(static_cast<quint32>(100 + i), kDiffFileSize);
    if (versionB) {
        bytes.insert(kDiffFileSize / 3, randomBytes(static_cast<quint32>(200 + i), 4096));
        bytes.remove(2 * kDiffFileSize / 3, 4096);
        bytes.append(randomBytes(static_cast<quint32>(300 + i), 8192));
    }
    return bytes;
}

std::vector<VelmarTest::ZipMember> diffMembers(bool versionB)
{
    std::vector<VelmarTest::ZipMember> members;
    for (int i = 0; i < kDiffFiles; ++i) {
        VelmarTest::ZipMember m;
        m.name = diffFileName(i).toStdString();
        m.data = diffFile(i, versionB);
        m.method = 0;
        members.push_back(m);
    }
    for (int i = 0; i < 200; ++i) {
        VelmarTest::ZipMember m = VelmarTest::zipMember(QStringLiteral("small/s%1.txt").arg(i).toStdString(), "text",
                                                        1024 + i * 37, 8);
        m.seed = 500 + i;
        members.push_back(m);
    }
    return members;
}

// Version B's large files under `folder` (as the update must leave them), their block signatures
// and the sync package of both at `syncZip`.
bool makeSyncPackage(const QString& folder, const QString& syncZip)
{
    QStringList arguments {QStringLiteral(VELMAR_PATCH_FILE_MAKER)};
    QStringList members;
    for (int i = 0; i < kDiffFiles; ++i) {
        const QString path = folder + QStringLiteral("/file%1.bin").arg(i);
        const QString signature = path + QStringLiteral(".sig");
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(diffFile(i, true)) != kDiffFileSize + 8192)
            return false;
        out.close();
        arguments << QStringLiteral("diff") << path << QStringLiteral("1024") << QStringLiteral("versioned")
                  << signature << QStringLiteral("--");
        members << diffFileName(i) + QLatin1Char('=') + path
                << diffFileName(i) + QStringLiteral(".yarroPatchDiff=") + signature;
    }
    arguments << QStringLiteral("zip") << syncZip << members;
    return QProcess::execute(QStringLiteral("python3"), arguments) == 0;
}

struct WireStats {
    qint64 requests = 0;
    qint64 bytes = 0;
};

// The range server's counts for the package, read over a plain socket so that it adds no request
// of its own to them.
WireStats wireStats()
{
    WireStats stats;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return stats;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(gPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const char request[] = "GET /stats HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
            char buffer[1024];
            ssize_t n = 0;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                reply.append(buffer, static_cast<int>(n));
        }
    }
    ::close(fd);
    const QList<QByteArray> numbers = reply.mid(reply.indexOf("\r\n\r\n") + 4).split(' ');
    if (numbers.size() == 2) {
        stats.requests = numbers[0].toLongLong();
        stats.bytes = numbers[1].toLongLong();
    }
    return stats;
}

void freshFolder(const QString& path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

QString workFolder() { return gDir + QStringLiteral("/work/"); }
QString unpackFolder() { return gDir + QStringLiteral("/unpack/"); }

// The CPU time and the wire traffic of a benchmark's timed runs, summed: begin() before a run,
// end() after it.
struct RunCost {
    double cpu = 0;
    WireStats wire;

    void begin()
    {
        mWireBefore = wireStats();
        mCpuBefore = cpuSeconds(RUSAGE_SELF);
    }
    void end()
    {
        cpu += cpuSeconds(RUSAGE_SELF) - mCpuBefore;
        const WireStats after = wireStats();
        wire.requests += after.requests - mWireBefore.requests;
        wire.bytes += after.bytes - mWireBefore.bytes;
    }

private:
    WireStats mWireBefore;
    double mCpuBefore = 0;
};

// Waits (at most ten minutes) until the owner's protocol gives `event` or an error; whether it gave
// the event without an error. A run that did not prints what the owner saw, headed by `what`.
bool reaches(PackageTestOwner& owner, const QString& event, const char* what)
{
    const QString error = QStringLiteral("Error:");
    for (int i = 0; i < 600 && !owner.log().has(event) && !owner.log().has(error); ++i)
        owner.waitFor(event, 1000);
    const bool reached = owner.log().has(event) && !owner.log().has(error);
    if (!reached)
        std::fprintf(stderr, "%s: %s\n", what, qPrintable(owner.log().events().join(QLatin1Char(' '))));
    return reached;
}

// One install into the work and unpack folders as they are; true when it finished without error.
bool installOnce(const QString& work, const QString& unpack, const QString& url)
{
    auto* protocol = new OpenPackageProtocol(QStringLiteral("Game"), work);
    protocol->setGameTitle(QStringLiteral("Game"));
    protocol->SetCrcMapKey(QStringLiteral("game"));
    protocol->SetSkipElevatedFolderCreation(true);
    ContentProtocols::RegisterProtocol(protocol);
    onProtocolThread(protocol, [] {});
    bool finished = false;
    {
        PackageTestOwner owner(protocol);
        owner.install(url, unpack);
        finished = reaches(owner, QStringLiteral("Finished"), "install");
    }
    destroyProtocol(protocol);
    return finished;
}

void useUnpackThreads(int threads)
{
    UnpackService::release();
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxUnpackServiceThreads, threads);
    UnpackService::init();
}

void BM_Install(benchmark::State& state)
{
    useUnpackThreads(static_cast<int>(state.range(0)));
    const long rssBefore = peakResidentKiB(RUSAGE_SELF);
    RunCost cost;
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(workFolder());
        freshFolder(unpackFolder());
        cost.begin();
        state.ResumeTiming();
        if (!installOnce(workFolder(), unpackFolder(), gUrl)) {
            state.SkipWithError("install failed");
            return;
        }
        state.PauseTiming();
        cost.end();
        state.ResumeTiming();
    }
    const double cpu = cost.cpu;
    const WireStats& wire = cost.wire;
    const double n = static_cast<double>(state.iterations());
    gFullInstallBytes = static_cast<qint64>(static_cast<double>(wire.bytes) / n);
    state.counters["cpu_s"] = cpu / n;
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peakResidentKiB(RUSAGE_SELF) - rssBefore) / 1024.0;
    state.counters["requests"] = static_cast<double>(wire.requests) / n;
    state.counters["wire_MiB"] = static_cast<double>(wire.bytes) / n / kMiB;
    state.counters["wire_per_package"] = static_cast<double>(wire.bytes) / n / static_cast<double>(gZipSize);
    useUnpackThreads(0);
}

// The update from A to B through the package protocol, finalised; true when it finished without
// error and left B's large files.
bool updateOnce(bool differential)
{
    auto* protocol = new OpenPackageProtocol(QStringLiteral("Game"), workFolder());
    protocol->setGameTitle(QStringLiteral("Game"));
    protocol->SetCrcMapKey(QStringLiteral("game"));
    protocol->SetSkipElevatedFolderCreation(true);
    protocol->SetUpdateFlag(true, false);
    if (differential)
        protocol->SetDifferentialFlag(true, gSyncUrl);
    ContentProtocols::RegisterProtocol(protocol);
    onProtocolThread(protocol, [] {});
    bool finalized = false;
    {
        PackageTestOwner owner(protocol, true);
        owner.install(gDiffUrlB, unpackFolder());
        finalized = reaches(owner, QStringLiteral("Finalized"), "update");
    }
    destroyProtocol(protocol);
    return finalized;
}

bool sameFile(const QString& a, const QString& b)
{
    QFile first(a);
    QFile second(b);
    return first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly) && first.readAll() == second.readAll();
}

void BM_Update(benchmark::State& state)
{
    const bool differential = state.range(0) != 0;
    // The patch builder's own session follows no login session here.
    DownloadService::setSessionFactoryForTesting([](const QString& address, const DownloadServiceOptions& options) {
        DownloadServiceOptions own = options;
        own.requiresLoginSession = false;
        return static_cast<IDownloadSession*>(new DownloadSession(address, own));
    });
    RunCost cost;
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(workFolder());
        freshFolder(unpackFolder());
        if (!installOnce(workFolder(), unpackFolder(), gDiffUrlA)) {
            state.SkipWithError("version A was not installed");
            break;
        }
        cost.begin();
        state.ResumeTiming();
        if (!updateOnce(differential)) {
            state.SkipWithError("the update failed");
            break;
        }
        state.PauseTiming();
        cost.end();
        for (int i = 0; i < kDiffFiles; ++i)
            if (!sameFile(unpackFolder() + diffFileName(i), gDir + QStringLiteral("/sync/file%1.bin").arg(i))) {
                state.SkipWithError("the update did not leave version B");
                break;
            }
        state.ResumeTiming();
    }
    DownloadService::setSessionFactoryForTesting({});
    const double cpu = cost.cpu;
    const WireStats& wire = cost.wire;
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["cpu_s"] = cpu / n;
    state.counters["requests"] = static_cast<double>(wire.requests) / n;
    state.counters["wire_MiB"] = static_cast<double>(wire.bytes) / n / kMiB;
    state.counters["wire_per_changed_MiB"] =
        static_cast<double>(wire.bytes) / n / (static_cast<double>(kDiffFiles) * (kDiffFileSize + 8192));
}

bool runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(600000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

void BM_CurlUnzip(benchmark::State& state)
{
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("unzip")).isEmpty()) {
        state.SkipWithError("curl or unzip is not installed");
        return;
    }
    const QString zip = gDir + QStringLiteral("/tool.zip");
    const QString out = gDir + QStringLiteral("/tool/");
    double cpu = 0;
    WireStats wire;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(zip);
        freshFolder(out);
        const WireStats before = wireStats();
        const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
        state.ResumeTiming();
        if (!runTool(QStringLiteral("curl"), {"-s", "--noproxy", "*", "-o", zip, gUrl})
            || !runTool(QStringLiteral("unzip"), {"-q", "-o", zip, "-d", out})) {
            state.SkipWithError("curl or unzip failed");
            return;
        }
        state.PauseTiming();
        cpu += cpuSeconds(RUSAGE_CHILDREN) - cpuBefore;
        const WireStats after = wireStats();
        wire.requests += after.requests - before.requests;
        wire.bytes += after.bytes - before.bytes;
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cpu_s"] = cpu / n;
    state.counters["tool_peak_rss_MiB"] = static_cast<double>(peakResidentKiB(RUSAGE_CHILDREN)) / 1024.0;
    state.counters["requests"] = static_cast<double>(wire.requests) / n;
    state.counters["wire_MiB"] = static_cast<double>(wire.bytes) / n / kMiB;
    state.counters["wire_per_package"] = static_cast<double>(wire.bytes) / n / static_cast<double>(gZipSize);
}

// An install in a child process killed with SIGKILL once half of the package has gone out, then
// taken up here. The time is the take-up's.
void BM_KillAtHalfAndResume(benchmark::State& state)
{
    qint64 refetched = 0;
    qint64 killedAt = 0;
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(workFolder());
        freshFolder(unpackFolder());
        const WireStats before = wireStats();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildWork), workFolder());
        environment.insert(QString::fromLatin1(kChildUnpack), unpackFolder());
        environment.insert(QString::fromLatin1(kChildUrl), gUrl);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        WireStats now = before;
        while (child.state() != QProcess::NotRunning && now.bytes - before.bytes < gZipSize / 2) {
            child.waitForFinished(5);
            now = wireStats();
        }
        child.kill();
        child.waitForFinished(60000);
        const WireStats killed = wireStats();
        killedAt = killed.bytes - before.bytes;
        state.ResumeTiming();
        if (!installOnce(workFolder(), unpackFolder(), gUrl)) {
            state.SkipWithError("the take-up failed");
            return;
        }
        state.PauseTiming();
        refetched = killed.bytes - before.bytes + wireStats().bytes - killed.bytes - gFullInstallBytes;
        state.ResumeTiming();
    }
    state.counters["killed_at_MiB"] = static_cast<double>(killedAt) / kMiB;
    state.counters["refetched_MiB"] = static_cast<double>(refetched) / kMiB;
    state.counters["refetched_per_package"] = static_cast<double>(refetched) / static_cast<double>(gZipSize);
}

BENCHMARK(BM_Install)->Arg(0)->Arg(1)->ArgName("unpack_threads")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_CurlUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_KillAtHalfAndResume)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_Update)->Arg(0)->Arg(1)->ArgName("differential")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The range server in a child process of its own, forked before this process starts any thread;
// it makes the package, then serves it and its counts at "/stats". Its URL comes back through a
// pipe once the package is made; it ends with its parent.
pid_t startServer(int argc, char** argv, const QString& zip, QString& url, quint16& port)
{
    int toParent[2];
    if (::pipe(toParent) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(toParent[0]);
        QCoreApplication app(argc, argv);
        // Made here, so that the maker's peak size is not counted among the tools' (this
        // process's children count for the bench only once it ends).
        const QString folder = QFileInfo(zip).absolutePath();
        const QString zipA = folder + QStringLiteral("/DiffA.zip");
        const QString zipB = folder + QStringLiteral("/DiffB.zip");
        const QString sync = folder + QStringLiteral("/Sync.zip");
        if (!VelmarTest::makeZip(zip.toStdString(), packageMembers())
            || !VelmarTest::makeZip(zipA.toStdString(), diffMembers(false))
            || !VelmarTest::makeZip(zipB.toStdString(), diffMembers(true)) || !QDir().mkpath(folder + QStringLiteral("/sync"))
            || !makeSyncPackage(folder + QStringLiteral("/sync"), sync))
            ::_exit(1);
        VelmarTest::HttpTestServer server;
        auto requests = std::make_shared<std::atomic<qint64>>(0);
        auto statsBytes = std::make_shared<std::atomic<qint64>>(0);
        server.route("", "/Game.zip", [zip, requests](const VelmarTest::HttpRequest& request) {
            ++*requests;
            return VelmarTest::rangeResponse(request, VelmarTest::BodySource::file(zip));
        });
        for (const auto& route : {qMakePair(QByteArray("/DiffA.zip"), zipA), qMakePair(QByteArray("/DiffB.zip"), zipB),
                                  qMakePair(QByteArray("/Sync.zip"), sync)}) {
            const QString path = route.second;
            server.route("", route.first, [path, requests](const VelmarTest::HttpRequest& request) {
                ++*requests;
                return VelmarTest::rangeResponse(request, VelmarTest::BodySource::file(path));
            });
        }
        VelmarTest::HttpTestServer* self = &server;
        server.route("GET", "/stats", [self, requests, statsBytes](const VelmarTest::HttpRequest&) {
            VelmarTest::HttpResponse response;
            response.body = QByteArray::number(requests->load()) + ' '
                + QByteArray::number(self->totalBytesSent() - statsBytes->load());
            *statsBytes += response.body.size();
            return response;
        });
        const QByteArray text = QByteArray::number(server.port()) + ' '
            + server.url(QStringLiteral("/Game.zip")).toString().toUtf8() + '\n';
        if (::write(toParent[1], text.constData(), static_cast<size_t>(text.size())) != text.size())
            ::_exit(1);
        app.exec();
        ::_exit(0);
    }
    ::close(toParent[1]);
    QByteArray text;
    char c = 0;
    while (::read(toParent[0], &c, 1) == 1 && c != '\n')
        text += c;
    ::close(toParent[0]);
    const QList<QByteArray> parts = text.split(' ');
    if (parts.size() == 2) {
        port = static_cast<quint16>(parts[0].toUInt());
        url = QString::fromUtf8(parts[1]);
        const QString base = url.left(url.lastIndexOf(QLatin1Char('/')) + 1);
        gDiffUrlA = base + QStringLiteral("DiffA.zip");
        gDiffUrlB = base + QStringLiteral("DiffB.zip");
        gSyncUrl = base + QStringLiteral("Sync.zip");
    }
    return child;
}

void startServices()
{
    RestTest::prepareMachine();
    RestTest::resetNetworkSettings();
    Velmar::Services::DebugService::init();
    DownloadService::init();
    UnpackService::init();
}

// The install run in a child for the kill case: it runs until it is killed (or finishes).
int runChildInstall(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    startServices();
    const bool finished = installOnce(QString::fromLocal8Bit(std::getenv(kChildWork)),
                                      QString::fromLocal8Bit(std::getenv(kChildUnpack)),
                                      QString::fromLocal8Bit(std::getenv(kChildUrl)));
    std::_Exit(finished ? 0 : 1);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("no_proxy", "127.0.0.1");
    if (std::getenv(kChildWork))
        return runChildInstall(argc, argv);

    QTemporaryDir dir(QStringLiteral("/dev/shm/bench_package_install-XXXXXX"));
    gDir = dir.path();
    gZip = dir.filePath(QStringLiteral("Game.zip"));
    const pid_t server = startServer(argc, argv, gZip, gUrl, gPort);
    if (server < 0 || gUrl.isEmpty()) {
        std::fprintf(stderr, "the range server did not start\n");
        return 1;
    }
    QCoreApplication app(argc, argv);
    gZipSize = QFile(gZip).size();
    std::fprintf(stderr, "package: %.1f MiB\n", static_cast<double>(gZipSize) / kMiB);
    startServices();
    {
        ScopedSystemProxy noProxy;
        ScopedHostTable hosts;
        hosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});

        benchmark::Initialize(&argc, argv);
        VelmarBench::RealTimeRatioReporter reporter({
            {"BM_Install/unpack_threads:0/iterations:2/real_time", "BM_CurlUnzip/iterations:2/real_time",
             "install, default unpack threads / curl -o + unzip -q -o (goal <= 1.5)"},
            {"BM_Install/unpack_threads:1/iterations:2/real_time", "BM_Install/unpack_threads:0/iterations:2/real_time",
             "install, 1 unpack thread / default"},
            {"BM_KillAtHalfAndResume/iterations:1/real_time", "BM_Install/unpack_threads:0/iterations:2/real_time",
             "take-up after a kill at 50 % / whole install"},
            {"BM_Update/differential:1/iterations:2/real_time", "BM_Update/differential:0/iterations:2/real_time",
             "differential update / full update"},
        });
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
    }
    UnpackService::release();
    DownloadService::release();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);
    return 0;
}
