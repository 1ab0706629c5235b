// A package zip of any bytes, decoded entry by entry: as it is, and when shorter than the reader's
// 16 KiB search window also with zeros in front to fill it, which the reader must take as data
// prepended to the archive. The reader must stay inside the mapping, never give more bytes for an
// entry than its directory record states, and finish an entry only once.

#include "ThinSetup/zip/zipReader.h"
#include "common/FuzzSupport.h"

#include <vector>

using Velmar::ThinSetup::ZipEntry;
using Velmar::ThinSetup::zipReader;
using VelmarFuzz::check;

namespace {

struct CountingSink : Velmar::ThinSetup::ZipReaderCallback {
    unsigned long long written = 0;
    volatile unsigned char last = 0;
    int finishes = 0;
    bool write(const void* data, size_t length) override
    {
        // Both ends of every piece must be readable: the sanitizer catches a piece outside.
        if (length > 0)
            last = static_cast<const unsigned char*>(data)[0] ^ static_cast<const unsigned char*>(data)[length - 1];
        written += length;
        return true;
    }
    bool finish() override
    {
        ++finishes;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

namespace {

void decode(const std::vector<unsigned char>& archive)
{
    zipReader reader;
    if (!reader.Init(archive.data(), static_cast<qint64>(archive.size())))
        return;
    reader.GetTotalUncompressedSize();
    for (int i = 0; i < reader.GetFileCount(); ++i) {
        ZipEntry entry;
        check(reader.GetFileHeader(i, entry), "a loaded entry can be read");
        zipReader::IsDirectory(entry);
        zipReader::IsSymbolicLink(entry);
        CountingSink sink;
        const bool extracted = reader.ExtractFile(i, sink);
        check(sink.written <= entry.uncompressedSize, "no more than the directory states");
        check(sink.finishes == (extracted ? 1 : 0), "finished once, and only on success");
        if (extracted)
            check(sink.written == entry.uncompressedSize, "a success gives the whole entry");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t window = 0x4000;
    // Exactly the archive's size on the heap, so that a read past either end is caught.
    decode(std::vector<unsigned char>(data, data + size));
    if (size < window) {
        std::vector<unsigned char> filled(window - size, 0);
        filled.insert(filled.end(), data, data + size);
        decode(filled);
    }
    return 0;
}
