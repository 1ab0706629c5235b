#pragma once
// Unpacks a cabinet file (the format of the packaged symbol tool) into a folder, on the system's
// cabinet library. Every file is written below the destination folder only (a name that climbs
// out of it, or a link on the way, is skipped) and gets the cabinet's time and attributes.

#include <memory>
#include <string>

struct mscab_decompressor;

namespace Yarro {
namespace Callstack {

class CabinetExtractor {
public:
    CabinetExtractor();
    ~CabinetExtractor();
    CabinetExtractor(const CabinetExtractor&) = delete;
    CabinetExtractor& operator=(const CabinetExtractor&) = delete;

    // Makes the extraction context, once; false when the library cannot give one.
    bool Load();
    // Unpacks every file of the cabinet at `cabinetPath` into `destinationFolder` (a '/' is added
    // at its end when missing). False without a context, for a path longer than 259 characters or
    // a folder longer than 258, for a cabinet that cannot be read, a file that cannot be written
    // and when cancelled.
    bool Extract(const char16_t* cabinetPath, const char16_t* destinationFolder);
    void Release();
    // Set, every file still to come aborts the extraction.
    void SetCancel(bool cancel) { mCancel = cancel; }

    // The longest cabinet path and destination path; a file whose folder would be longer is
    // skipped.
    static constexpr size_t kMaxPath = 259;

    // The library's file functions, which lend it the file being written.
    struct FileSystem;

private:
    std::unique_ptr<FileSystem> mFiles;
    mscab_decompressor* mContext = nullptr;
    bool mCancel = false;
};

} // namespace Callstack
} // namespace Yarro
