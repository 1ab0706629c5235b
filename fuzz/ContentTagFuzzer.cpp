// Stored bytes of any kind with a planted placeholder block, split into chunks of any sizes and
// passed through the content tag writer as the unpack file passes them. Whatever the placement and
// the splits, the bytes written are as many as came in, their CRC-32 is unchanged, and they differ
// from the input only in the tag and patch bytes of the block.
//
// Input: two bytes of marker offset, one flag byte (bit 0: spoil "88a9", bit 1: no marker), four
// chunk sizes (one byte each, 0 taken as 1, used in turn), then the body.

#include "common/FuzzSupport.h"
#include "services/downloader/CRCMap.h"
#include "services/downloader/source/io/ContentTagUtility.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Velmar::Downloader;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The writer reads a setting: from the machine of this process's own (VelmarFuzz::machineRoot).
    // The tag's encryption pads with random bytes, and the patch bytes follow from the tag: fixed
    // ones, so that an input takes the same path on every run.
    VelmarFuzz::silenceQt();
    VelmarFuzz::fixLibcryptoRandom();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 7)
        return 0;
    VelmarFuzz::restartRandom();
    std::vector<uint8_t> body(data + 7, data + size);
    const size_t marker = (size_t(data[0]) | size_t(data[1]) << 8) % (body.size() + 1);
    if (!(data[2] & 2) && marker + 8 <= body.size()) {
        std::memcpy(body.data() + marker, "xa37dd45", 8);
        if (marker + 204 <= body.size())
            std::memcpy(body.data() + marker + 200, (data[2] & 1) ? "88aa" : "88a9", 4);
    }
    const uint8_t* sizes = data + 3;

    ContentTagUtility writer;
    writer.Begin({{QStringLiteral("a"), QStringLiteral("b")}}, QString::fromStdString(VelmarFuzz::scratchFolder() + "/f"),
                 qint64(body.size()));
    std::vector<uint8_t> written;
    quint32 reg = CRCMap::GetCRCInitialValue();
    size_t at = 0;
    for (int turn = 0; at < body.size(); ++turn) {
        const size_t n = std::min<size_t>(sizes[turn % 4] ? sizes[turn % 4] : 1, body.size() - at);
        // Exactly the chunk's bytes on the heap, so that a read past them is caught.
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[n]);
        std::memcpy(chunk.get(), body.data() + at, n);
        void* pointer = chunk.get();
        quint32 length = quint32(n);
        writer.Update(pointer, length, reg, qint64(written.size()));
        const auto* out = static_cast<const uint8_t*>(pointer);
        written.insert(written.end(), out, out + length);
        reg = CRCMap::CalculateCRC(reg, out, length);
        at += n;
    }
    check(written.size() == body.size(), "every byte written once");
    check(crc32(0, written.data(), uInt(written.size())) == crc32(0, body.data(), uInt(body.size())),
          "CRC-32 changed");
    for (size_t i = 0; i < body.size(); ++i) {
        if (written[i] != body[i])
            check(!(data[2] & 2) && i >= marker + 72 && i < marker + 204, "a byte outside the block changed");
    }
    return 0;
}
