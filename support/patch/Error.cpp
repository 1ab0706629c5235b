#include "support/patch/Error.h"

#include "support/io/FileStream.h"
#include "support/io/StreamBuffer.h"
#include "support/io/TextConversion.h"

#include "oslayer/ErrorText.h"

#include <cstdio>

namespace Yarro {
namespace Patch {

namespace {

const char* const kGeneralTexts[] = {"Patch already active", "Too many files", "Invalid settings",
                                     "Expected file missing", "Unexpected file present",
                                     "Expected directory missing", "Unexpected directory present"};
const char* const kFileTexts[] = {"File open failure", "File read failure", "File read truncated",
                                  "File write failure", "File position read failure", "File close failure",
                                  "File corrupt", "File remove error", "File name length invalid",
                                  "File path length invalid", "File not found", "File not specified",
                                  "File rename error", "File create error"};
const char* const kDirectoryTexts[] = {"Directory create error", "Directory read error", "Directory rename error",
                                       "Directory remove error"};
const char* const kHttpTexts[] = {"HTTP init failure", "HTTP name lookup failure", "HTTP connect failure",
                                  "HTTP SSL init failure", "HTTP SSL certificate invalid",
                                  "HTTP SSL certificate host mismatch", "HTTP SSL certificate untrusted",
                                  "HTTP SSL certificate request failure", "HTTP connection failure",
                                  "HTTP unknown SSL failure", "HTTP disconnect error", "HTTP unknown failure",
                                  "HTTP busy failure"};

template <size_t N>
const char* fromGroup(const char* const (&texts)[N], int first, int id)
{
    return id >= first && id < first + int(N) ? texts[id - first] : nullptr;
}

const char* idName(int id)
{
    if (id == kErrorNone)
        return "None";
    if (const char* text = fromGroup(kGeneralTexts, kErrorPatchAlreadyActive, id))
        return text;
    if (const char* text = fromGroup(kFileTexts, kErrorFileOpen, id))
        return text;
    if (const char* text = fromGroup(kDirectoryTexts, kErrorDirectoryCreate, id))
        return text;
    if (const char* text = fromGroup(kHttpTexts, kErrorHttpInit, id))
        return text;
    switch (id) {
    case kErrorXmlContent: return "XML content error";
    case kErrorMemory: return "Memory failure";
    case kErrorUrl: return "URL error";
    case kErrorThread: return "Thread error";
    case kErrorServer: return "Server error";
    default: return "Unknown";
    }
}

YarroSTL::string8 formatted(const char* format, unsigned a, const char* b)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

YarroSTL::string8 ErrorIdText(int errorId)
{
    const unsigned id = static_cast<unsigned>(errorId);
    if (errorId >= kErrorHttpStatusBase && errorId < kErrorHttpStatusBase + 600) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08x: HTTP code %u", id, id - kErrorHttpStatusBase);
        return text;
    }
    return formatted("0x%08x: %s", id, idName(errorId));
}

YarroSTL::string8 SystemErrorText(int systemErrorId)
{
    std::u16string text;
    if (oslayer::FormatMessageW(oslayer::FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<oslayer::DWORD>(systemErrorId),
                                0x400, text) == 0)
        return "unknown error";
    while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
        text.pop_back();
    YarroSTL::string8 utf8;
    if (!IO::Utf16ToUtf8String(text.data(), text.size(), utf8) || utf8.empty())
        return "unknown error";
    return utf8;
}

YarroSTL::string8 StreamDescription(IO::IStream* stream)
{
    while (stream && stream->GetType() == IO::StreamBuffer::kTypeStreamBuffer)
        stream = static_cast<IO::StreamBuffer*>(stream)->GetStream();
    if (!stream)
        return "NULL IStream";
    if (stream->GetType() == IO::FileStream::kTypeFileStream) {
        char path[StdC::kMaxPath * 4] = {};
        static_cast<IO::FileStream*>(stream)->GetPath(path, sizeof path);
        return path;
    }
    char text[40];
    std::snprintf(text, sizeof text, "IStream type 0x%08x", stream->GetType());
    return text;
}

const char* RetrieverName(int retrieverType)
{
    switch (retrieverType) {
    case kRetrieverPatchDirectory: return "PatchDirectoryRetriever";
    case kRetrieverPatchInfo: return "PatchInfoRetriever";
    default: return "None";
    }
}

Error::Error(int errorClass, int systemErrorId, int errorId, const YarroSTL::string8& context, const char* sourceFile,
             int sourceLine)
    : mErrorClass(errorClass)
    , mSystemErrorId(systemErrorId)
    , mErrorId(errorId)
    , mContext(context)
    , mSourceFile(sourceFile ? sourceFile : "")
    , mSourceLine(sourceLine)
{
}

const YarroSTL::string8& Error::GetDescription()
{
    if (!mDescription.empty())
        return mDescription;
    auto add = [this](const YarroSTL::string8& part) {
        if (part.empty())
            return;
        if (!mDescription.empty())
            mDescription += '\n';
        mDescription += part;
    };
    if (mRetrieverType != kRetrieverNone)
        add(RetrieverName(mRetrieverType));
    if (mSystemErrorId != 0)
        add(SystemErrorText(mSystemErrorId));
    if (mErrorId != kErrorNone)
        add(ErrorIdText(mErrorId));
    add(mContext);
    if (!mSourceFile.empty()) {
        char at[64];
        std::snprintf(at, sizeof at, " (%d)", mSourceLine);
        add("At " + mSourceFile + at);
    }
    return mDescription;
}

void ErrorBase::SetError(const Error& error, bool report)
{
    mOk = false;
    mError = error;
    if (report)
        mError.mReported = true;
}

void ErrorBase::ClearError()
{
    mOk = true;
    mInspected = false;
    mFetched = false;
    mError.Clear();
}

void ErrorBase::TakeErrorFrom(ErrorBase& other)
{
    mOk = other.mOk;
    mInspected = other.mInspected;
    mFetched = other.mFetched;
    mError = other.mError;
    other.mInspected = true;
    other.mFetched = true;
}

} // namespace Patch
} // namespace Yarro
