// Unpacking beside what a user would reach for: the resumable inflater driven as an unpack file
// drives it (512 KiB chunks, a save every fifth) against one zlib inflate() call and python3's
// zlib.decompressobj(-15), with the cost of one save; the unpack service fed a local zip of about
// 1 GiB unpacked (10,000 small members, a large deflated one, a large stored one) on 1, 2 and 4
// threads against `unzip -q -o -d`; and a 70,000-member directory against python3's infolist() and `zipinfo -1`.

#include "bench/support/RealTimeRatioReporter.h"
#include "bench/support/Scratch.h"
#include "services/downloader/MemBuffer.h"
#include "services/downloader/source/io/DeflateStreamDecompressor.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Velmar::Downloader;
using ZLibDecompressor::DeflateStreamDecompressor;

namespace {

using VelmarBench::scratch;
using VelmarBench::at;
using VelmarBench::run;
using VelmarBench::freshFolder;

constexpr int kChunk = 512 * 1024;

QByteArray readAll(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// 64 MiB of word text as raw deflate (level 6), and its size inflated.
struct Stream {
    QByteArray raw;
    qint64 plainSize = 0;
};

const Stream& stream()
{
    static const Stream s = [] {
        run("python3 -c 'import random,zlib,sys\nr=random.Random(1)\nw=[b\"alpha\",b\"beta\",b\"gamma\",b\"delta\\n\","
            "b\"lorem\",b\"ipsum\",b\"dolor\"]\nd=b\" \".join(r.choices(w,k=64*1024*1024//5))[:64*1024*1024]\n"
            "c=zlib.compressobj(6,zlib.DEFLATED,-15)\nopen(sys.argv[1],\"wb\").write(c.compress(d)+c.flush())' " +
            at("text.raw"));
        Stream made;
        made.raw = readAll(at("text.raw"));
        made.plainSize = 64 * 1024 * 1024;
        return made;
    }();
    return s;
}

void BM_InflateAsUnpacked(benchmark::State& state)
{
    const Stream& s = stream();
    const QString statePath = QString::fromStdString(at("bench_stream"));
    for (auto _ : state) {
        DeflateStreamDecompressor d;
        d.Init();
        qint64 out = 0;
        int chunks = 0;
        for (int offset = 0; offset < s.raw.size(); offset += kChunk) {
            const int n = std::min(kChunk, s.raw.size() - offset);
            d.StartBuffer(s.raw.constData() + offset, n);
            do {
                d.Decompress();
                out += d.GetDecompressedBytes();
            } while (d.HasMoreOutput());
            if (++chunks % 5 == 0 && d.NeedsMoreInput())
                d.SaveStream(statePath);
        }
        if (out != s.plainSize)
            state.SkipWithError("wrong size");
    }
    state.SetBytesProcessed(state.iterations() * s.plainSize);
}

void BM_InflateZlibOneCall(benchmark::State& state)
{
    const Stream& s = stream();
    std::vector<unsigned char> out(size_t(s.plainSize));
    for (auto _ : state) {
        z_stream z {};
        inflateInit2(&z, -15);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.raw.constData()));
        z.avail_in = uInt(s.raw.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        inflateEnd(&z);
    }
    state.SetBytesProcessed(state.iterations() * s.plainSize);
}

void BM_InflatePython(benchmark::State& state)
{
    stream();
    const std::string command = "python3 -c 'import sys,zlib\nd=zlib.decompressobj(-15)\n"
                                "o=d.decompress(open(sys.argv[1],\"rb\").read())+d.flush()\nassert len(o)==64*1024*1024' " +
                                at("text.raw");
    for (auto _ : state)
        run(command);
}

void BM_SaveOnce(benchmark::State& state)
{
    const Stream& s = stream();
    DeflateStreamDecompressor d;
    d.StartBuffer(s.raw.constData(), kChunk * 3);
    do
        d.Decompress();
    while (d.HasMoreOutput());
    const QString statePath = QString::fromStdString(at("save_once"));
    for (auto _ : state)
        d.SaveStream(statePath);
}

// The package, about 1 GiB unpacked (a 320 MiB zip): 10,000 small members, 768 MiB of text
// deflated and 256 MiB of random bytes stored, the two large ones written a MiB at a time so
// that making them takes no more memory than that. It lives in the scratch folder, which goes
// when the program ends.
const std::string& package()
{
    static const std::string path = [] {
        const std::string zip = at("package.zip");
        run("python3 -c 'import random,sys,zipfile\nr=random.Random(2)\nw=[b\"alpha\",b\"beta\",b\"gamma\",b\"delta\\n\"]\n"
            "z=zipfile.ZipFile(sys.argv[1],\"w\")\nfor i in range(10000):\n z.writestr(\"small/%02d/f%05d.txt\"%(i%50,i),"
            "b\" \".join(r.choices(w,k=800)),zipfile.ZIP_DEFLATED)\n"
            "def member(name,method,mib,piece):\n info=zipfile.ZipInfo(name,(2024,5,1,12,0,0))\n"
            " info.compress_type=method\n with z.open(info,\"w\") as f:\n  for _ in range(mib):\n   f.write(piece())\n"
            "member(\"big/text.txt\",zipfile.ZIP_DEFLATED,768,lambda:b\" \".join(r.choices(w,k=1024*1024//6))+b\"\\n\")\n"
            "member(\"big/random.bin\",zipfile.ZIP_STORED,256,lambda:r.randbytes(1024*1024))\nz.close()' " +
            zip);
        return zip;
    }();
    return path;
}

struct Member {
    QString name;
    qint64 offset, packed, unpacked;
    quint32 crc;
    int method;
    quint16 dosDate, dosTime;
};

std::vector<Member> membersOf(const QByteArray& archive)
{
    MemBuffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(archive.constData())),
                     static_cast<unsigned>(archive.size()), false);
    ZipFileInfo info;
    info.ReadCentralDirectory(buffer, archive.size());
    std::vector<Member> members;
    for (const ZipFileEntryInfo* r : info.records()) {
        const auto* p = reinterpret_cast<const unsigned char*>(archive.constData()) + r->localHeaderOffset;
        const qint64 data = r->localHeaderOffset + 30 + (p[26] | p[27] << 8) + (p[28] | p[29] << 8);
        members.push_back({r->name, data, r->compressedSize, r->uncompressedSize, r->crc, r->compressionMethod,
                           r->dosDate, r->dosTime});
    }
    return members;
}

void BM_ServiceUnpack(benchmark::State& state)
{
    Velmar::Services::writeSetting(Velmar::Services::SETTING_MaxUnpackServiceThreads, int(state.range(0)));
    UnpackService::init();
    QFile file(QString::fromStdString(package()));
    file.open(QIODevice::ReadOnly);
    const QByteArray archive = file.readAll();
    const std::vector<Member> members = membersOf(archive);
    const QString root = scratch().path() + QStringLiteral("/service");
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(root.toStdString());
        for (int i = 0; i < 50; ++i)
            QDir().mkpath(root + QStringLiteral("/small/%1").arg(i, 2, 10, QLatin1Char('0')));
        QDir().mkpath(root + QStringLiteral("/big"));
        ::sync();
        state.ResumeTiming();
        IUnpackStream* s = UnpackService::GetUnpackStream("bench", root, {});
        std::vector<qint64> next(members.size() + 1, 0);
        std::mutex lock;
        std::condition_variable done;
        std::atomic<size_t> left(members.size());
        auto queueNext = [&](UnpackStreamFileId id) {
            const Member& m = members[size_t(id - 1)];
            const qint64 from = next[size_t(id)];
            const qint64 n = std::min<qint64>(m.method == 8 ? kChunk : 4 * kChunk, m.packed - from);
            next[size_t(id)] = from + n;
            s->processFileChunk(id, const_cast<char*>(archive.constData()) + m.offset + from, quint32(n), {});
        };
        QObject::connect(
            s, &IUnpackStream::UnpackFileChunkProcessed, s,
            [&](UnpackStreamFileId id, qint64, qint64, bool complete) {
                if (!complete)
                    return queueNext(id);
                if (--left == 0) {
                    std::lock_guard<std::mutex> guard(lock);
                    done.notify_all();
                }
            },
            Qt::DirectConnection);
        for (size_t i = 0; i < members.size(); ++i)
            s->createUnpackFile(UnpackStreamFileId(i + 1), "bench", members[i].name, members[i].packed,
                                members[i].unpacked, members[i].dosDate, members[i].dosTime, 0x20, UnpackType::code(members[i].method), members[i].crc,
                                false, true);
        for (size_t i = 0; i < members.size(); ++i)
            queueNext(UnpackStreamFileId(i + 1));
        std::unique_lock<std::mutex> wait(lock);
        done.wait(wait, [&] { return left.load() == 0; });
        wait.unlock();
        UnpackService::DestroyUnpackStream(s);
    }
    UnpackService::release();
}

void BM_Unzip(benchmark::State& state)
{
    const std::string root = at("unzip");
    for (auto _ : state) {
        state.PauseTiming();
        freshFolder(root);
        ::sync();
        state.ResumeTiming();
        run("unzip -q -o -d '" + root + "' '" + package() + "'");
    }
}

const std::string& manyMembers()
{
    static const std::string path = [] {
        const std::string zip = at("many.zip");
        run("python3 -c 'import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],\"w\")\nfor i in range(70000):\n"
            " z.writestr(\"f/%05d\"%i,b\"\")\nz.close()' " +
            zip);
        return zip;
    }();
    return path;
}

void BM_DirectoryOurs(benchmark::State& state)
{
    const QByteArray archive = readAll(manyMembers());
    for (auto _ : state) {
        MemBuffer buffer(reinterpret_cast<unsigned char*>(const_cast<char*>(archive.constData())),
                         static_cast<unsigned>(archive.size()), false);
        ZipFileInfo info;
        if (!info.ReadCentralDirectory(buffer, archive.size()) || info.records().size() != 70000)
            state.SkipWithError("not read");
    }
}

void BM_DirectoryPython(benchmark::State& state)
{
    const std::string command =
        "python3 -c 'import sys,zipfile\nassert len(zipfile.ZipFile(sys.argv[1]).infolist())==70000' " + manyMembers();
    for (auto _ : state)
        run(command);
}

void BM_DirectoryZipinfo(benchmark::State& state)
{
    const std::string command = "zipinfo -1 '" + manyMembers() + "' > /dev/null";
    for (auto _ : state)
        run(command);
}

} // namespace

BENCHMARK(BM_InflateAsUnpacked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateZlibOneCall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflatePython)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveOnce)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ServiceUnpack)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_DirectoryOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DirectoryPython)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DirectoryZipinfo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Settings of a machine of the benchmark's own, so that the thread count can be set.
    qputenv("VELMAR_MACHINE_ROOT", (scratch().path() + QStringLiteral("/machine")).toLocal8Bit());
    Velmar::Services::SettingsManager::init(QString());
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_InflateAsUnpacked/real_time", "BM_InflateZlibOneCall/real_time", "inflate as unpacked / one zlib inflate()"},
        {"BM_InflateAsUnpacked/real_time", "BM_InflatePython/iterations:3/real_time",
         "inflate as unpacked / python3 zlib.decompressobj(-15)"},
        {"BM_ServiceUnpack/1/iterations:2/real_time", "BM_Unzip/iterations:2/real_time", "service, 1 thread / unzip"},
        {"BM_ServiceUnpack/2/iterations:2/real_time", "BM_Unzip/iterations:2/real_time", "service, 2 threads / unzip"},
        {"BM_ServiceUnpack/4/iterations:2/real_time", "BM_Unzip/iterations:2/real_time", "service, 4 threads / unzip"},
        {"BM_DirectoryOurs/real_time", "BM_DirectoryPython/iterations:3/real_time", "70,000-member directory / python3 infolist()"},
        {"BM_DirectoryOurs/real_time", "BM_DirectoryZipinfo/iterations:3/real_time", "70,000-member directory / zipinfo -1"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
