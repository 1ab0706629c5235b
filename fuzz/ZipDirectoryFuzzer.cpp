// The tail of a zip file of any bytes: the first 4 input bytes give how much of the file lies
// before the tail (so the reader sees a file larger than its buffer), the rest is the tail. The
// reader must stay inside the buffer, name a fetch offset before the buffer's start or 0, and give
// records whose fields can be asked for; each record's local header is read where it lies in the
// tail.

#include "common/FuzzSupport.h"
#include "services/downloader/source/protocols/ZipFileInfo.h"

#include <vector>

using namespace Velmar::Downloader;
using VelmarFuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelmarFuzz::silenceQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const quint32 before = quint32(data[0]) | quint32(data[1]) << 8 | quint32(data[2]) << 16 | quint32(data[3]) << 24;
    // A copy of exactly the tail's size, so that a read past it is caught.
    std::vector<unsigned char> tail(data + 4, data + size);
    const qint64 fileSize = qint64(before) + qint64(tail.size());
    MemBuffer buffer(tail.data(), static_cast<unsigned>(tail.size()), false);
    ZipFileInfo info;
    qint64 required = -1;
    const bool read = info.ReadCentralDirectory(buffer, fileSize, &required);
    check(required >= 0 && required <= fileSize, "the fetch offset lies in the file");
    if (!read)
        check(required <= qint64(before) || required == 0, "more is fetched from before the buffer");
    for (const ZipFileEntryInfo* record : info.records()) {
        record->GetAttributes();
        record->IsDirectory();
        record->GetDataOffset();
        VelmarFuzz::touch(record->name.toUtf8().constData());
        MemBuffer block;
        record->FindExtraField(0x0001, block);
        record->FindExtraField(0x7075, block);
        const qint64 at = record->localHeaderOffset - qint64(before);
        if (at >= 0 && at < qint64(tail.size())) {
            MemBuffer local(tail.data() + at, static_cast<unsigned>(tail.size() - at), false);
            local.SetByteOrder(MemBuffer::LittleEndian);
            ZipLocalFileHeader header;
            ReadLocalFileHeader(header, local);
        }
    }
    return 0;
}
