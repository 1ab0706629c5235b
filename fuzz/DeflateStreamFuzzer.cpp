// Raw deflate data of any bytes, inflated three ways: in one piece, in pieces whose sizes come
// from the first input byte, and in pieces with a save after a chosen piece and the rest fed to a
// fresh decompressor resumed from the state file. Where all of them end without an error they
// give the same bytes; otherwise the shorter output is where the longer one begins.

#include "common/FuzzSupport.h"
#include "services/downloader/source/io/DeflateStreamDecompressor.h"

#include <QByteArray>
#include <QString>

using Velmar::Downloader::ZLibDecompressor::DeflateStreamDecompressor;
using VelmarFuzz::check;

namespace {

constexpr int kOutputCap = 8 << 20; // a small input may inflate without end; stop there

struct Run {
    QByteArray out;
    bool failed = false;
    bool ended = false;
};

// Feeds data[from, to) in pieces of `step(i)` bytes; stops early at `stopAfterPiece`.
template <typename Step>
void feed(DeflateStreamDecompressor& d, const uint8_t* data, size_t from, size_t to, Step step, Run& run,
          int stopAfterPiece = -1)
{
    int piece = 0;
    for (size_t at = from; at < to && !run.failed && !run.ended && run.out.size() < kOutputCap; ++piece) {
        if (piece == stopAfterPiece)
            return;
        const size_t n = std::min(to - at, step(piece));
        d.StartBuffer(data + at, qint64(n));
        do {
            const int status = d.Decompress();
            run.out.append(reinterpret_cast<const char*>(d.GetDecompressedBuffer()), int(d.GetDecompressedBytes()));
            if (status < 0)
                run.failed = true;
            if (status == 1)
                run.ended = true;
        } while (d.HasMoreOutput() && run.out.size() < kOutputCap);
        at += n;
    }
}

bool prefix(const QByteArray& a, const QByteArray& b)
{
    return a.size() <= b.size() ? b.startsWith(a) : a.startsWith(b);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const unsigned seed = data[0];
    data += 1;
    size -= 1;
    auto pieces = [seed](int i) { return size_t(1 + ((seed * 131u + unsigned(i) * 7919u) % (seed % 61 + 1))); };

    Run whole;
    {
        DeflateStreamDecompressor d;
        feed(d, data, 0, size, [size](int) { return size; }, whole);
    }
    if (whole.out.size() >= kOutputCap)
        return 0;
    Run split;
    {
        DeflateStreamDecompressor d;
        feed(d, data, 0, size, pieces, split);
    }
    check(prefix(whole.out, split.out), "a split run agrees with a straight one");
    if (!whole.failed && !split.failed)
        check(whole.out == split.out && whole.ended == split.ended, "a split run gives the same bytes");

    // Save after a chosen piece, resume in a fresh object, feed on from its input count.
    const int savePiece = int(seed % 5) + 1;
    Run first;
    const std::string state = VelmarFuzz::scratchFolder() + "/state";
    DeflateStreamDecompressor d;
    feed(d, data, 0, size, pieces, first, savePiece);
    if (first.failed || first.ended || !d.NeedsMoreInput())
        return 0;
    check(d.SaveStream(QString::fromStdString(state)) == 0, "a live inflater saves");
    DeflateStreamDecompressor resumed;
    check(resumed.ResumeStream(QString::fromStdString(state)) == 0, "a saved state loads");
    const quint64 input = resumed.GetTotalInputBytesProcessed();
    const quint64 output = resumed.GetTotalOutputBytes();
    check(input <= size && output <= quint64(first.out.size()), "the state confirms no more than was done");
    Run rest;
    rest.out = first.out.left(int(output));
    feed(resumed, data, size_t(input), size, pieces, rest);
    check(prefix(rest.out, whole.out), "a resumed run agrees with a straight one");
    if (!whole.failed && !rest.failed)
        check(rest.out == whole.out, "a resumed run gives the same bytes");
    return 0;
}
