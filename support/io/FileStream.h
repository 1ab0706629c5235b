#pragma once
// A stream on a file of the system.

#include "support/io/IStream.h"
#include "support/stdc/ProcessPath.h"

#include "oslayer/Files.h"

namespace Yarro {
namespace IO {

class FileStream : public IStream {
public:
    static constexpr std::uint32_t kTypeFileStream = 0x34722300;

    enum CreationDisposition {
        kCDCreateNew = 1,
        kCDCreateAlways = 2,
        kCDOpenExisting = 3,
        kCDOpenAlways = 4,
        kCDTruncateExisting = 5,
        kCDDefault = 6, // open always when writing, else open existing
    };

    enum Share {
        kShareNone = 0,
        kShareRead = 1,
        kShareWrite = 2, // others may read and write
        kShareDelete = 4, // kept, but not passed on
    };

    enum UsageHint {
        kUsageHintNone = 0,
        kUsageHintSequential = 1,
        kUsageHintRandom = 2,
    };

    FileStream();
    explicit FileStream(const char* path8);
    explicit FileStream(const char16_t* path16);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    int AddRef() override;
    int Release() override;
    std::uint32_t GetType() override { return kTypeFileStream; }
    int GetAccessFlags() override { return mnAccessFlags; }
    int GetState() override { return mnState; }
    bool Close() override;
    std::uint64_t GetSize() override;
    bool SetSize(std::uint64_t size) override;
    std::int64_t GetPosition(PositionType type = kPositionTypeBegin) override;
    bool SetPosition(std::int64_t offset, PositionType type = kPositionTypeBegin) override;
    std::uint64_t GetAvailable() override;
    std::uint64_t Read(void* buffer, std::uint64_t size) override;
    bool Flush() override;
    bool Write(const void* buffer, std::uint64_t size) override;

    // Only while closed and for a non-null path; at most 259 units are kept.
    virtual bool SetPath(const char32_t* path32);
    virtual bool SetPath(const char16_t* path16);
    virtual bool SetPath(const wchar_t* pathW);
    virtual bool SetPath(const char* path8);
    // The path converted into `buffer`; returns the length the conversion reports.
    virtual std::size_t GetPath(char32_t* path32, std::size_t capacity);
    virtual std::size_t GetPath(char16_t* path16, std::size_t capacity);
    virtual std::size_t GetPath(wchar_t* pathW, std::size_t capacity);
    virtual std::size_t GetPath(char* path8, std::size_t capacity);

    // Already open: true without change. Access 0: false. Otherwise opens the file; a failure
    // leaves the system error in the state.
    virtual bool Open(int accessFlags = kAccessFlagRead, int creationDisposition = kCDDefault,
                      int sharing = kShareRead, int usageHints = kUsageHintNone);

private:
    void failWith(std::uint32_t error);

    oslayer::FileHandle mhFile;
    char16_t mPath16[StdC::kMaxPath] = {};
    int mnRefCount = 0;
    int mnAccessFlags = 0;
    int mnCD = 0;
    int mnSharing = 0;
    int mnUsageHints = 0;
    int mnState = kStateNotOpen;
    std::uint64_t mnSize = kSizeTypeError; // cached while nobody can change it
};

} // namespace IO
} // namespace Yarro
