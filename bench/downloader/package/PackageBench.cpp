// The package protocol's model at scale, beside what a user would pick instead: Initialize of a
// 100,000-member package served over loopback through the package tests' range sessions (until
// Initialized: its directory fetched, read, checked and saved as the manifest) against `curl -s -r` of the same directory followed by
// `zipinfo -1` of the package; and the manifest of 100,000 and 200,000 entries saved and loaded
// against writing and reading the same bytes with QFile. The model's time should grow with the
// entries: 200,000 within 2.2 times 100,000 (printed as ratios too).

#include "bench/support/RealTimeRatioReporter.h"
#include "DownloaderTestSupport.h"
#include "PackageProtocolTestSupport.h"
#include "RestTestSupport.h"
#include "helpers/HttpTestServer.h"
#include "helpers/ZipMaker.h"
#include "services/debug/DebugService.h"
#include "services/downloader/DownloadService.h"
#include "services/downloader/source/protocols/ContentProtocols.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/source/protocols/PackageFile.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

using namespace Velmar::Downloader;
using namespace DownloaderTest;

namespace {

struct Package {
    QString zipPath;
    QString url;
    qint64 directoryStart = 0; // the central directory to the end of the file
    qint64 size = 0;
    QString manifest; // as Initialize left it
};

std::map<int, Package> gPackages; // by member count
QString gWork;
QString gUnpack;

// `members` small stored files, as python's zipfile writes them. Their names are four characters
// long: the protocol fetches a central directory of at most 5 MiB, and 100,000 entries of 46 bytes
// each leave room for little more.
bool makePackage(const QString& path, int members)
{
    std::vector<VelmarTest::ZipMember> list;
    list.reserve(static_cast<size_t>(members));
    for (int i = 0; i < members; ++i)
        list.push_back(VelmarTest::zipMember(QString::number(i, 36).rightJustified(4, QLatin1Char('0')).toStdString(),
                                             "text", 16 + i % 64, 0));
    return VelmarTest::makeZip(path.toStdString(), list);
}

// The package's manifest as the protocol saves it, made from its whole central directory (a
// 200,000-entry directory is past what Initialize fetches).
bool saveManifest(const QString& zipPath, const QString& manifest)
{
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    MemBuffer buffer(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()), false);
    ZipFileInfo info;
    PackageFile model;
    return info.ReadCentralDirectory(buffer, bytes.size()) && model.LoadFromZipFileInfo(info)
        && model.SaveManifestFile(manifest);
}

// Where the central directory starts, from the end record.
qint64 directoryStart(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const qint64 size = file.size();
    const qint64 from = std::max<qint64>(0, size - 65557);
    file.seek(from);
    const QByteArray tail = file.readAll();
    const int end = tail.lastIndexOf(QByteArray("PK\x05\x06", 4));
    if (end < 0 || end + 20 > tail.size())
        return -1;
    const auto* p = reinterpret_cast<const uchar*>(tail.constData() + end + 16);
    return static_cast<qint64>(p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24));
}

// One Initialize until its outcome; true for Initialized. The manifest stays in gWork.
bool initializeOnce(const Package& package)
{
    QFile::remove(gWork + QStringLiteral("Client_Update.pkg"));
    auto* protocol = new OpenPackageProtocol(QStringLiteral("Client_Update"), gWork);
    protocol->setGameTitle(QStringLiteral("Velmar Client Update - 1.0"));
    protocol->SetCrcMapKey(QStringLiteral("selfupdate"));
    ContentProtocols::RegisterProtocol(protocol);
    onProtocolThread(protocol, [] {});
    bool initialized = false;
    {
        SignalLog log(protocol);
        protocol->Initialize(package.url, gUnpack, false);
        for (int i = 0; i < 60000 && !log.has(QStringLiteral("Initialized")) && !log.has(QStringLiteral("Error:")); ++i)
            log.waitFor(QStringLiteral("Initialized"), 10);
        initialized = log.has(QStringLiteral("Initialized"));
        if (!initialized)
            std::fprintf(stderr, "Initialize: %s\n", qPrintable(log.events().join(QLatin1Char(' '))));
    }
    destroyProtocol(protocol);
    return initialized;
}

void BM_Initialize(benchmark::State& state)
{
    const Package& package = gPackages.at(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!initializeOnce(package)) {
            state.SkipWithError("not initialized");
            return;
        }
    }
}

void BM_CurlDirectoryAndZipinfo(benchmark::State& state)
{
    const Package& package = gPackages.at(static_cast<int>(state.range(0)));
    if (QStandardPaths::findExecutable(QStringLiteral("curl")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("zipinfo")).isEmpty()) {
        state.SkipWithError("curl or zipinfo is not installed");
        return;
    }
    const QString range = QStringLiteral("%1-%2").arg(package.directoryStart).arg(package.size - 1);
    for (auto _ : state) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "--noproxy", "*", "-r", range, "-o", "/dev/null", package.url});
        QProcess zipinfo;
        zipinfo.setStandardOutputFile(QProcess::nullDevice());
        const bool ok = curl.waitForFinished(120000) && curl.exitCode() == 0
            && (zipinfo.start(QStringLiteral("zipinfo"), {"-1", package.zipPath}), zipinfo.waitForFinished(120000))
            && zipinfo.exitCode() == 0;
        if (!ok) {
            state.SkipWithError("curl or zipinfo failed");
            return;
        }
    }
}

void BM_ManifestSave(benchmark::State& state)
{
    PackageFile model;
    if (!model.LoadFromManifest(gPackages.at(static_cast<int>(state.range(0))).manifest)) {
        state.SkipWithError("manifest not loaded");
        return;
    }
    const QString path = gWork + QStringLiteral("saved.pkg");
    for (auto _ : state)
        if (!model.SaveManifestFile(path)) {
            state.SkipWithError("not saved");
            return;
        }
    state.SetItemsProcessed(state.iterations() * model.GetNumberOfFiles());
}

void BM_ManifestLoad(benchmark::State& state)
{
    const QString path = gPackages.at(static_cast<int>(state.range(0))).manifest;
    for (auto _ : state) {
        PackageFile model;
        if (!model.LoadFromManifest(path)) {
            state.SkipWithError("manifest not loaded");
            return;
        }
        benchmark::DoNotOptimize(model.GetNumberOfFiles());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same bytes as the manifest written in one go and read back whole.
void BM_QFileWrite(benchmark::State& state)
{
    QFile source(gPackages.at(static_cast<int>(state.range(0))).manifest);
    source.open(QIODevice::ReadOnly);
    const QByteArray bytes = source.readAll();
    const QString path = gWork + QStringLiteral("raw.pkg");
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
}

void BM_QFileRead(benchmark::State& state)
{
    const QString path = gPackages.at(static_cast<int>(state.range(0))).manifest;
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll().size());
    }
}

BENCHMARK(BM_Initialize)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDirectoryAndZipinfo)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ManifestSave)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_QFileWrite)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ManifestLoad)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(BM_QFileRead)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir machineRoot;
    qputenv("VELMAR_MACHINE_ROOT", machineRoot.path().toUtf8());
    qputenv("no_proxy", "127.0.0.1");
    QCoreApplication app(argc, argv);
    RestTest::prepareMachine();
    RestTest::resetNetworkSettings();
    Velmar::Services::DebugService::init(); // the protocol threads are named through it
    DownloadService::init();
    ScopedSystemProxy noProxy;
    ScopedHostTable hosts;
    hosts.add(QStringLiteral("127.0.0.1"), {QHostAddress(QStringLiteral("127.0.0.1"))});
    ScopedRangeSessions sessions;

    QTemporaryDir dir;
    gWork = dir.filePath(QStringLiteral("work")) + QLatin1Char('/');
    gUnpack = dir.filePath(QStringLiteral("unpack")) + QLatin1Char('/');
    QDir().mkpath(gWork);
    QDir().mkpath(gUnpack);
    VelmarTest::HttpTestServer server;
    for (const int members : {100000, 200000}) {
        Package package;
        package.zipPath = dir.filePath(QStringLiteral("Client%1.zip").arg(members));
        if (!makePackage(package.zipPath, members)) {
            std::fprintf(stderr, "the %d-member package was not made\n", members);
            return 1;
        }
        const QByteArray route = QStringLiteral("/Client%1.zip").arg(members).toUtf8();
        server.route("GET", route, VelmarTest::rangeHandler(VelmarTest::BodySource::file(package.zipPath)));
        package.url = server.url(QString::fromUtf8(route)).toString();
        package.size = QFile(package.zipPath).size();
        package.directoryStart = directoryStart(package.zipPath);
        package.manifest = dir.filePath(QStringLiteral("Client%1.pkg").arg(members));
        if (!saveManifest(package.zipPath, package.manifest)) {
            std::fprintf(stderr, "the %d-member package's manifest was not made\n", members);
            return 1;
        }
        gPackages[members] = package;
    }

    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_Initialize/100000/iterations:3/real_time", "BM_CurlDirectoryAndZipinfo/100000/iterations:3/real_time",
         "Initialize, 100k members / curl -r of the directory + zipinfo -1"},
        {"BM_ManifestSave/100000/min_time:3.000/real_time", "BM_QFileWrite/100000/min_time:1.000/real_time",
         "manifest save, 100k / QFile write of its bytes"},
        {"BM_ManifestLoad/100000/min_time:3.000/real_time", "BM_QFileRead/100000/min_time:1.000/real_time",
         "manifest load, 100k / QFile read of its bytes"},
        {"BM_ManifestSave/200000/min_time:3.000/real_time", "BM_ManifestSave/100000/min_time:3.000/real_time",
         "manifest save, 200k / 100k (goal <= 2.2)"},
        {"BM_ManifestLoad/200000/min_time:3.000/real_time", "BM_ManifestLoad/100000/min_time:3.000/real_time",
         "manifest load, 200k / 100k (goal <= 2.2)"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    DownloadService::release();
    return 0;
}
