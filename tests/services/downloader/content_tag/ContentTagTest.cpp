#include "UnpackTestSupport.h"

#include "services/downloader/source/io/ContentTagUtility.h"
#include "services/downloader/source/io/UnpackStreamFile.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include "tests/helpers/FreshProcess.h"
#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

using namespace Velmar::Downloader;
using namespace UnpackTest;
using namespace VelmarTest;

namespace {

const char kProduct[] = "Velmar.Test.Product";
const QByteArray kMarker("xa37dd45");
const QMap<QString, QString> kTags {{"ab", "12"}, {"cd", "three"}};
const QByteArray kTagsJson("{\n    \"ab\": \"12\",\n    \"cd\": \"three\"\n}\n");

// Bytes from a fixed generator with the placeholder block behind a marker at `markerAt` (none when
// negative), its last four bytes "88a9" or, when `corrupt`, something else.
QByteArray sampleFile(int size, int markerAt, bool corrupt = false)
{
    QByteArray bytes(size, '\0');
    quint32 state = 12345;
    for (int i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = char(state >> 24);
    }
    if (markerAt >= 0) {
        bytes.replace(markerAt, 8, kMarker);
        if (markerAt + 204 <= size)
            bytes.replace(markerAt + 200, 4, corrupt ? QByteArray("88aa") : QByteArray("88a9"));
    }
    return bytes;
}

quint32 zipCrc(const QByteArray& bytes)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// The tag's plain text through openssl with the private half of the build's key.
QByteArray decryptWithBuildKey(const QByteArray& cipher)
{
    const std::string key = qEnvironmentVariable("VELMAR_CONTENT_TAG_PRIVATE_KEY").toStdString();
    const std::string in = makeTempDir("cipher") + "/tag.bin";
    QFile file(QString::fromStdString(in));
    if (!file.open(QIODevice::WriteOnly) || file.write(cipher) != cipher.size())
        return {};
    file.close();
    QByteArray out;
    if (runProgram({"openssl", "pkeyutl", "-decrypt", "-inkey", key, "-in", in}, &out) != 0)
        return {};
    return out;
}

struct TagFixture : ::testing::Test {
    void SetUp() override
    {
        root = makeTempDir("root");
        stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), kTags);
    }
    void TearDown() override
    {
        UnpackService::DestroyUnpackStream(stream);
        Velmar::Services::writeSetting(Velmar::Services::SETTING_ForceContentWatermarking, false);
    }
    void restartStream(const QMap<QString, QString>& tags)
    {
        UnpackService::DestroyUnpackStream(stream);
        stream = UnpackService::GetUnpackStream(kProduct, QString::fromStdString(root), tags);
    }
    IUnpackStreamFile* create(UnpackStreamFileId id, const QString& name, const QByteArray& data)
    {
        if (stream->createUnpackFile(id, kProduct, name, data.size(), data.size(), dosDate(2022, 5, 6),
                                     dosTime(7, 8, 10), 0x20, UnpackType::Stored, zipCrc(data), false, false) != 0)
            return nullptr;
        return stream->getUnpackFile(id);
    }
    // Hands `data` from `from` on to the file in chunks of the given sizes, taken in turn, on this
    // thread as a pool thread would; true when every chunk was taken and the last completed it.
    static bool write(IUnpackStreamFile* file, const QByteArray& data, int from, const std::vector<int>& sizes)
    {
        bool complete = false;
        for (size_t i = 0; from < data.size(); ++i) {
            const int n = std::min(sizes[i % sizes.size()], int(data.size()) - from);
            QByteArray piece = data.mid(from, n);
            quint32 written = 0;
            if (!file->processChunk(piece.data(), quint32(piece.size()), {}, written, complete))
                return false;
            from += n;
        }
        return complete;
    }
    std::string at(const QString& name) const { return root + "/" + name.toStdString(); }

    ServiceScope service;
    std::string root;
    IUnpackStream* stream = nullptr;
};

// The written file against the untagged one: same size and CRC-32, and either the same bytes or
// different only in the tag and patch bytes, the tag being `expectedText` and a zero byte.
void expectTagged(const QByteArray& written, const QByteArray& original, int markerAt, const QByteArray& expectedText,
                  const char* what)
{
    ASSERT_EQ(written.size(), original.size()) << what;
    EXPECT_EQ(zipCrc(written), zipCrc(original)) << what;
    if (expectedText.isEmpty()) {
        EXPECT_TRUE(written == original) << what << ": changed";
        return;
    }
    int firstDiff = -1;
    int lastDiff = -1;
    for (int i = 0; i < written.size(); ++i) {
        if (written[i] != original[i]) {
            if (firstDiff < 0)
                firstDiff = i;
            lastDiff = i;
        }
    }
    ASSERT_GE(firstDiff, markerAt + 72) << what;
    ASSERT_LT(lastDiff, markerAt + 204) << what;
    EXPECT_EQ(decryptWithBuildKey(written.mid(markerAt + 72, 128)), expectedText + QByteArray(1, '\0')) << what;
}

} // namespace

TEST(ContentTagScan, MarkerFoundAcrossCallsWithItsOffset)
{
    quint64 reg = 0;
    const auto* m = reinterpret_cast<const unsigned char*>(kMarker.constData());
    EXPECT_EQ(ContentTagUtility::ScanForMarker(reg, m, 0), ContentTagUtility::kNotFound);
    EXPECT_EQ(ContentTagUtility::ScanForMarker(reg, m, 3), ContentTagUtility::kNotFound);
    EXPECT_EQ(ContentTagUtility::ScanForMarker(reg, m + 3, 5), -3);
    reg = 0;
    const QByteArray padded = QByteArray("0123") + kMarker + "zz";
    EXPECT_EQ(ContentTagUtility::ScanForMarker(reg, reinterpret_cast<const unsigned char*>(padded.constData()),
                                               padded.size()),
              4);
}

// The search against shifting each byte through the register, the definition it must keep: for
// every marker place (none, split, repeated, at either end) and every split of the data in two calls,
// the same offsets and the same register afterwards.
TEST(ContentTagScan, SameAnswerAsShiftingEveryByte)
{
    const auto reference = [](quint64& reg, const unsigned char* data, qint64 length) -> qint64 {
        for (qint64 i = 0; i < length; ++i) {
            reg = (reg << 8) | data[i];
            if (reg == 0x7861333764643435ull)
                return i - 7;
        }
        return ContentTagUtility::kNotFound;
    };
    // -2: the data begins with the end of a marker whose start came before.
    const int places[][2] = {{-1, -1}, {-2, -1}, {-2, 20}, {0, -1}, {5, -1}, {32, -1}, {12, 30}, {3, 7}, {40, -1}};
    for (const auto& place : places) {
        QByteArray data = sampleFile(48, -1);
        for (int at : place) {
            if (at >= 0)
                data.replace(at, 8, kMarker);
            else if (at == -2)
                data.replace(0, 3, "d45");
        }
        data = data.left(48);
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
        for (int split = 0; split <= data.size(); ++split) {
            quint64 ours = 0x7861333764ull; // as if "xa37d" came before
            quint64 theirs = ours;
            qint64 a = ContentTagUtility::ScanForMarker(ours, bytes, split);
            qint64 b = reference(theirs, bytes, split);
            ASSERT_EQ(a, b) << place[0] << " split " << split;
            if (a != ContentTagUtility::kNotFound)
                continue;
            ASSERT_EQ(ours, theirs) << place[0] << " split " << split;
            a = ContentTagUtility::ScanForMarker(ours, bytes + split, data.size() - split);
            b = reference(theirs, bytes + split, data.size() - split);
            ASSERT_EQ(a, b) << place[0] << " split " << split;
            ASSERT_EQ(ours, theirs) << place[0] << " split " << split;
        }
    }
}

// Placements of the block against the chunks, each written through an unpack stream with tags.
TEST_F(TagFixture, BlockPlacementsAndSplits)
{
    if (qEnvironmentVariableIsEmpty("VELMAR_CONTENT_TAG_PRIVATE_KEY"))
        GTEST_SKIP() << "the build was given a content-tag key without its private half";
    const QMap<QString, QString> longTags {{"first", QString(60, QLatin1Char('a'))}, {"second", QString(60, 'b')}};
    const QByteArray longJson = QByteArray("{\n    \"first\": \"") + QByteArray(60, 'a') + "\",\n    \"second\": \"" +
                                QByteArray(60, 'b') + "\"\n}\n";
    struct Case {
        const char* what;
        int size;
        int markerAt;
        bool corrupt;
        std::vector<int> chunks;
        bool tagged;
        bool longTags;
    };
    const Case cases[] = {
        {"no marker", 5000, -1, false, {1000}, false, false},
        {"block past the end", 1000 + 8 + 195, 1000, false, {4096}, false, false},
        {"block ends at the end", 1000 + 8 + 196, 1000, false, {4096}, true, false},
        {"no 88a9", 5000, 1000, true, {4096}, false, false},
        {"block inside one chunk", 5000, 1000, false, {4096}, true, false},
        {"marker split 3/5", 5000, 997, false, {1000}, true, false},
        {"block over three chunks", 5000, 900, false, {1000, 100, 1000, 1000, 1000}, true, false},
        {"block from a chunk's end", 5000, 992, false, {1000}, true, false},
        {"block one byte a chunk", 1400, 1000, false, {1}, true, false},
        {"marker at the start", 300, 0, false, {7}, true, false},
        {"JSON over 110 bytes cut", 5000, 1000, false, {4096}, true, true},
    };
    UnpackStreamFileId id = 0;
    for (const Case& c : cases) {
        restartStream(c.longTags ? longTags : kTags);
        const QString name = QStringLiteral("file%1.bin").arg(++id);
        const QByteArray original = sampleFile(c.size, c.markerAt, c.corrupt);
        IUnpackStreamFile* file = create(id, name, original);
        ASSERT_NE(file, nullptr) << c.what;
        ASSERT_TRUE(write(file, original, 0, c.chunks)) << c.what;
        const QByteArray expected = !c.tagged ? QByteArray() : c.longTags ? longJson.left(110) : kTagsJson;
        expectTagged(readWholeFile(at(name)), original, c.markerAt, expected, c.what);
        EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(at(name) + "_wmk"))) << c.what;
    }
}

TEST_F(TagFixture, SideFileOnlyWhenForced)
{
    Velmar::Services::writeSetting(Velmar::Services::SETTING_ForceContentWatermarking, true);
    restartStream(kTags);
    const QByteArray original = sampleFile(3000, 500);
    IUnpackStreamFile* file = create(1, "forced.bin", original);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(write(file, original, 0, {700}));
    const QByteArray written = readWholeFile(at("forced.bin"));
    EXPECT_EQ(zipCrc(written), zipCrc(original));
    EXPECT_EQ(readWholeFile(at("forced.bin_wmk")), written.mid(500 + 72, 128));
}

// A stream without tags leaves files as they are, markers and all.
TEST_F(TagFixture, NoTagsNoWriter)
{
    restartStream({});
    const QByteArray original = sampleFile(3000, 500);
    IUnpackStreamFile* file = create(1, "plain.bin", original);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(write(file, original, 0, {700}));
    EXPECT_TRUE(readWholeFile(at("plain.bin")) == original);
}

// A run that ends while the block is withheld leaves the file ending at the block; the next run
// finds the marker at the file's end and tags the file from the following chunks. A file that
// ends inside the marker carries its last bytes into the next scan.
TEST_F(TagFixture, InterruptedFilesResumeTagged)
{
    if (qEnvironmentVariableIsEmpty("VELMAR_CONTENT_TAG_PRIVATE_KEY"))
        GTEST_SKIP() << "the build was given a content-tag key without its private half";
    const QByteArray original = sampleFile(6000, 2000);

    // Killed after the chunk [1500, 2100): its bytes past the block offset 2008 were withheld. The
    // run that is killed is a process of its own, started afresh rather than forked from this
    // threaded one, whose other threads may hold locks at the fork.
    if (inFreshProcess()) {
        root = std::getenv("VELMAR_TAG_ROOT");
        restartStream(kTags);
        IUnpackStreamFile* file = create(1, "killed.bin", original);
        ASSERT_NE(file, nullptr);
        for (int from : {0, 1500}) {
            QByteArray piece = original.mid(from, from == 0 ? 1500 : 600);
            quint32 written = 0;
            bool complete = false;
            ASSERT_TRUE(file->processChunk(piece.data(), quint32(piece.size()), {}, written, complete));
        }
        ::kill(::getpid(), SIGKILL);
    }
    const pid_t child = startCurrentTestInFreshProcess({"VELMAR_TAG_ROOT=" + root});
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(QFileInfo(QString::fromStdString(at("killed.bin"))).size(), 2008);

    // Left by a run that ended three bytes into the marker.
    {
        QFile partial(QString::fromStdString(at("split.bin")));
        ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
        partial.write(original.left(2003));
    }

    restartStream(kTags);
    for (const char* name : {"killed.bin", "split.bin"}) {
        const UnpackStreamFileId id = name[0] == 'k' ? 11 : 12;
        IUnpackStreamFile* file = create(id, name, original);
        ASSERT_NE(file, nullptr) << name;
        const int saved = int(file->getSavedBytes());
        ASSERT_TRUE(write(file, original, saved, {100})) << name;
        expectTagged(readWholeFile(at(name)), original, 2000, kTagsJson, name);
    }
}
