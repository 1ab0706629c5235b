#pragma once
// The patch library's errors: one error record, and the sticky holder that every library object
// (and the patch builder) derives from, so that the first failure of a sequence is the one kept.

#include "support/allocator/YarroSTL.h"

#include <cstdint>

namespace Yarro {
namespace IO {
class IStream;
}
namespace Patch {

enum ErrorClass {
    kErrorClassNone = 0,
    kErrorClassSystem = 3, // a file-system operation failed; the system code is set
    kErrorClassPatch = 4,  // raised by the patch builder, or a short read
};

enum RetrieverType {
    kRetrieverNone = 0,
    kRetrieverPatchDirectory = 1,
    kRetrieverPatchInfo = 2,
};

enum ErrorId : int {
    kErrorNone = 0,
    kErrorPatchAlreadyActive = 0x1000,
    kErrorTooManyFiles = 0x1001,
    kErrorInvalidSettings = 0x1002,
    kErrorExpectedFileMissing = 0x1003,
    kErrorUnexpectedFilePresent = 0x1004,
    kErrorExpectedDirectoryMissing = 0x1005,
    kErrorUnexpectedDirectoryPresent = 0x1006,
    kErrorFileOpen = 0x2000,
    kErrorFileRead = 0x2001,
    kErrorFileReadTruncated = 0x2002,
    kErrorFileWrite = 0x2003,
    kErrorFilePosition = 0x2004,
    kErrorFileClose = 0x2005,
    kErrorFileCorrupt = 0x2006,
    kErrorFileRemove = 0x2007,
    kErrorFileNameLength = 0x2008,
    kErrorFilePathLength = 0x2009,
    kErrorFileNotFound = 0x200A,
    kErrorFileNotSpecified = 0x200B,
    kErrorFileRename = 0x200C,
    kErrorFileCreate = 0x200D,
    kErrorDirectoryCreate = 0x2020,
    kErrorDirectoryRead = 0x2021,
    kErrorDirectoryRename = 0x2022,
    kErrorDirectoryRemove = 0x2023,
    kErrorXmlContent = 0x3000,
    kErrorMemory = 0x4000,
    kErrorUrl = 0x5000,
    kErrorThread = 0x6000,
    kErrorServer = 0x7000,
    kErrorHttpInit = 0x8000,
    kErrorHttpUnknown = 0x800B,
    kErrorHttpBusy = 0x800C,
    kErrorHttpStatusBase = 0x9000, // + the status code, 0 … 599
};

// "0x%08x: %s" with the id and its text, or "0x%08x: HTTP code %u" for an HTTP status id.
YarroSTL::string8 ErrorIdText(int errorId);
// The system's message for a Windows error number, as UTF-8; "unknown error" when it has none.
YarroSTL::string8 SystemErrorText(int systemErrorId);
// The path of a file stream (looking through buffers), "IStream type 0x%08x" for another
// stream, "NULL IStream" for none.
YarroSTL::string8 StreamDescription(IO::IStream* stream);
const char* RetrieverName(int retrieverType);

class Error {
public:
    Error() = default;
    Error(int errorClass, int systemErrorId, int errorId, const YarroSTL::string8& context,
          const char* sourceFile = "", int sourceLine = 0);
    virtual ~Error() = default;
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;

    // Built once, on first request: the non-empty parts joined by line breaks.
    const YarroSTL::string8& GetDescription();
    void Clear() { *this = Error(); }

    int mErrorClass = kErrorClassNone;
    int mRetrieverType = kRetrieverNone;
    int mSystemErrorId = 0;
    int mErrorId = kErrorNone;
    YarroSTL::string8 mContext;
    YarroSTL::string8 mSourceFile;
    int mSourceLine = 0;
    YarroSTL::string8 mDescription;
    bool mReported = false;
};

class ErrorBase {
public:
    bool HasError()
    {
        mInspected = true;
        return !mOk;
    }
    Error GetError()
    {
        mFetched = true;
        return mError;
    }
    void SetError(const Error& error, bool report = false);
    void ClearError();
    void TakeErrorFrom(ErrorBase& other);
    bool IsOk() const { return mOk; }

protected:
    bool mOk = true;
    bool mInspected = false;
    bool mFetched = false;
    Error mError;
};

} // namespace Patch
} // namespace Yarro
