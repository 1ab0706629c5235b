#include "PatchTestSupport.h"

#include "support/io/MemoryStream.h"
#include "support/patch/Error.h"
#include "support/patch/Serializer.h"

#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QFile>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace Yarro::Patch;
using namespace PatchTest;

namespace {

// A memory stream over `bytes` (which must outlive it), read as the loaders read a file.
class BytesStream {
public:
    explicit BytesStream(QByteArray& bytes)
    {
        auto* data = Yarro::IO::MemoryStream::SharedData::Create(bytes.data(), std::uint64_t(bytes.size()), false,
                                                                  nullptr, "test");
        mStream = new Yarro::IO::MemoryStream(data, std::uint64_t(bytes.size()));
        mStream->AddRef();
    }
    ~BytesStream() { mStream->Release(); }
    Yarro::IO::IStream* get() { return mStream; }

private:
    Yarro::IO::MemoryStream* mStream;
};

QByteArray diffHead(std::uint64_t size, std::uint64_t count, std::uint64_t blockSize)
{
    QByteArray out;
    putU64(out, DiffData::kDefaultVersion);
    putU64(out, size);
    out.append(QByteArray(16, '\x5a'));
    putU64(out, count);
    putU64(out, blockSize);
    return out;
}

struct BfiFields {
    std::uint64_t localFileSize = 1000;
    std::uint64_t localTotal = 512;
    std::uint64_t localCopied = 100;
    std::uint64_t remoteTotal = 488;
    std::uint64_t remoteWritten = 0;
    std::uint64_t spanCount = 2;
    std::uint32_t destinationLength = 6;
    std::vector<BuiltFileSpan> spans {{kSpanLocal, 256, 0, 512, 100, 0}, {kSpanRemote, 0, 512, 488, 0, 0}};
    int cutAtEnd = 0;
};

QByteArray bfiBytes(const BfiFields& f)
{
    QByteArray out;
    putU64(out, 1);
    putU32(out, f.destinationLength);
    out.append("/d/new");
    putString(out, "/d/old");
    putU64(out, f.localFileSize);
    putU64(out, f.localTotal);
    putU64(out, f.localCopied);
    putString(out, QByteArray()); // reserved text
    putU64(out, f.remoteTotal);
    putU64(out, f.remoteWritten);
    putU64(out, f.spanCount);
    for (const BuiltFileSpan& s : f.spans) {
        putU32(out, s.mKind);
        putU64(out, s.mSourceStart);
        putU64(out, s.mDestinationStart);
        putU64(out, s.mCount);
        putU64(out, s.mProgress);
        putU32(out, s.mReserved);
    }
    out.chop(f.cutAtEnd);
    return out;
}

} // namespace

// Signature files of both layouts from the Python writer, the block sizes the reader takes and
// refuses, and counts that do not fit the file: refused before anything is sized by them.
TEST(PatchFiles, SignatureFilesReadOrRefused)
{
    const std::string dir = VelmarTest::makeTempDir("diff");
    const std::string newFile = dir + "/new.bin";
    const QByteArray newBytes = seededBytes(1000, 7);
    writeFile(newFile, newBytes);

    struct Case {
        const char* what;
        const char* layout;
        std::uint64_t blockSize;
        bool accepted;
        int cut; // bytes cut from the end
    };
    const Case made[] = {
        {"versioned, 256", "versioned", 256, true, 0},
        {"older layout, 256", "older", 256, true, 0},
        {"16 MiB blocks", "versioned", 0x1000000, true, 0},
        {"255 refused", "versioned", 255, false, 0},
        {"384 refused", "versioned", 384, false, 0},
        {"32 MiB refused", "versioned", 0x2000000, false, 0},
        {"truncated signatures", "versioned", 256, false, 5},
    };
    std::vector<std::string> makeAll;
    for (const Case& c : made)
        makeAll.insert(makeAll.end(), {"diff", newFile, std::to_string(c.blockSize), c.layout,
                                       dir + "/" + c.what + ".yarroPatchDiff", "--"});
    runMaker(makeAll);
    const QByteArray sums256 = runMaker({"sums", newFile, "256"});
    const QByteArray sums16M = runMaker({"sums", newFile, std::to_string(0x1000000)});
    for (const Case& c : made) {
        const std::string path = dir + "/" + c.what + ".yarroPatchDiff";
        if (c.cut) {
            QFile file(QString::fromStdString(path));
            ASSERT_TRUE(file.resize(file.size() - c.cut));
        }
        DiffData diff;
        Serializer reader;
        ASSERT_EQ(reader.LoadDiffData(diff, path.c_str()), c.accepted) << c.what;
        if (!c.accepted) {
            const Error error = reader.GetError();
            EXPECT_EQ(error.mErrorClass, kErrorClassSystem) << c.what;
            EXPECT_EQ(error.mErrorId, kErrorFileRead) << c.what;
            EXPECT_EQ(str(error.mContext), path) << c.what;
            continue;
        }
        EXPECT_EQ(diff.mVersion, DiffData::kDefaultVersion) << c.what;
        EXPECT_EQ(diff.mFileSize, 1000u) << c.what;
        EXPECT_EQ(diff.mBlockSize, c.blockSize) << c.what;
        // Every block's sums as the Python writer computes them.
        const QList<QByteArray> lines = (c.blockSize == 256 ? sums256 : sums16M).split('\n');
        ASSERT_EQ(diff.mSignatures.size(), size_t(lines.size() - 1)) << c.what;
        for (size_t i = 0; i < diff.mSignatures.size(); ++i) {
            const QList<QByteArray> sums = lines[int(i)].split(' ');
            EXPECT_EQ(std::uint32_t(diff.mSignatures[i].mWeakChecksum), sums[0].toUInt(nullptr, 16)) << c.what << " block " << i;
            EXPECT_EQ(std::uint64_t(diff.mSignatures[i].mStrongHash), sums[1].toULongLong(nullptr, 16)) << c.what << " block " << i;
        }
    }

    struct Raw {
        const char* what;
        QByteArray bytes;
    };
    const Raw raws[] = {
        {"one block too many", diffHead(1000, 5, 256) + QByteArray(5 * 12, '\0')},
        {"one block too few", diffHead(1000, 3, 256) + QByteArray(3 * 12, '\0')},
        {"2^62 blocks", diffHead(1000, std::uint64_t(1) << 62, 256) + QByteArray(48, '\0')},
        {"2^40 blocks that match the size", diffHead(std::uint64_t(1) << 48, std::uint64_t(1) << 40, 256) +
                                                QByteArray(48, '\0')},
        {"no header", QByteArray(10, '\0')},
    };
    for (Raw r : raws) {
        DiffData diff;
        Serializer reader;
        BytesStream stream(r.bytes);
        EXPECT_FALSE(reader.ReadDiffData(stream.get(), diff)) << r.what;
        EXPECT_EQ(str(reader.GetError().mContext), "IStream type 0x347223d2") << r.what;
    }
    // An empty new file has no blocks.
    QByteArray empty = diffHead(0, 0, 4096);
    DiffData diff;
    Serializer reader;
    BytesStream stream(empty);
    EXPECT_TRUE(reader.ReadDiffData(stream.get(), diff));
    EXPECT_TRUE(diff.mSignatures.empty());
}

// Built-file info written by hand: read when sound, otherwise refused and cleared.
TEST(PatchFiles, BuiltFileInfoReadOrRefused)
{
    struct Case {
        const char* what;
        void (*change)(BfiFields&);
        bool accepted;
    };
    const Case cases[] = {
        {"sound", [](BfiFields&) {}, true},
        {"local progress differs from the header", [](BfiFields& f) { f.localCopied = 99; }, false},
        {"remote total differs", [](BfiFields& f) { f.remoteTotal = 487; }, false},
        {"gap between spans", [](BfiFields& f) { f.spans[1].mDestinationStart = 513; }, false},
        {"first span not at 0", [](BfiFields& f) { f.spans[0].mDestinationStart = 1; }, false},
        {"span count past the end", [](BfiFields& f) { f.spanCount = 3; }, false},
        {"span count 2^62", [](BfiFields& f) { f.spanCount = std::uint64_t(1) << 62; }, false},
        {"string length past the end", [](BfiFields& f) { f.destinationLength = 1000000000; }, false},
        {"local source past the old file", [](BfiFields& f) { f.spans[0].mSourceStart = 600; }, false},
        {"progress past the count",
         [](BfiFields& f) {
             f.spans[1].mProgress = 489;
             f.remoteWritten = 489;
         },
         false},
        {"cut inside a span", [](BfiFields& f) { f.cutAtEnd = 3; }, false},
    };
    for (const Case& c : cases) {
        BfiFields fields;
        c.change(fields);
        QByteArray bytes = bfiBytes(fields);
        BuiltFileInfo info;
        Serializer reader;
        BytesStream stream(bytes);
        ASSERT_EQ(reader.ReadBuiltFileInfo(stream.get(), info), c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(str(info.mDestinationPath), "/d/new");
            EXPECT_EQ(str(info.mLocalPath), "/d/old");
            EXPECT_EQ(info.mLocalCopied, 100u);
            ASSERT_EQ(info.mSpans.size(), 2u);
            EXPECT_EQ(std::uint64_t(info.mSpans.begin()->second.mSourceStart), 256u);
            // Written back, the record is the same bytes: the empty reserved text as four zeros.
            QByteArray out(bytes.size(), '\0');
            BytesStream target(out);
            Serializer writer;
            ASSERT_TRUE(writer.WriteBuiltFileInfo(target.get(), info));
            EXPECT_EQ(out.toHex(), bytes.toHex());
        } else {
            EXPECT_EQ(reader.GetError().mErrorId, kErrorFileRead) << c.what;
            EXPECT_TRUE(info.mSpans.empty() && info.mLocalPath.empty() && info.mDestinationPath.empty() &&
                        info.mLocalCopied == 0)
                << c.what << ": not cleared";
        }
    }
}

TEST(PatchFiles, FilesOnDiskAndTheirErrors)
{
    const std::string dir = VelmarTest::makeTempDir("bfi");
    BuiltFileInfo info;
    info.mLocalPath = "/old";
    info.mLocalFileSize = 4096;
    info.ResetSpans(kSpanRemote, 5000);
    info.AddLocalSpan(0, 1024, 1024);
    info.RecomputeTotals();
    const std::string path = dir + "/a/b/new.bin.yarroPatchBFI";
    Serializer saver;
    ASSERT_TRUE(saver.SaveBuiltFileInfo(info, path.c_str())) << saver.GetError().GetDescription();
    EXPECT_FALSE(info.mForceSave);
    BuiltFileInfo back;
    Serializer loader;
    ASSERT_TRUE(loader.LoadBuiltFileInfo(back, path.c_str()));
    EXPECT_EQ(spansOf(back), spansOf(info));

    // Missing files: the open error of that file, with its path.
    DiffData diff;
    Serializer missing;
    EXPECT_FALSE(missing.LoadDiffData(diff, (dir + "/none").c_str()));
    Error error = missing.GetError();
    EXPECT_EQ(error.mErrorClass, kErrorClassSystem);
    EXPECT_EQ(error.mErrorId, kErrorFileOpen);
    EXPECT_EQ(error.mSystemErrorId, 2);
    EXPECT_EQ(str(error.mContext), dir + "/none");
    // A sticky error: the next call fails without looking.
    EXPECT_FALSE(missing.LoadDiffData(diff, path.c_str()));
    EXPECT_EQ(str(missing.GetError().mContext), dir + "/none");

    // A folder that cannot be made.
    writeFile(dir + "/plain", "x");
    info.mForceSave = true;
    Serializer blocked;
    EXPECT_FALSE(blocked.SaveBuiltFileInfo(info, (dir + "/plain/sub/x.yarroPatchBFI").c_str()));
    EXPECT_EQ(blocked.GetError().mErrorId, kErrorDirectoryCreate);
    EXPECT_EQ(str(blocked.GetError().mContext), dir + "/plain/sub");

    // A truncated file names its path in the read error.
    QFile cut(QString::fromStdString(path));
    ASSERT_TRUE(cut.resize(cut.size() - 1));
    Serializer truncated;
    EXPECT_FALSE(truncated.LoadBuiltFileInfo(back, path.c_str()));
    EXPECT_EQ(truncated.GetError().mErrorId, kErrorFileRead);
    EXPECT_EQ(str(truncated.GetError().mContext), path);
    EXPECT_TRUE(back.mSpans.empty());
}

TEST(PatchFiles, SaveRule)
{
    struct Case {
        bool force;
        std::uint64_t localTotal, localCopied, remoteTotal, remoteWritten, savedLocal, savedRemote;
        bool due;
    };
    const std::uint64_t mib100 = BuiltFileInfo::kSaveInterval;
    const Case cases[] = {
        {true, 10, 0, 10, 0, 0, 0, true},
        {false, 10 * mib100, 5, 10 * mib100, 5, 0, 0, false},
        {false, 10 * mib100, mib100, 10 * mib100, 1, 0, 0, true},     // just past 100 MiB
        {false, 10 * mib100, mib100, 10 * mib100, 0, 0, 0, false},    // exactly 100 MiB
        {false, 10 * mib100, 2 * mib100, 10 * mib100, 1, mib100, 0, true},
        {false, 10 * mib100, 10 * mib100, 10 * mib100, 3, 10 * mib100 - 1, 0, true}, // local part complete
        {false, 10 * mib100, 3, 10 * mib100, 10 * mib100, 3, 10 * mib100 - 1, true}, // remote part complete
    };
    for (const Case& c : cases) {
        BuiltFileInfo info;
        info.mForceSave = c.force;
        info.mLocalTotal = c.localTotal;
        info.mLocalCopied = c.localCopied;
        info.mRemoteTotal = c.remoteTotal;
        info.mRemoteWritten = c.remoteWritten;
        info.mSavedLocalCopied = c.savedLocal;
        info.mSavedRemoteWritten = c.savedRemote;
        EXPECT_EQ(info.IsSaveDue(), c.due) << c.localCopied << "+" << c.remoteWritten;
    }
}

TEST(PatchErrors, IdTextsAndDescriptions)
{
    const std::pair<int, const char*> ids[] = {
        {0, "0x00000000: None"},
        {0x1006, "0x00001006: Unexpected directory present"},
        {0x200C, "0x0000200c: File rename error"},
        {0x200D, "0x0000200d: File create error"},
        {0x200E, "0x0000200e: Unknown"},
        {0x2023, "0x00002023: Directory remove error"},
        {0x6000, "0x00006000: Thread error"},
        {0x800C, "0x0000800c: HTTP busy failure"},
        {0x9000, "0x00009000: HTTP code 0"},
        {0x9194, "0x00009194: HTTP code 404"},
        {0x9257, "0x00009257: HTTP code 599"},
        {0x9258, "0x00009258: Unknown"},
    };
    for (const auto& id : ids)
        EXPECT_EQ(str(ErrorIdText(id.first)), id.second);

    Error plain(0, 0, kErrorFileWrite, "the context");
    EXPECT_EQ(str(plain.GetDescription()), "0x00002003: File write failure\nthe context");
    Error full(kErrorClassSystem, 2, kErrorFileOpen, "/x", "File.cpp", 12);
    full.mRetrieverType = kRetrieverPatchInfo;
    EXPECT_EQ(str(full.GetDescription()), "PatchInfoRetriever\n" + str(SystemErrorText(2)) +
                                         "\n0x00002000: File open failure\n/x\nAt File.cpp (12)");
    EXPECT_NE(str(SystemErrorText(2)), "unknown error");
    EXPECT_EQ(str(SystemErrorText(0x7FFFFFF0)), "unknown error");
    EXPECT_EQ(str(StreamDescription(nullptr)), "NULL IStream");
}
