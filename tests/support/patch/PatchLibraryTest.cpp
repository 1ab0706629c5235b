#include "PatchTestSupport.h"

#include "support/patch/FileSpanCopier.h"
#include "support/patch/PatchBuilder.h"
#include "support/patch/RollingChecksumReader.h"
#include "support/patch/Serializer.h"
#include "support/thread/ThreadPool.h"

#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace Yarro::Patch;
using namespace PatchTest;

namespace {

constexpr std::uint32_t L = kSpanLocal;
constexpr std::uint32_t R = kSpanRemote;

// Records the progress events of a build.
struct Events : PatchBuilder::GenerateBuiltFileInfoEventCallback {
    void GenerateBuiltFileInfoEvent(const DiffData&, BuiltFileInfo&, ErrorBase&, void*, std::uint64_t bytes) override
    {
        received.push_back(bytes);
    }
    std::vector<std::uint64_t> received;
};

// Builds the new file from the plan: local spans copied from the old file by the copier, remote
// spans taken from the new file itself, as the downloads would bring them.
QByteArray rebuild(const BuiltFileInfo& info, const std::string& oldPath, const QByteArray& newBytes,
                   const std::string& outPath)
{
    writeFile(outPath, QByteArray());
    FileSpanCopier copier;
    EXPECT_TRUE(copier.Open(oldPath.c_str(), outPath.c_str()));
    File out;
    for (const auto& entry : info.mSpans) {
        const BuiltFileSpan& span = entry.second;
        if (span.mKind == kSpanLocal)
            EXPECT_TRUE(copier.CopySpan(span.mSourceStart, span.mDestinationStart, span.mCount));
    }
    EXPECT_TRUE(copier.Close());
    EXPECT_TRUE(out.Open(outPath.c_str(), 3, 4, 1, 0));
    for (const auto& entry : info.mSpans) {
        const BuiltFileSpan& span = entry.second;
        if (span.mKind == kSpanRemote)
            EXPECT_TRUE(out.WriteAt(newBytes.constData() + span.mDestinationStart, span.mCount,
                                    std::int64_t(span.mDestinationStart)));
    }
    EXPECT_TRUE(out.Close());
    return VelmarTest::readWholeFile(outPath);
}

} // namespace

// The rolled weak checksum at every offset, the checksum from scratch and the folded MD5 of every
// block against the Python writer's.
TEST(PatchLibrary, SumsMatchTheIndependentWriter)
{
    const std::string dir = VelmarTest::makeTempDir("sums");
    const std::string path = dir + "/data.bin";
    QByteArray bytes = seededBytes(1500, 99);
    bytes.replace(600, 300, QByteArray(300, '\xff')); // large bytes: the sums wrap
    writeFile(path, bytes);
    const QList<QByteArray> rolled = runMaker({"weak", path, "256"}).split('\n');
    const QList<QByteArray> blocks = runMaker({"sums", path, "256"}).split('\n');

    RollingChecksumReader reader;
    ASSERT_TRUE(reader.Open(path.c_str(), 256));
    reader.ReadWindowAt(0);
    for (int offset = 0; offset + 256 <= bytes.size(); ++offset) {
        ASSERT_FALSE(reader.AtEnd()) << offset;
        ASSERT_EQ(reader.WindowOffset(), std::uint64_t(offset));
        const std::uint32_t expected = rolled[offset].toUInt(nullptr, 16);
        ASSERT_EQ(reader.Weak(), expected) << "rolled, offset " << offset;
        ASSERT_EQ(WeakChecksum(reinterpret_cast<const std::uint8_t*>(bytes.constData()) + offset, 256), expected)
            << "from scratch, offset " << offset;
        if (offset % 256 == 0)
            EXPECT_EQ(reader.Strong(), blocks[offset / 256].split(' ')[1].toULongLong(nullptr, 16)) << offset;
        reader.Roll();
    }
    EXPECT_TRUE(reader.AtEnd());
}

// Old and new pairs of every kind: the plan tiles the new file, its totals add up, and building
// it from the old file and the remote spans gives the new file byte for byte.
TEST(PatchLibrary, PlansRebuildTheNewFile)
{
    const std::string dir = VelmarTest::makeTempDir("plans");
    const QByteArray base = seededBytes(96 * 1024, 1);
    struct Pair {
        const char* what;
        QByteArray oldBytes;
        QByteArray newBytes;
    };
    QByteArray edited = base;
    for (int i = 5000; i < base.size(); i += 9000)
        edited[i] = char(edited[i] ^ 0x5a);
    QByteArray moved = base.mid(60000, 20000) + base.left(60000) + base.mid(80000);
    QByteArray repeated;
    for (int i = 0; i < 12; ++i)
        repeated += base.mid(8192, 8192);
    const std::vector<Pair> pairs = {
        {"identical", base, base},
        {"edits in place", base, edited},
        {"insertion", base, base.left(3000) + seededBytes(4096, 2) + base.mid(3000)},
        {"deletion", base, base.left(3000) + base.mid(7777)},
        {"moved blocks", base, moved},
        {"repeated blocks", base, repeated},
        {"unrelated", base, seededBytes(70000, 3)},
        {"empty old file", QByteArray(), base.left(50000)},
        {"new shorter than a block", base, base.mid(4096, 100)},
        {"new file empty", base, QByteArray()},
        // Fewer bytes than the jobs have blocks: every job still starts inside the old file.
        {"one block deep in the old file", base, base.mid(50000, 256)},
    };
    const int blockSizes[] = {256, 4096};
    std::vector<std::string> make;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const std::string stem = dir + "/" + std::to_string(i);
        writeFile(stem + ".old", pairs[i].oldBytes);
        writeFile(stem + ".new", pairs[i].newBytes);
        for (int blockSize : blockSizes)
            make.insert(make.end(), {"diff", stem + ".new", std::to_string(blockSize), "versioned",
                                     stem + "." + std::to_string(blockSize) + ".yarroPatchDiff", "--"});
    }
    runMaker(make);

    Yarro::Thread::ThreadPoolParameters one;
    one.mMinCount = one.mInitialCount = one.mMaxCount = 1;
    Yarro::Thread::ThreadPool singleThread(&one);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        const std::string stem = dir + "/" + std::to_string(i);
        for (int blockSize : blockSizes) {
            for (Yarro::Thread::ThreadPool* pool : {&singleThread, static_cast<Yarro::Thread::ThreadPool*>(nullptr)}) {
                const std::string what = std::string(p.what) + ", blocks of " + std::to_string(blockSize) +
                                         (pool ? ", 1 thread" : ", 4 threads");
                DiffData diff;
                Serializer reader;
                ASSERT_TRUE(reader.LoadDiffData(diff, (stem + "." + std::to_string(blockSize) + ".yarroPatchDiff").c_str()))
                    << what;
                BuiltFileInfo info;
                info.mLocalPath = (stem + ".old").c_str();
                ErrorBase error;
                Events events;
                ASSERT_TRUE(PatchBuilder::GenerateBuiltFileInfo(diff, info, error, &events, nullptr, pool)) << what;
                EXPECT_EQ(info.mLocalFileSize, std::uint64_t(p.oldBytes.size())) << what;
                ASSERT_FALSE(events.received.empty()) << what;
                EXPECT_EQ(events.received.back(), std::uint64_t(p.oldBytes.size())) << what;

                std::uint64_t next = 0;
                for (const SpanRow& row : spansOf(info)) {
                    ASSERT_EQ(row.destination, next) << what;
                    ASSERT_GT(row.count, 0u) << what;
                    next += row.count;
                }
                EXPECT_EQ(next, std::uint64_t(p.newBytes.size())) << what;
                EXPECT_EQ(info.mLocalTotal + info.mRemoteTotal, std::uint64_t(p.newBytes.size())) << what;
                if (std::string(p.what) == "identical")
                    EXPECT_EQ(info.mRemoteTotal, 0u) << what;
                if (std::string(p.what) == "unrelated" || std::string(p.what) == "empty old file")
                    EXPECT_EQ(info.mLocalTotal, 0u) << what;
                if (std::string(p.what) == "one block deep in the old file" && blockSize == 256)
                    EXPECT_EQ(info.mLocalTotal, 256u) << what;
                if (std::string(p.what) == "insertion" || std::string(p.what) == "moved blocks")
                    EXPECT_GT(info.mLocalTotal, info.mRemoteTotal) << what;
                EXPECT_TRUE(rebuild(info, stem + ".old", p.newBytes, stem + ".out") == p.newBytes) << what;
            }
        }
    }
}

TEST(PatchLibrary, MissingOldFileLeavesOneRemoteSpan)
{
    DiffData diff;
    diff.mFileSize = 1000;
    diff.mBlockSize = 256;
    diff.mBlockCount = 4;
    diff.mSignatures.resize(4);
    BuiltFileInfo info;
    info.mLocalPath = (VelmarTest::makeTempDir("missing") + "/none").c_str();
    ErrorBase error;
    EXPECT_FALSE(PatchBuilder::GenerateBuiltFileInfo(diff, info, error, nullptr, nullptr, nullptr));
    const Error e = error.GetError();
    EXPECT_EQ(e.mErrorClass, kErrorClassSystem);
    EXPECT_EQ(e.mErrorId, kErrorFileOpen);
    EXPECT_EQ(spansOf(info), (std::vector<SpanRow> {{R, 0, 0, 1000}}));
}

TEST(PatchLibrary, AddLocalSpanCases)
{
    struct Add {
        std::uint64_t source, destination, count;
    };
    struct Case {
        const char* what;
        std::vector<Add> adds;
        std::vector<SpanRow> spans;
    };
    const Case cases[] = {
        {"whole span", {{5, 0, 1000}}, {{L, 5, 0, 1000}}},
        {"same start", {{500, 0, 100}}, {{L, 500, 0, 100}, {R, 100, 100, 900}}},
        {"same end", {{7, 900, 100}}, {{R, 0, 0, 900}, {L, 7, 900, 100}}},
        {"inside", {{7, 100, 100}}, {{R, 0, 0, 100}, {L, 7, 100, 100}, {R, 200, 200, 800}}},
        {"neighbours in both files merge", {{300, 100, 100}, {400, 200, 100}},
         {{R, 0, 0, 100}, {L, 300, 100, 200}, {R, 300, 300, 700}}},
        {"neighbours in one file only", {{300, 100, 100}, {900, 200, 100}},
         {{R, 0, 0, 100}, {L, 300, 100, 100}, {L, 900, 200, 100}, {R, 300, 300, 700}}},
        {"same block twice: the later source", {{10, 100, 100}, {50, 100, 100}},
         {{R, 0, 0, 100}, {L, 50, 100, 100}, {R, 200, 200, 800}}},
        {"over several spans", {{0, 100, 100}, {500, 300, 100}, {77, 150, 200}},
         {{R, 0, 0, 100}, {L, 0, 100, 50}, {L, 77, 150, 200}, {L, 550, 350, 50}, {R, 400, 400, 600}}},
        {"past the end", {{0, 1000, 10}, {0, 995, 10}}, {{R, 0, 0, 1000}}},
    };
    for (const Case& c : cases) {
        BuiltFileInfo info;
        info.ResetSpans(kSpanRemote, 1000);
        for (const Add& add : c.adds)
            info.AddLocalSpan(add.source, add.destination, add.count);
        EXPECT_EQ(spansOf(info), c.spans) << c.what;
    }
}

TEST(PatchLibrary, CoalesceSpansCases)
{
    const std::uint64_t K = 1024;
    struct Case {
        const char* what;
        std::vector<SpanRow> locals; // added into one remote span of 300 KiB
        std::vector<SpanRow> spans;
    };
    const Case cases[] = {
        {"short local stretch folded", {{L, 0, 100 * K, 50 * K}}, {{R, 0, 0, 300 * K}}},
        {"64 KiB stretch kept", {{L, 0, 100 * K, 64 * K}},
         {{R, 0, 0, 100 * K}, {L, 0, 100 * K, 64 * K}, {R, 164 * K, 164 * K, 136 * K}}},
        {"short leading local folded", {{L, 7, 0, 50 * K}}, {{R, 7, 0, 300 * K}}},
        {"64 KiB leading local kept", {{L, 7, 0, 64 * K}}, {{L, 7, 0, 64 * K}, {R, 64 * K, 64 * K, 236 * K}}},
        {"a merged span is not looked at again",
         {{L, 0, 10 * K, 10 * K}, {L, 100 * K, 30 * K, 10 * K}},
         {{R, 0, 0, 30 * K}, {L, 100 * K, 30 * K, 10 * K}, {R, 40 * K, 40 * K, 260 * K}}},
        {"all local", {{L, 0, 0, 300 * K}}, {{L, 0, 0, 300 * K}}},
    };
    for (const Case& c : cases) {
        BuiltFileInfo info;
        info.ResetSpans(kSpanRemote, 300 * K);
        for (const SpanRow& add : c.locals)
            info.AddLocalSpan(add.source, add.destination, add.count);
        info.RecomputeTotals();
        info.CoalesceSpans(BuiltFileInfo::kCoalesceGap);
        EXPECT_EQ(spansOf(info), c.spans) << c.what;
        std::uint64_t local = 0;
        for (const SpanRow& row : c.spans)
            local += row.kind == L ? row.count : 0;
        EXPECT_EQ(info.mLocalTotal, local) << c.what;
        EXPECT_EQ(info.mRemoteTotal, 300 * K - local) << c.what;
    }
}

TEST(PatchLibrary, CopierKeepsItsFirstError)
{
    const std::string dir = VelmarTest::makeTempDir("copier");
    writeFile(dir + "/old", seededBytes(1000, 4));
    FileSpanCopier copier;
    ASSERT_TRUE(copier.Open((dir + "/old").c_str(), (dir + "/sub/new").c_str()));
    EXPECT_TRUE(copier.CopySpan(0, 5000, 1000));
    EXPECT_FALSE(copier.CopySpan(900, 0, 200)); // past the end of the old file
    EXPECT_FALSE(copier.CopySpan(0, 0, 10));
    EXPECT_FALSE(copier.Close());
    const Error error = copier.GetError();
    EXPECT_EQ(error.mErrorClass, kErrorClassPatch);
    EXPECT_EQ(error.mErrorId, kErrorFileReadTruncated);
    EXPECT_EQ(str(error.mContext), dir + "/old");
    EXPECT_EQ(VelmarTest::readWholeFile(dir + "/sub/new").mid(5000), seededBytes(1000, 4));

    FileSpanCopier missing;
    EXPECT_FALSE(missing.Open((dir + "/none").c_str(), (dir + "/x").c_str()));
    EXPECT_EQ(missing.GetError().mErrorId, kErrorFileOpen);
}
