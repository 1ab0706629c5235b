#pragma once
// Copies byte ranges from an old file to their places in the file being built.

#include "support/patch/File.h"

namespace Yarro {
namespace Patch {

class FileSpanCopier : public ErrorBase {
public:
    static constexpr std::uint64_t kStepSize = 0x10000;

    bool Open(const char* sourcePath, const char* destinationPath);
    bool CopySpan(std::uint64_t sourceOffset, std::uint64_t destinationOffset, std::uint64_t count);
    bool Close();

private:
    File mSource;
    File mDestination;
};

} // namespace Patch
} // namespace Yarro
