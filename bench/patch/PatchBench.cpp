// Patching beside what a user would reach for, on a 256 MiB old file and its new version (one
// block in a hundred changed, 4 KiB inserted near the start): planning a build from the new
// file's block signatures on 1 and 4 threads against `xdelta3 -e -s` and `zstd --patch-from`;
// applying the plan (old blocks copied, the rest from memory as if downloaded) against their
// decoders; and, printed at the end, the bytes a client fetches (remote spans plus the signature
// file) against each tool's patch and `rdiff delta`. A tool that is missing is skipped. Beside
// them, the new file unpacked as a stored member with content tags and without: the cost of
// scanning every byte for the tag's marker.

#include "bench/support/RealTimeRatioReporter.h"
#include "services/downloader/source/io/UnpackService.h"
#include "services/settings/SettingsManager.h"
#include "support/patch/FileSpanCopier.h"
#include "support/patch/PatchBuilder.h"
#include "support/patch/RollingChecksumReader.h"
#include "support/thread/ThreadPool.h"

#include <openssl/evp.h>

#include <QCoreApplication>
#include <QMap>
#include <QString>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Yarro::Patch;

namespace {

constexpr std::uint64_t kSize = 256ull << 20;
constexpr std::uint64_t kBlock = 4096;

std::string scratch()
{
    static const std::string dir = [] {
        char name[] = "/tmp/bench_patch_XXXXXX";
        return std::string(::mkdtemp(name));
    }();
    return dir;
}

std::string at(const char* name)
{
    return scratch() + "/" + name;
}

bool have(const char* tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

std::uint64_t sizeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

struct Pair {
    std::vector<std::uint8_t> newBytes;
    DiffData diff;
};

const Pair& pair()
{
    static const Pair p = [] {
        Pair made;
        std::vector<std::uint8_t> old(kSize);
        std::uint64_t state = 88172645463325252ull;
        for (std::uint64_t i = 0; i < kSize; i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            for (int b = 0; b < 8; ++b)
                old[i + b] = std::uint8_t(state >> (8 * b));
        }
        made.newBytes = old;
        for (std::uint64_t block = 50; block < kSize / kBlock; block += 100)
            made.newBytes[block * kBlock + 17] ^= 0xA5;
        std::vector<std::uint8_t> inserted(4096, 0x3C);
        made.newBytes.insert(made.newBytes.begin() + 1000, inserted.begin(), inserted.end());
        std::ofstream(at("old"), std::ios::binary).write(reinterpret_cast<const char*>(old.data()), old.size());
        std::ofstream(at("new"), std::ios::binary)
            .write(reinterpret_cast<const char*>(made.newBytes.data()), made.newBytes.size());

        DiffData& diff = made.diff;
        diff.mFileSize = made.newBytes.size();
        diff.mBlockSize = kBlock;
        diff.mBlockCount = (diff.mFileSize + kBlock - 1) / kBlock;
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        for (std::uint64_t i = 0; i < diff.mBlockCount; ++i) {
            const std::uint8_t* block = made.newBytes.data() + i * kBlock;
            const std::uint64_t n = std::min(kBlock, diff.mFileSize - i * kBlock);
            std::uint8_t digest[EVP_MAX_MD_SIZE];
            unsigned length = 0;
            EVP_DigestInit_ex(md, EVP_md5(), nullptr);
            EVP_DigestUpdate(md, block, n);
            EVP_DigestFinal_ex(md, digest, &length);
            diff.mSignatures.push_back({WeakChecksum(block, n), FoldDigest(digest)});
        }
        EVP_MD_CTX_free(md);
        return made;
    }();
    return p;
}

bool plan(BuiltFileInfo& info, int threads)
{
    info.mLocalPath = at("old").c_str();
    ErrorBase error;
    if (threads == 4)
        return PatchBuilder::GenerateBuiltFileInfo(pair().diff, info, error, nullptr, nullptr, nullptr);
    Yarro::Thread::ThreadPoolParameters one;
    one.mMinCount = one.mInitialCount = one.mMaxCount = 1;
    Yarro::Thread::ThreadPool pool(&one);
    return PatchBuilder::GenerateBuiltFileInfo(pair().diff, info, error, nullptr, nullptr, &pool);
}

void BM_PlanOurs(benchmark::State& state)
{
    pair();
    for (auto _ : state) {
        BuiltFileInfo info;
        if (!plan(info, int(state.range(0))))
            state.SkipWithError("planning failed");
    }
}

void tool(benchmark::State& state, const char* name, const std::string& command)
{
    pair();
    if (!have(name)) {
        state.SkipWithError((std::string(name) + " is not installed").c_str());
        return;
    }
    for (auto _ : state) {
        if (!run(command))
            state.SkipWithError(command.c_str());
    }
}

const std::string kZstdLong = "--long=29 --zstd=wlog=29";

void BM_XdeltaEncode(benchmark::State& state)
{
    tool(state, "xdelta3", "xdelta3 -e -f -s " + at("old") + " " + at("new") + " " + at("patch.xd"));
}

void BM_ZstdEncode(benchmark::State& state)
{
    tool(state, "zstd", "zstd -q -f " + kZstdLong + " --patch-from=" + at("old") + " " + at("new") + " -o " +
                            at("patch.zst"));
}

void BM_ApplyOurs(benchmark::State& state)
{
    BuiltFileInfo info;
    if (!plan(info, 4)) {
        state.SkipWithError("planning failed");
        return;
    }
    const std::string out = at("out.ours");
    for (auto _ : state) {
        ::unlink(out.c_str());
        FileSpanCopier copier;
        File remote;
        bool ok = copier.Open(at("old").c_str(), out.c_str());
        for (const auto& entry : info.mSpans) {
            const BuiltFileSpan& span = entry.second;
            if (span.mKind == kSpanLocal)
                ok = ok && copier.CopySpan(span.mSourceStart, span.mDestinationStart, span.mCount);
        }
        ok = ok && copier.Close() && remote.Open(out.c_str(), 3, 4, 1, 0);
        for (const auto& entry : info.mSpans) {
            const BuiltFileSpan& span = entry.second;
            if (span.mKind == kSpanRemote)
                ok = ok && remote.WriteAt(pair().newBytes.data() + span.mDestinationStart, span.mCount,
                                          std::int64_t(span.mDestinationStart));
        }
        if (!(ok && remote.Close()))
            state.SkipWithError("applying failed");
    }
    if (!run("cmp -s " + out + " " + at("new")))
        state.SkipWithError("the rebuilt file differs");
}

void BM_XdeltaDecode(benchmark::State& state)
{
    tool(state, "xdelta3", "xdelta3 -d -f -s " + at("old") + " " + at("patch.xd") + " " + at("out.xd"));
}

void BM_ZstdDecode(benchmark::State& state)
{
    tool(state, "zstd", "zstd -d -q -f " + kZstdLong + " --patch-from=" + at("old") + " " + at("patch.zst") +
                            " -o " + at("out.zst"));
}

void printBytesToFetch()
{
    BuiltFileInfo info;
    if (!plan(info, 4))
        return;
    const std::uint64_t ours = info.mRemoteTotal + 48 + pair().diff.mBlockCount * sizeof(BlockSignature);
    std::printf("bytes to fetch, ours (remote spans %llu + signature file): %llu\n",
                static_cast<unsigned long long>(info.mRemoteTotal), static_cast<unsigned long long>(ours));
    std::map<std::string, std::uint64_t> theirs;
    if (sizeOf(at("patch.xd")))
        theirs["xdelta3 patch"] = sizeOf(at("patch.xd"));
    if (sizeOf(at("patch.zst")))
        theirs["zstd --patch-from patch"] = sizeOf(at("patch.zst"));
    if (have("rdiff") && run("rdiff -b 4096 signature " + at("old") + " " + at("sig.rd") + " && rdiff delta " +
                             at("sig.rd") + " " + at("new") + " " + at("delta.rd")))
        theirs["rdiff delta"] = sizeOf(at("delta.rd"));
    for (const auto& entry : theirs)
        std::printf("bytes ratio ours / %s (%llu): %.2f\n", entry.first.c_str(),
                    static_cast<unsigned long long>(entry.second), double(ours) / double(entry.second));
}

} // namespace

// The new file written as one stored member through an unpack stream, in 1 MiB chunks on this
// thread. With tags every byte is scanned for the marker (the file has none, so all of it is).
void BM_StoredUnpack(benchmark::State& state)
{
    const Pair& p = pair();
    const bool tagged = state.range(0) != 0;
    const quint32 crc = quint32(crc32(0, p.newBytes.data(), uInt(p.newBytes.size())));
    const QString root = QString::fromStdString(at("unpack"));
    QMap<QString, QString> tags;
    if (tagged)
        tags.insert(QStringLiteral("bench"), QStringLiteral("stored unpack"));
    Velmar::Downloader::UnpackService::init();
    UnpackStreamFileId id = 0;
    for (auto _ : state) {
        state.PauseTiming();
        run("rm -rf " + at("unpack") + " && mkdir -p " + at("unpack") + " && sync");
        state.ResumeTiming();
        Velmar::Downloader::IUnpackStream* stream
            = Velmar::Downloader::UnpackService::GetUnpackStream(QStringLiteral("bench"), root, tags);
        const qint64 size = qint64(p.newBytes.size());
        if (stream->createUnpackFile(++id, QStringLiteral("bench"), QStringLiteral("new.bin"), size, size, 0x5421,
                                     0x6000, 0x20, Velmar::Downloader::UnpackType::Stored, crc, false, false)
            != 0) {
            state.SkipWithError("createUnpackFile failed");
            break;
        }
        Velmar::Downloader::IUnpackStreamFile* file = stream->getUnpackFile(id);
        bool complete = false;
        for (qint64 offset = 0; offset < size && file;) {
            const quint32 n = quint32(std::min<qint64>(1 << 20, size - offset));
            quint32 written = 0;
            if (!file->processChunk(const_cast<std::uint8_t*>(p.newBytes.data()) + offset, n, {}, written, complete)) {
                state.SkipWithError("processChunk failed");
                break;
            }
            offset += n;
        }
        if (!complete)
            state.SkipWithError("the member did not complete");
        Velmar::Downloader::UnpackService::DestroyUnpackStream(stream);
    }
    Velmar::Downloader::UnpackService::release();
    state.SetBytesProcessed(state.iterations() * qint64(p.newBytes.size()));
}

BENCHMARK(BM_PlanOurs)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_XdeltaEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZstdEncode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ApplyOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_XdeltaDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ZstdDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_StoredUnpack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Settings of a machine of the benchmark's own: the unpack stream reads them.
    qputenv("VELMAR_MACHINE_ROOT", QByteArray::fromStdString(at("machine")));
    Velmar::Services::SettingsManager::init(QString());
    benchmark::Initialize(&argc, argv);
    VelmarBench::RealTimeRatioReporter reporter({
        {"BM_PlanOurs/1/iterations:3/real_time", "BM_XdeltaEncode/iterations:2/real_time", "plan (1 thread) / xdelta3 -e"},
        {"BM_PlanOurs/4/iterations:3/real_time", "BM_XdeltaEncode/iterations:2/real_time", "plan (4 threads) / xdelta3 -e"},
        {"BM_PlanOurs/4/iterations:3/real_time", "BM_ZstdEncode/iterations:2/real_time", "plan (4 threads) / zstd --patch-from"},
        {"BM_ApplyOurs/iterations:3/real_time", "BM_XdeltaDecode/iterations:2/real_time", "apply / xdelta3 -d"},
        {"BM_ApplyOurs/iterations:3/real_time", "BM_ZstdDecode/iterations:2/real_time", "apply / zstd -d --patch-from"},
        {"BM_StoredUnpack/1/iterations:3/real_time", "BM_StoredUnpack/0/iterations:3/real_time",
         "stored unpack with tags / without"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printBytesToFetch();
    run("rm -rf " + scratch());
    benchmark::Shutdown();
    return 0;
}
