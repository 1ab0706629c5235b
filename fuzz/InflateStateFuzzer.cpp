// Decompressor state files of any bytes: loading one either fails or gives a decompressor that
// can be fed and saved again, and what it saves loads back with the same counts.

#include "common/FuzzSupport.h"
#include "services/downloader/source/io/DeflateStreamDecompressor.h"

#include <QString>

using Velmar::Downloader::ZLibDecompressor::DeflateStreamDecompressor;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = VelmarFuzz::writeScratchFile("state", data, size);
    DeflateStreamDecompressor d;
    if (d.ResumeStream(QString::fromStdString(path)) != 0)
        return 0;
    const std::string again = VelmarFuzz::scratchFolder() + "/again";
    check(d.SaveStream(QString::fromStdString(again)) == 0, "a loaded state saves");
    DeflateStreamDecompressor reloaded;
    check(reloaded.ResumeStream(QString::fromStdString(again)) == 0, "a saved state loads");
    check(reloaded.GetTotalInputBytesProcessed() == d.GetTotalInputBytesProcessed() &&
              reloaded.GetTotalOutputBytes() == d.GetTotalOutputBytes(),
          "the counts survive");
    // A few blocks of data: a stored block, a fixed-code block and bytes of no meaning.
    static const unsigned char more[] = {0x00, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x4B, 0x4C, 0x4A, 0x06, 0x00,
                                         0xFF, 0x00, 0x13, 0x37, 0x42, 0x99};
    for (int round = 0; round < 3; ++round) {
        d.StartBuffer(more, sizeof(more));
        int steps = 0;
        do {
            d.Decompress();
            VelmarFuzz::touch(d.GetDecompressedBytes() > 0 ? "" : "");
        } while (d.HasMoreOutput() && ++steps < 1000);
    }
    return 0;
}
