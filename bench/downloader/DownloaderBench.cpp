// The downloader's checksums and files beside what a user would reach for: CRC-32 against zlib's
// crc32() in memory and python3's zlib.crc32 over a file in the same 1 MiB blocks; CRC map loads
// and saves and parameter lines against reading and writing the same bytes with QFile (at 100k
// and 200k entries, to show they grow linearly); a verification of names under other capitals
// against one of names as the map keeps them; and the HTML test on 1 MB of "<b".

#include "bench/support/RealTimeRatioReporter.h"
#include "bench/support/Scratch.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/CRCMapFactory.h"
#include "services/downloader/CRCMapVerifyProgressProxy.h"
#include "services/downloader/Parameterizer.h"
#include "services/downloader/StringHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using Velmar::Downloader::CRCMap;
using Velmar::Downloader::CRCMapFactory;
using Velmar::Downloader::CRCMapVerifyProgressProxy;
using Velmar::Downloader::Parameterizer;

namespace {

using VelmarBench::scratch;

constexpr qint64 kGiB = 1024LL * 1024 * 1024;
constexpr int kBuffer = 64 * 1024 * 1024; // 16 passes make 1 GiB

const std::vector<unsigned char>& memoryData()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(kBuffer);
        std::mt19937 engine(1);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(engine());
        return bytes;
    }();
    return data;
}

void BM_Crc32Ours(benchmark::State& state)
{
    const auto& data = memoryData();
    for (auto _ : state) {
        quint32 reg = CRCMap::GetCRCInitialValue();
        for (qint64 done = 0; done < kGiB; done += kBuffer)
            reg = CRCMap::CalculateCRC(reg, data.data(), kBuffer);
        benchmark::DoNotOptimize(reg);
    }
    state.SetBytesProcessed(state.iterations() * kGiB);
}

void BM_Crc32Zlib(benchmark::State& state)
{
    const auto& data = memoryData();
    for (auto _ : state) {
        uLong crc = crc32(0, nullptr, 0);
        for (qint64 done = 0; done < kGiB; done += kBuffer)
            crc = crc32(crc, data.data(), kBuffer);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * kGiB);
}

// 256 MiB on disk, read once beforehand so that both sides read from the page cache.
const QString& crcFile()
{
    static const QString path = [] {
        const QString file = scratch().path() + QStringLiteral("/file.bin");
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const auto& data = memoryData();
        for (int i = 0; i < 4; ++i)
            out.write(reinterpret_cast<const char*>(data.data()), kBuffer);
        out.close();
        CRCMap::CalculateCRCForFile(file);
        return file;
    }();
    return path;
}

void BM_CrcFileOurs(benchmark::State& state)
{
    const QString& path = crcFile();
    for (auto _ : state)
        benchmark::DoNotOptimize(CRCMap::CalculateCRCForFile(path));
    state.SetBytesProcessed(state.iterations() * 4LL * kBuffer);
}

void BM_CrcFilePython(benchmark::State& state)
{
    const std::string command =
        "python3 -c 'import sys,zlib\nc=0\nf=open(sys.argv[1],\"rb\")\nwhile True:\n b=f.read(1048576)\n"
        " if not b: break\n c=zlib.crc32(b,c)\nprint(c)' '"
        + crcFile().toStdString() + "' > /dev/null";
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.c_str()));
    state.SetBytesProcessed(state.iterations() * 4LL * kBuffer);
}

// A map file of `count` entries, written once per count.
QString mapFile(int count)
{
    const QString path = scratch().path() + QStringLiteral("/map-%1.crc").arg(count);
    if (!QFile::exists(path)) {
        CRCMap* map = CRCMapFactory::instance()->getCRCMap(path);
        for (int i = 0; i < count; ++i)
            map->AddModify(QStringLiteral("data/folder%1/File Name %2.pak").arg(i % 97).arg(i),
                           static_cast<quint32>(i * 2654435761u), i * 1000LL, QStringLiteral("1df98488909e"));
        map->Save();
        CRCMapFactory::instance()->releaseCRCMap(map);
    }
    return path;
}

void BM_MapLoad(benchmark::State& state)
{
    const QString path = mapFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CRCMap* map = CRCMapFactory::instance()->getCRCMap(path);
        map->Clear();
        benchmark::DoNotOptimize(map->Load());
        CRCMapFactory::instance()->releaseCRCMap(map);
    }
}

void BM_QFileRead(benchmark::State& state)
{
    const QString path = mapFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(file.readAll());
    }
}

void BM_MapSave(benchmark::State& state)
{
    const QString source = mapFile(static_cast<int>(state.range(0)));
    const QString path = scratch().path() + QStringLiteral("/saved-%1.crc").arg(state.range(0));
    QFile::remove(path);
    QFile::copy(source, path);
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(path);
    map->Load();
    for (auto _ : state)
        benchmark::DoNotOptimize(map->Save());
    CRCMapFactory::instance()->releaseCRCMap(map);
}

// The same bytes, written and flushed to disk as Save does.
void BM_QFileWrite(benchmark::State& state)
{
    QFile source(mapFile(static_cast<int>(state.range(0))));
    source.open(QIODevice::ReadOnly);
    const QByteArray bytes = source.readAll();
    const QString path = scratch().path() + QStringLiteral("/raw-%1.crc").arg(state.range(0));
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.flush();
        ::fsync(file.handle());
    }
}

QStringList mapLines(int count)
{
    QString text;
    Velmar::Downloader::StringHelpers::LoadQStringFromFile(mapFile(count), text);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void BM_ParameterizerParsePack(benchmark::State& state)
{
    const QStringList lines = mapLines(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QString all;
        for (const QString& line : lines) {
            Parameterizer p;
            p.Parse(line, true);
            QString packed;
            p.GetPackedParameterString(packed, QString());
            all += packed;
        }
        benchmark::DoNotOptimize(all);
    }
}

// Two trees of the same 10000 files, one with capitals in every name, and a map of lower-case keys.
QString verifyTree(bool capitals)
{
    const QString root = scratch().path() + (capitals ? QStringLiteral("/Caps/") : QStringLiteral("/lower/"));
    if (!QDir(root).exists()) {
        for (int i = 0; i < 10000; ++i) {
            const QString name = capitals ? QStringLiteral("Dir%1/File%2.TXT").arg(i % 50).arg(i)
                                          : QStringLiteral("dir%1/file%2.txt").arg(i % 50).arg(i);
            QDir().mkpath(QFileInfo(root + name).absolutePath());
            QFile file(root + name);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray::number(i));
        }
    }
    return root;
}

void verifyOnce(const QString& root)
{
    const QString path = scratch().path() + QStringLiteral("/verify.crc");
    CRCMap* map = CRCMapFactory::instance()->getCRCMap(path);
    map->Clear();
    for (int i = 0; i < 10000; ++i)
        map->AddModify(QStringLiteral("dir%1/file%2.txt").arg(i % 50).arg(i), 0, 0, QString());
    CRCMapVerifyProgressProxy* proxy = map->VerifyBegin(false, root, QString());
    std::promise<void> done;
    QObject::connect(proxy, &CRCMapVerifyProgressProxy::verifyCompleted, proxy, [&] { done.set_value(); },
                     Qt::DirectConnection);
    proxy->Start();
    done.get_future().wait();
    map->VerifyEnd(proxy);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    CRCMapFactory::instance()->releaseCRCMap(map);
}

void BM_VerifyCapitals(benchmark::State& state)
{
    const QString root = verifyTree(true);
    for (auto _ : state)
        verifyOnce(root);
}

void BM_VerifyLowerCase(benchmark::State& state)
{
    const QString root = verifyTree(false);
    for (auto _ : state)
        verifyOnce(root);
}

void BM_HtmlTagOnLongText(benchmark::State& state)
{
    const QString text = QStringLiteral("<b").repeated(500000);
    for (auto _ : state)
        benchmark::DoNotOptimize(Velmar::Downloader::StringHelpers::containsHtmlTag(text));
}

} // namespace

BENCHMARK(BM_Crc32Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Crc32Zlib)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CrcFileOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CrcFilePython)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MapLoad)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QFileRead)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapSave)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QFileWrite)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParameterizerParsePack)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VerifyCapitals)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_VerifyLowerCase)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HtmlTagOnLongText)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_Crc32Ours/real_time", "BM_Crc32Zlib/real_time", "CRC-32 in memory / zlib crc32()"},
        {"BM_CrcFileOurs/real_time", "BM_CrcFilePython/iterations:5/real_time", "CRC-32 of a file / python3 zlib.crc32"},
        {"BM_MapLoad/100000/real_time", "BM_QFileRead/100000/real_time", "map Load 100k / QFile read"},
        {"BM_MapLoad/200000/real_time", "BM_MapLoad/100000/real_time", "map Load 200k / 100k"},
        {"BM_MapSave/100000/real_time", "BM_QFileWrite/100000/real_time", "map Save 100k / QFile write+fsync"},
        {"BM_MapSave/200000/real_time", "BM_MapSave/100000/real_time", "map Save 200k / 100k"},
        {"BM_ParameterizerParsePack/100000/real_time", "BM_QFileRead/100000/real_time", "parse+pack 100k lines / QFile read"},
        {"BM_ParameterizerParsePack/200000/real_time", "BM_ParameterizerParsePack/100000/real_time", "parse+pack 200k / 100k"},
        {"BM_VerifyCapitals/iterations:3/real_time", "BM_VerifyLowerCase/iterations:3/real_time", "verify 10k capitals / lower-case"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
