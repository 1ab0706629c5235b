#include "services/downloader/source/io/DeflateStreamDecompressor.h"

#include "tests/helpers/TestEnvironment.h"
#include "tests/helpers/ZipMaker.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <random>

using Velmar::Downloader::ZLibDecompressor::DeflateStreamDecompressor;
using namespace VelmarTest;

namespace {

struct Corpus {
    QByteArray plain;
    QByteArray raw; // raw deflate of `plain`
};

// Raw deflate streams made by python3's zlib, with what zlib.decompressobj(-15) gives back.
const std::map<std::string, Corpus>& corpora()
{
    static std::map<std::string, Corpus> all = [] {
        const std::string dir = makeTempDir("corpora");
        const char script[] = R"PY(
import random, sys, zlib
d = sys.argv[1]
rng = random.Random(7)
words = [b'alpha', b'beta', b'gamma', b'delta', b'\n', b'lorem', b'ipsum', b'dolor']
text = bytearray()
while len(text) < 700000:
    text += rng.choice(words) + b' '
kinds = {
    'text6': (bytes(text), 6),
    'text1': (bytes(text), 1),
    'text9': (bytes(text), 9),
    'random': (rng.randbytes(300000), 6),
    'zero': (bytes(3 * 1024 * 1024), 9),
    'stored': (bytes(text[:200000]), 0),
    'empty': (b'', 6),
}
for name, (data, level) in kinds.items():
    c = zlib.compressobj(level, zlib.DEFLATED, -15)
    raw = c.compress(data) + c.flush()
    open(d + '/' + name + '.raw', 'wb').write(raw)
    o = zlib.decompressobj(-15)
    open(d + '/' + name + '.plain', 'wb').write(o.decompress(raw) + o.flush())
)PY";
        std::map<std::string, Corpus> made;
        if (runProgram({"python3", "-c", script, dir}) != 0)
            return made;
        for (const char* name : {"text6", "text1", "text9", "random", "zero", "stored", "empty"})
            made[name] = {readWholeFile(dir + "/" + name + ".plain"), readWholeFile(dir + "/" + name + ".raw")};
        return made;
    }();
    return all;
}

// Feeds `raw` from `from` in chunks of `chunk` bytes, as the unpack file does; the output, and
// whether the stream ended. `stopAfter` ends early after that many input bytes (at a chunk end).
QByteArray inflateChunks(DeflateStreamDecompressor& d, const QByteArray& raw, qint64 chunk, qint64 from = 0,
                         qint64 stopAfter = -1, int* lastStatus = nullptr)
{
    QByteArray out;
    int status = 0;
    for (qint64 at = from; at < raw.size() && (stopAfter < 0 || at < stopAfter);) {
        const qint64 n = std::min<qint64>(chunk, raw.size() - at);
        EXPECT_EQ(d.StartBuffer(raw.constData() + at, n), 0);
        do {
            status = d.Decompress();
            if (status != 0 && status != 1) {
                ADD_FAILURE() << "status " << status << " at " << at;
                return out;
            }
            out.append(reinterpret_cast<const char*>(d.GetDecompressedBuffer()), int(d.GetDecompressedBytes()));
        } while (d.HasMoreOutput());
        at += n;
    }
    if (lastStatus)
        *lastStatus = status;
    return out;
}

} // namespace

TEST(UnpackInflate, EveryChunkSizeGivesThePythonOutput)
{
    ASSERT_FALSE(corpora().empty());
    for (const auto& entry : corpora()) {
        const Corpus& c = entry.second;
        for (qint64 chunk : {qint64(1), qint64(7), qint64(4096), qint64(512 * 1024), qint64(c.raw.size() + 1)}) {
            if (chunk == 1 && c.raw.size() > 200000)
                continue; // byte by byte over the large streams adds time, not cases
            DeflateStreamDecompressor d;
            int status = 0;
            const QByteArray out = inflateChunks(d, c.raw, chunk, 0, -1, &status);
            EXPECT_TRUE(out == c.plain) << entry.first << " chunk " << chunk << ": " << out.size() << " of "
                                        << c.plain.size();
            EXPECT_EQ(status, 1) << entry.first << " chunk " << chunk;
            EXPECT_FALSE(d.NeedsMoreInput());
            EXPECT_EQ(d.GetTotalInputBytesProcessed(), quint64(c.raw.size()));
            EXPECT_EQ(d.GetTotalOutputBytes(), quint64(c.plain.size()));
        }
    }
}

TEST(UnpackInflate, CallsOutOfOrderAndEmptyChunks)
{
    DeflateStreamDecompressor d;
    EXPECT_EQ(d.Decompress(), -1);
    EXPECT_FALSE(d.HasMoreOutput());
    EXPECT_EQ(d.StartBuffer(nullptr, 10), -1);
    const char none = 0;
    EXPECT_EQ(d.StartBuffer(&none, -1), -1);
    EXPECT_EQ(d.StartBuffer(&none, 0), 0);
    EXPECT_EQ(d.Decompress(), 0);
    EXPECT_EQ(d.GetDecompressedBytes(), 0);
    EXPECT_FALSE(d.HasMoreOutput());
    EXPECT_TRUE(d.NeedsMoreInput());
}

TEST(UnpackInflate, OneChunkWithMoreOutputThanTheBufferTakesSeveralSteps)
{
    const Corpus& c = corpora().at("zero");
    DeflateStreamDecompressor d;
    ASSERT_EQ(d.StartBuffer(c.raw.constData(), c.raw.size()), 0);
    int steps = 0;
    qint64 total = 0;
    int status = 0;
    do {
        status = d.Decompress();
        EXPECT_LE(d.GetDecompressedBytes(), DeflateStreamDecompressor::kOutputBufferGrowth);
        total += d.GetDecompressedBytes();
        ++steps;
    } while (d.HasMoreOutput());
    EXPECT_EQ(status, 1);
    EXPECT_EQ(total, c.plain.size());
    EXPECT_GE(steps, c.plain.size() / DeflateStreamDecompressor::kOutputBufferGrowth);
}

TEST(UnpackInflate, CorruptDataIsAnErrorNotOutput)
{
    // A block type of 3 does not exist, and there is no local header to start again behind.
    const QByteArray bad("\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                         "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00",
                         34);
    DeflateStreamDecompressor d;
    ASSERT_EQ(d.StartBuffer(bad.constData(), bad.size()), 0);
    EXPECT_LT(d.Decompress(), 0);
    EXPECT_FALSE(d.HasMoreOutput());
    EXPECT_FALSE(d.NeedsMoreInput());
}

// Saved at a seeded set of cut points, resumed in a fresh object fed from its input count: the
// bytes after its output count are those of a straight run.
TEST(UnpackInflate, SaveAndResumeInAFreshObjectContinuesExactly)
{
    const std::string dir = makeTempDir();
    std::mt19937 rng(20261212);
    int resumedPastTheStart = 0;
    for (const char* name : {"text6", "text9", "random", "zero", "stored"}) {
        const Corpus& c = corpora().at(name);
        for (int round = 0; round < 6; ++round) {
            const qint64 chunk = std::uniform_int_distribution<qint64>(1, 70000)(rng);
            const qint64 cut = std::uniform_int_distribution<qint64>(0, c.raw.size() - 1)(rng);
            const QString state = QString::fromStdString(dir + "/s_" + name + std::to_string(round));
            QByteArray before;
            {
                DeflateStreamDecompressor first;
                before = inflateChunks(first, c.raw, chunk, 0, cut);
                if (!first.NeedsMoreInput())
                    continue; // the cut fell after the end
                ASSERT_EQ(first.SaveStream(state), 0);
                EXPECT_LE(before.size(), c.plain.size());
            }
            DeflateStreamDecompressor second;
            ASSERT_EQ(second.ResumeStream(state), 0) << name << " cut " << cut;
            const qint64 input = qint64(second.GetTotalInputBytesProcessed());
            const qint64 output = qint64(second.GetTotalOutputBytes());
            EXPECT_LE(output, before.size());
            resumedPastTheStart += output > 0;
            EXPECT_LE(input, cut + chunk);
            int status = 0;
            const QByteArray rest = inflateChunks(second, c.raw, chunk, input, -1, &status);
            EXPECT_EQ(status, 1) << name;
            EXPECT_TRUE(rest == c.plain.mid(int(output))) << name << " cut " << cut << " resumed at " << input << "/"
                                                          << output;
        }
    }
    EXPECT_GE(resumedPastTheStart, 10);
}

TEST(UnpackInflate, DamagedStateFilesAreRefused)
{
    const std::string dir = makeTempDir();
    const Corpus& c = corpora().at("text6");
    const QString good = QString::fromStdString(dir + "/good");
    {
        DeflateStreamDecompressor d;
        inflateChunks(d, c.raw, 50000, 0, c.raw.size() / 2);
        ASSERT_TRUE(d.NeedsMoreInput());
        ASSERT_EQ(d.SaveStream(good), 0);
    }
    const QByteArray state = readWholeFile(good.toStdString());
    ASSERT_GT(state.size(), 30 + 1024);

    auto writeAndResume = [&](const QByteArray& bytes) {
        const QString path = QString::fromStdString(dir + "/bad");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        DeflateStreamDecompressor d;
        return d.ResumeStream(path);
    };
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    QByteArray flippedWindow(state);
    flippedWindow[state.size() - 100] = char(flippedWindow[state.size() - 100] ^ 1);
    QByteArray version1(state);
    version1.replace(0, 14, "stream_persist");
    QByteArray version2(state);
    version2.replace(0, 14, "stream_0000002");
    QByteArray longer(state);
    longer.append('x');
    QByteArray manyBits(state);
    manyBits[30] = 9;
    const Case cases[] = {
        {"header only", state.left(30)},
        {"foreign", QByteArray("PK\x03\x04 not a state file at all, but long enough").append(state.mid(30))},
        {"version 1", version1},
        {"version 2", version2},
        {"one window byte flipped", flippedWindow},
        {"trailing byte", longer},
        {"bits over 7", manyBits},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases)
        EXPECT_NE(writeAndResume(c.bytes), 0) << c.what;
    for (int length = 0; length < state.size(); length += (length < 64 ? 1 : 97))
        EXPECT_NE(writeAndResume(state.left(length)), 0) << "cut at " << length;

    DeflateStreamDecompressor d;
    EXPECT_NE(d.ResumeStream(QString::fromStdString(dir + "/missing")), 0);
    EXPECT_EQ(d.ResumeStream(good), 0);
}
