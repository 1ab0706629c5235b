#pragma once
// Reads ".yarroPatchDiff" files and reads and writes ".yarroPatchBFI" files. Both are
// little-endian; a string is a uint32 byte length and that many bytes of UTF-8. Every count read
// from a file is checked against the bytes that remain before anything is sized by it.

#include "support/io/IStream.h"
#include "support/patch/BuiltFileInfo.h"
#include "support/patch/DiffData.h"
#include "support/patch/Error.h"

namespace Yarro {
namespace Patch {

class Serializer : public ErrorBase {
public:
    bool LoadDiffData(DiffData& diffData, const char* path);
    // On failure the record is cleared.
    bool LoadBuiltFileInfo(BuiltFileInfo& builtFileInfo, const char* path);
    // Writes only when a save is due; true without writing otherwise.
    bool SaveBuiltFileInfo(BuiltFileInfo& builtFileInfo, const char* path);

    // The same over any stream, from its current position.
    bool ReadDiffData(IO::IStream* stream, DiffData& diffData);
    bool ReadBuiltFileInfo(IO::IStream* stream, BuiltFileInfo& builtFileInfo);
    bool WriteBuiltFileInfo(IO::IStream* stream, const BuiltFileInfo& builtFileInfo);

private:
    bool readFailed(IO::IStream* stream);
    bool writeFailed(IO::IStream* stream);
    bool readBuiltFileInfo(IO::IStream* stream, BuiltFileInfo& builtFileInfo);
};

} // namespace Patch
} // namespace Yarro
