// The setup's package path beside what a user would reach for: the package unpack (the zip
// reader on the mapped package, every file made by the no-follow create) against `unzip -o -q`,
// with files per second and the peak resident size, of two packages (the argument): about 1 GB
// of 10,000 small text files and one 500 MiB deflated entry, and a real client's shape, about
// 1 GiB in 20,000 files, mostly incompressible (eight 100 MiB packs, 20,000 files of 1 to 16 KiB); the reader's inflate of the large entry against python3's
// zlib.decompressobj(-15); and a 1 GiB loopback download against `curl -o`.

#include "ThinSetup/controllers/UpdateDownloadController.h"
#include "ThinSetup/controllers/UpdateUnpackWorker.h"
#include "ThinSetup/zip/zipReader.h"
#include "bench/support/RealTimeRatioReporter.h"
#include "bench/support/Scratch.h"
#include "helpers/HttpTestServer.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using namespace Velmar::ThinSetup;

namespace {

using VelmarBench::scratch;
using VelmarBench::at;
using VelmarBench::run;
using VelmarBench::freshFolder;

double peakResidentMiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// About 1 GB unpacked: 10,000 small text files in 50 folders and 500 MiB of word text deflated,
// written a MiB at a time.
const std::string& textPackage()
{
    static const std::string path = [] {
        const std::string zip = at("package.zip");
        run("python3 -c 'import random,sys,zipfile\nr=random.Random(2)\nw=[b\"alpha\",b\"beta\",b\"gamma\",b\"delta\\n\"]\n"
            "z=zipfile.ZipFile(sys.argv[1],\"w\")\nfor i in range(10000):\n z.writestr(\"small/%02d/f%05d.txt\"%(i%50,i),"
            "b\" \".join(r.choices(w,k=800)),zipfile.ZIP_DEFLATED)\n"
            "info=zipfile.ZipInfo(\"big/text.txt\",(2024,5,1,12,0,0))\ninfo.compress_type=zipfile.ZIP_DEFLATED\n"
            "with z.open(info,\"w\") as f:\n for _ in range(500):\n  f.write(b\" \".join(r.choices(w,k=1024*1024//6))+b\"\\n\")\n"
            "z.close()' " +
            zip);
        return zip;
    }();
    return path;
}

// About 1 GiB unpacked in 20,008 files: eight 100 MiB random packs and 20,000 random files of 1 to
// 16 KiB in 100 folders, deflated at the fast level as a build's packager does.
const std::string& clientPackage()
{
    static const std::string path = [] {
        const std::string zip = at("client.zip");
        run("python3 -c 'import random,sys,zipfile\nr=random.Random(4)\n"
            "z=zipfile.ZipFile(sys.argv[1],\"w\",zipfile.ZIP_DEFLATED,compresslevel=1)\n"
            "for i in range(8):\n with z.open(\"resources/pack%d.pak\"%i,\"w\") as f:\n"
            "  for _ in range(100): f.write(r.randbytes(1<<20))\n"
            "for i in range(20000):\n z.writestr(\"resources/ui/d%02d/f%05d.png\"%(i%100,i),r.randbytes(1024+i*104729%(15*1024)))\n"
            "z.close()' " +
            zip);
        return zip;
    }();
    return path;
}

const std::string& package(int64_t shape)
{
    return shape == 0 ? textPackage() : clientPackage();
}

struct PackageCounts {
    qint64 bytes = 0;
    int files = 0;
};

PackageCounts counts(int64_t shape)
{
    QFile file(QString::fromStdString(package(shape)));
    file.open(QIODevice::ReadOnly);
    zipReader reader;
    reader.Init(file.map(0, file.size()), file.size());
    return {reader.GetTotalUncompressedSize(), reader.GetFileCount()};
}

void BM_SetupUnpack(benchmark::State& state)
{
    const PackageCounts made = counts(state.range(0));
    const std::string root = QString::fromLocal8Bit(qgetenv("VELMAR_MACHINE_ROOT")).toStdString() + "/C/Staged";
    const double before = peakResidentMiB();
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(root);
        ::sync();
        state.ResumeTiming();
        UpdateUnpackWorker worker(QString::fromStdString(package(state.range(0))), QString::fromStdString(root) + QLatin1Char('/'));
        bool failed = false;
        QObject::connect(&worker, &UpdateUnpackWorker::unpackError, [&](int, const QString&) { failed = true; });
        worker.doUnpack();
        if (failed)
            state.SkipWithError("unpack failed");
    }
    state.SetBytesProcessed(state.iterations() * made.bytes);
    state.counters["files"] = benchmark::Counter(double(made.files) * state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
    freshFolder(root);
}

void BM_Unzip(benchmark::State& state)
{
    const std::string root = at("unzip");
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(root);
        ::sync();
        state.ResumeTiming();
        run("unzip -o -q -d '" + root + "' '" + package(state.range(0)) + "'");
    }
    const PackageCounts made = counts(state.range(0));
    state.SetBytesProcessed(state.iterations() * made.bytes);
    state.counters["files"] = benchmark::Counter(double(made.files) * state.iterations(), benchmark::Counter::kIsRate);
    freshFolder(root);
}

struct NullSink : ZipReaderCallback {
    qint64 written = 0;
    bool write(const void*, size_t length) override
    {
        written += qint64(length);
        return true;
    }
    bool finish() override { return true; }
};

void BM_InflateReader(benchmark::State& state)
{
    QFile file(QString::fromStdString(textPackage()));
    file.open(QIODevice::ReadOnly);
    zipReader reader;
    reader.Init(file.map(0, file.size()), file.size());
    const int big = reader.GetFileCount() - 1;
    ZipEntry entry;
    reader.GetFileHeader(big, entry);
    for (auto _ : state) {
        NullSink sink;
        if (!reader.ExtractFile(big, sink) || sink.written != qint64(entry.uncompressedSize))
            state.SkipWithError("not extracted");
    }
    state.SetBytesProcessed(state.iterations() * qint64(entry.uncompressedSize));
}

void BM_InflatePython(benchmark::State& state)
{
    const std::string command =
        "python3 -c 'import struct,sys,zipfile,zlib\np=sys.argv[1]\ni=zipfile.ZipFile(p).getinfo(\"big/text.txt\")\n"
        "f=open(p,\"rb\")\nf.seek(i.header_offset)\nh=f.read(30)\nn,e=struct.unpack(\"<HH\",h[26:30])\n"
        "f.seek(i.header_offset+30+n+e)\nd=zlib.decompressobj(-15)\nleft=i.compress_size\nout=0\nwhile left:\n"
        " c=f.read(min(left,1<<20))\n left-=len(c)\n out+=len(d.decompress(c))\nout+=len(d.flush())\n"
        "assert out==i.file_size' " +
        textPackage();
    for (auto _ : state)
        run(command);
}

constexpr qint64 kDownloadSize = 1LL << 30;

VelmarTest::HttpTestServer& server()
{
    static VelmarTest::HttpTestServer s;
    static const bool routed = [] {
        s.route("GET", "/VelmarUpdate.zip", [](const VelmarTest::HttpRequest&) {
            VelmarTest::HttpResponse response;
            response.source = VelmarTest::BodySource::pattern(kDownloadSize);
            return response;
        });
        return true;
    }();
    (void)routed;
    return s;
}

void BM_SetupDownload(benchmark::State& state)
{
    const QString url = server().url(QStringLiteral("/VelmarUpdate.zip")).toString();
    const QString target = QString::fromStdString(at("download.zip"));
    UpdateDownloadController controller(nullptr);
    for (auto _ : state) {
        QEventLoop loop;
        bool complete = false;
        QObject::connect(&controller, &UpdateDownloadController::fileDownloadComplete, &loop, [&] {
            complete = true;
            loop.quit();
        });
        QObject::connect(&controller, &UpdateDownloadController::fileDownloadFailed, &loop, &QEventLoop::quit);
        if (controller.startFileDownload(url, target, true))
            loop.exec();
        if (!complete)
            state.SkipWithError("download failed");
    }
    state.SetBytesProcessed(state.iterations() * kDownloadSize);
}

void BM_Curl(benchmark::State& state)
{
    const std::string command =
        "curl -s -o '" + at("curl.zip") + "' '" + server().url(QStringLiteral("/VelmarUpdate.zip")).toString().toStdString() + "'";
    for (auto _ : state)
        run(command);
    state.SetBytesProcessed(state.iterations() * kDownloadSize);
}

} // namespace

// The argument picks the package: 0 the text one, 1 the client-shaped one.
BENCHMARK(BM_SetupUnpack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Arg(0)->Arg(1);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)->Arg(0)->Arg(1);
BENCHMARK(BM_InflateReader)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InflatePython)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SetupDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A machine of the benchmark's own: its drive folder holds the staging folder.
    const QString machine = scratch().path() + QStringLiteral("/machine");
    qputenv("VELMAR_MACHINE_ROOT", machine.toLocal8Bit());
    run("mkdir -p '" + machine.toStdString() + "/C'");
    Velmar::Services::SettingsManager::init(QString());
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_SetupUnpack/0/iterations:2/real_time", "BM_Unzip/0/iterations:2/real_time",
         "setup unpack / unzip -o -q, 1 GB in 10,001 files"},
        {"BM_SetupUnpack/1/iterations:2/real_time", "BM_Unzip/1/iterations:2/real_time",
         "setup unpack / unzip -o -q, 1 GiB in 20,008 files"},
        {"BM_InflateReader/iterations:3/real_time", "BM_InflatePython/iterations:3/real_time",
         "zip reader inflate / python3 zlib.decompressobj(-15)"},
        {"BM_SetupDownload/iterations:2/real_time", "BM_Curl/iterations:2/real_time", "setup download / curl -o"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
