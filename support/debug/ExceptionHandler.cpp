#include "support/debug/ExceptionHandler.h"

#include "support/callstack/Callstack.h"
#include "support/io/File.h"
#include "support/io/Path.h"
#include "support/stdc/Print.h"
#include "support/stdc/ProcessPath.h"
#include "support/stdc/String.h"
#include "support/stdc/TextEncoding.h"
#include "support/thread/Thread.h"

#include <cstring>
#include <exception>
#include <stdexcept>

namespace Yarro {
namespace Debug {
namespace {

constexpr int kBaseNameCharacters = 15;
constexpr int kComputerNameCharacters = 23;
constexpr int kGeneratedNameRoom = 64;
constexpr const char* kSectionFaultLine = "<An exception was encountered while writing this section.>";

oslayer::LONG TakeEverySectionException(oslayer::EXCEPTION_POINTERS*, void*) { return oslayer::EXCEPTION_EXECUTE_HANDLER; }

oslayer::LONG HandlerAsGuardFilter(oslayer::EXCEPTION_POINTERS* pointers, void*)
{
    return ExceptionHandlerWin32::ExceptionFilter(pointers);
}

// The name's part from its last "." on becomes ".mdmp" (appended when it has none).
void ReplaceExtensionWithMiniDump(char* path, std::size_t capacity)
{
    char* dot = std::strrchr(path, '.');
    char* slash = std::strrchr(path, '/');
    char* backslash = std::strrchr(path, '\\');
    if (!dot || (slash && dot < slash) || (backslash && dot < backslash))
        dot = path + std::strlen(path);
    *dot = '\0';
    StdC::Strlcat(path, ".mdmp", capacity);
}

// Cut to at most `characters` UTF-8 characters.
void CutCharacters(char* text, int characters)
{
    int seen = 0;
    for (char* p = text; *p; ++p) {
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80 && seen++ == characters) {
            *p = '\0';
            return;
        }
    }
}

int CountCharacters(const char* text)
{
    int count = 0;
    for (const char* p = text; *p; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80)
            ++count;
    return count;
}

struct GroupCall {
    ExceptionHandler* handler;
    ReportWriter* writer;
    void (*write)(GroupCall&);
    const oslayer::CONTEXT* context;
    int lookupFlags;
    Callstack::AddressRepCache* cache;
};

} // namespace

ExceptionHandler::ExceptionHandler(Allocator::ICoreAllocator* allocator)
    : mpAllocator(allocator ? allocator : Callstack::GetAllocator())
    , mOwnWriter(mpAllocator)
    , mpWriter(&mOwnWriter)
    , mOwnAddressRepCache(mpAllocator)
    , mpAddressRepCache(&mOwnAddressRepCache)
{
    Thread::RWMutexParameters parameters(true);
    mClientLock.Init(&parameters);
    mHookStorage.emplace(this);
    mpHook = &*mHookStorage;
    NotifyClients(kEventEnabled);
}

ExceptionHandler::~ExceptionHandler()
{
    if (mpHook && !mbRunningTrapped) {
        NotifyClients(kEventDisabled);
        mHookStorage.reset();
        mpHook = nullptr;
    }
    CloseMiniDump();
}

bool ExceptionHandler::IsInstalled() const { return mpHook != nullptr; }

Allocator::ICoreAllocator* ExceptionHandler::GetAllocator() const { return mpAllocator; }

void ExceptionHandler::SetAllocator(Allocator::ICoreAllocator* allocator)
{
    mpAllocator = allocator;
    mOwnWriter.SetAllocator(allocator);
    mpWriter->SetAllocator(allocator);
    mOwnAddressRepCache.SetAllocator(allocator);
    mpAddressRepCache->SetAllocator(allocator);
}

bool ExceptionHandler::SetHookKind(int kind)
{
    if (!mpHook)
        return false;
    const bool wasInstalled = mpHook->mbInstalled;
    if (wasInstalled) {
        if (mpHook->mHookKind == kind)
            return false;
        mpHook->InstallHandlers(false);
    }
    mpHook->mHookKind = kind == 4 ? kHookVectored : kind;
    if (wasInstalled)
        mpHook->InstallHandlers(true);
    return true;
}

bool ExceptionHandler::SetEnabled(bool enabled)
{
    if (!mpHook)
        return false;
    const bool done = mpHook->InstallHandlers(enabled);
    if (done)
        NotifyClients(enabled ? kEventEnabled : kEventDisabled);
    return done;
}

bool ExceptionHandler::IsEnabled() const { return mpHook && mpHook->mbInstalled; }

void ExceptionHandler::SetBuildInfoText(const char* text) { mBuildInfoText = text ? text : ""; }

const char* ExceptionHandler::GetBuildInfoText() const { return mBuildInfoText.c_str(); }

void ExceptionHandler::SetAction(int action, int exitCode)
{
    if (!mpHook)
        return;
    mpHook->mAction = action;
    mpHook->mExitCode = exitCode;
}

int ExceptionHandler::GetAction(int* exitCode) const
{
    if (!mpHook)
        return kActionExecuteHandler;
    if (exitCode)
        *exitCode = mpHook->mExitCode;
    return mpHook->mAction;
}

void ExceptionHandler::SetTerminateOnException(bool terminate)
{
    SetAction(terminate ? kActionTerminate : kActionExecuteHandler, -1);
}

bool ExceptionHandler::GetTerminateOnException() const { return GetAction(nullptr) == kActionTerminate; }

void ExceptionHandler::SetReportFileName(const char16_t* name)
{
    StdC::Strlcpy(mReportFileName, name ? name : u"", kReportNameCapacity);
}

void ExceptionHandler::SetReportFileName(const char* name)
{
    mReportFileName[0] = u'\0';
    if (name)
        StdC::Utf8ToUtf16(mReportFileName, name, kReportNameCapacity);
    mReportFileName[kReportNameCapacity - 1] = u'\0';
}

void ExceptionHandler::SetReportDirectory(const char16_t* directory)
{
    StdC::Strlcpy(mReportDirectory, directory ? directory : u"", kReportNameCapacity);
    if (mReportDirectory[0] != u'\0')
        IO::Path::EnsureTrailingSeparator(mReportDirectory, kReportNameCapacity);
}

void ExceptionHandler::SetReportDirectory(const char* directory)
{
    char16_t wide[kReportNameCapacity] = {};
    if (directory)
        StdC::Utf8ToUtf16(wide, directory, kReportNameCapacity);
    wide[kReportNameCapacity - 1] = u'\0';
    SetReportDirectory(wide);
}

const char16_t* ExceptionHandler::GetReportDirectory() const { return mReportDirectory; }

std::size_t ExceptionHandler::GenerateReportFilePath(char* buffer, std::size_t capacity, int reportType)
{
    char directory[kReportNameCapacity * 3] = {};
    StdC::Utf16ToUtf8(directory, mReportDirectory, sizeof directory);
    char name[kReportPathCapacity] = {};
    const char* prefix = directory;
    if (mReportFileName[0] != u'\0') {
        StdC::Utf16ToUtf8(name, mReportFileName, sizeof name);
        if (reportType == kReportTypeMinidump)
            ReplaceExtensionWithMiniDump(name, sizeof name);
        if (!IO::Path::IsRelative(name))
            prefix = "";
    } else {
        ReportWriter* writer = GetReportWriter();
        char base[kBaseNameCapacity];
        StdC::Strlcpy(base, mBaseName, sizeof base);
        CutCharacters(base, kBaseNameCharacters);
        char computer[kComputerNameCharacters * 4 + 1] = {};
        writer->GetComputerNameText(computer, sizeof computer);
        CutCharacters(computer, kComputerNameCharacters);
        char date[32] = {};
        char time[32] = {};
        writer->GetDateText(date, sizeof date, GetExceptionTime(), false);
        writer->GetTimeText(time, sizeof time, GetExceptionTime());
        char extension[16] = ".mdmp";
        if (reportType != kReportTypeMinidump)
            writer->GetReportFileExtension(extension, sizeof extension);
        int room = kGeneratedNameRoom - static_cast<int>(std::strlen(extension));
        const auto take = [&room](const char* part) {
            const int length = CountCharacters(part);
            if (length == 0 || length >= room)
                return false;
            room -= length;
            return true;
        };
        if (take(computer)) {
            StdC::Strlcat(name, computer, sizeof name);
            StdC::Strlcat(name, " ", sizeof name);
        }
        if (take(base)) {
            char rest[kReportPathCapacity];
            StdC::Strlcpy(rest, name, sizeof rest);
            StdC::Snprintf(name, sizeof name, "%s %s", base, rest);
        }
        for (const char* part : {date, time}) {
            if (take(part)) {
                StdC::Strlcat(name, part, sizeof name);
                StdC::Strlcat(name, " ", sizeof name);
            }
        }
        const std::size_t length = std::strlen(name);
        if (length > 0 && name[length - 1] == ' ')
            name[length - 1] = '\0';
        StdC::Strlcat(name, extension, sizeof name);
    }
    StdC::Snprintf(buffer, capacity, "%s%s", prefix, name);
    for (char* p = buffer; *p; ++p)
        if (*p == ' ')
            *p = mSpaceReplacement;
    return std::strlen(buffer);
}

std::size_t ExceptionHandler::GetReportFilePath(char* buffer, std::size_t capacity, int reportType)
{
    if (mReportPath[0] == '\0')
        GenerateReportFilePath(mReportPath, sizeof mReportPath, kReportTypeText);
    if (reportType == kReportTypeText)
        return StdC::Strlcpy(buffer, mReportPath, capacity);
    if (reportType != kReportTypeMinidump)
        return 0;
    char path[kReportPathCapacity];
    StdC::Strlcpy(path, mReportPath, sizeof path);
    ReplaceExtensionWithMiniDump(path, sizeof path);
    // The full length: a caller sees when its buffer cut the path.
    return StdC::Strlcpy(buffer, path, capacity);
}

bool ExceptionHandler::DeleteReportFiles(int reportTypes)
{
    bool all = true;
    char path[kReportPathCapacity];
    if (reportTypes & kReportTypeText) {
        GetReportFilePath(path, sizeof path, kReportTypeText);
        all = IO::File::Remove(path) && all;
    }
    if (reportTypes & kReportTypeMinidump) {
        GetReportFilePath(path, sizeof path, kReportTypeMinidump);
        all = IO::File::Remove(path) && all;
    }
    return all;
}

ReportWriter* ExceptionHandler::GetReportWriter() { return mpWriter; }

void ExceptionHandler::SetReportWriter(ReportWriter* writer) { mpWriter = writer ? writer : &mOwnWriter; }

Callstack::AddressRepCache* ExceptionHandler::GetAddressRepCache() { return mpAddressRepCache; }

void ExceptionHandler::SetAddressRepCache(Callstack::AddressRepCache* cache)
{
    mpAddressRepCache = cache ? cache : &mOwnAddressRepCache;
}

template <typename Call> int ExceptionHandler::RunTrappedCall(Call& call, bool* trappedOut)
{
    mbRunningTrapped = true;
    int result = 0;
    bool trapped = false;
    if (mpHook && mpHook->mbInstalled && mpHook->mHookKind == kHookNone) {
        mpHook->mbHandled = false;
        try {
            result = call();
        } catch (const std::exception& e) {
            trapped = true;
            HandleThrownException(e.what());
        } catch (...) {
            trapped = true;
            HandleThrownException("generic");
        }
        mpHook->mbHandled = trapped;
    } else if (mpHook && mpHook->mbInstalled && mpHook->mHookKind == kHookUnhandledFilter) {
        mpHook->mbHandled = false;
        struct Frame {
            Call* call;
            int result;
        } frame {&call, 0};
        trapped = oslayer::RunStructuredGuard(
            [](void* raw) {
                auto* f = static_cast<Frame*>(raw);
                f->result = (*f->call)();
            },
            &frame, HandlerAsGuardFilter, nullptr);
        if (trapped)
            oslayer::_resetstkoflw();
        result = trapped ? 0 : frame.result;
        mpHook->mbHandled = trapped;
    } else {
        result = call();
    }
    mbRunningTrapped = false;
    if (trappedOut)
        *trappedOut = trapped;
    return trapped ? 0 : result;
}

int ExceptionHandler::RunTrapped(Thread::IRunnable* runnable, void* argument)
{
    auto call = [&] { return runnable->Run(argument); };
    return RunTrappedCall(call);
}

int ExceptionHandler::RunTrapped(int (*function)(void*), void* argument)
{
    auto call = [&] { return function(argument); };
    return RunTrappedCall(call);
}

bool ExceptionHandler::RunTrapped(void (*function)(void*), void* argument)
{
    auto call = [&] {
        function(argument);
        return 0;
    };
    bool trapped = false;
    RunTrappedCall(call, &trapped);
    return trapped;
}

void ExceptionHandler::HandleThrownException(const char* text)
{
    if (mpHook->TakeBusy()) {
        mpHook->mbHandled = true;
        mpHook->mpExceptionPointers = nullptr;
        mpHook->mContext = oslayer::CONTEXT();
        mpHook->mExceptionAddress = nullptr;
        StdC::Strlcpy(mpHook->mDescription, text && *text ? text : "unknown exception", sizeof mpHook->mDescription);
        mpHook->CaptureThreadState(nullptr);
        NotifyClients(kEventExceptionCaught);
        if (mReportTypes & kReportTypeText)
            WriteReport();
        NotifyClients(kEventReportWritten);
        mpHook->ReleaseBusy();
    }
    if (mpHook->mAction == kActionTerminate)
        std::exit(mpHook->mExitCode);
    if (mpHook->mAction == kActionContinueSearch)
        throw std::runtime_error(text ? text : "unknown exception");
}

const std::tm* ExceptionHandler::GetExceptionTime() const
{
    if (!mpHook || !mpHook->mbHandled)
        return nullptr;
    return &mpHook->mExceptionTime;
}

void ExceptionHandler::SetReportTypes(int reportTypes)
{
    mReportTypes = reportTypes;
    if ((reportTypes & kReportTypeText) && mReportDirectory[0] == u'\0') {
        char16_t folder[kReportNameCapacity + 1] = {};
        const std::size_t length = StdC::GetCurrentProcessDirectory(folder, sizeof folder / sizeof folder[0]);
        if (length > 0 && length < kReportNameCapacity)
            SetReportDirectory(folder);
    }
}

int ExceptionHandler::GetReportTypes() const { return mReportTypes; }

void ExceptionHandler::SetReportSections(int sections) { mReportSections = sections; }

int ExceptionHandler::GetReportSections() const { return mReportSections; }

int ExceptionHandler::GetCallstackLookupFlags() const { return mCallstackLookupFlags; }

void ExceptionHandler::SetCallstackLookupFlags(int flags) { mCallstackLookupFlags = flags; }

int ExceptionHandler::GetMiniDumpType() const { return mMiniDumpType; }

void ExceptionHandler::SetMiniDumpType(int type) { mMiniDumpType = type; }

bool ExceptionHandler::OpenMiniDump()
{
    if (mpMiniDumpFile)
        return false;
    char path[kReportPathCapacity];
    GetReportFilePath(path, sizeof path, kReportTypeMinidump);
    mpMiniDumpFile = std::fopen(path, "rb");
    return mpMiniDumpFile != nullptr;
}

int ExceptionHandler::GetMiniDumpData(void* buffer, std::size_t length)
{
    if (!mpMiniDumpFile)
        return -1;
    return std::fread(buffer, 1, length, mpMiniDumpFile) == length ? static_cast<int>(length) : -1;
}

void ExceptionHandler::CloseMiniDump()
{
    if (mpMiniDumpFile) {
        std::fclose(mpMiniDumpFile);
        mpMiniDumpFile = nullptr;
    }
}

__attribute__((noinline)) int ExceptionHandler::SimulateExceptionHandling(int value)
{
    if (!mpHook)
        return 0;
    const std::int32_t previous = mpHook->mBusy.load();
    if (mpHook->TakeBusy()) {
        mpHook->mbHandled = true;
        mpHook->mpExceptionPointers = nullptr;
        Callstack::CallstackContext here;
        Callstack::GetCallstackContext(here, static_cast<Thread::ThreadHandle>(nullptr));
        mpHook->mContext = oslayer::CONTEXT();
        mpHook->mContext.ContextFlags = oslayer::CONTEXT_CONTROL;
        mpHook->mContext.Rip = here.mIP;
        mpHook->mContext.Rsp = here.mSP;
        mpHook->mContext.Rbp = here.mFP;
        mpHook->CaptureThreadState(&mpHook->mContext);
        mpHook->mExceptionAddress = reinterpret_cast<void*>(here.mIP);
        StdC::Snprintf(mpHook->mDescription, sizeof mpHook->mDescription, "Simulated exception %d.", value);
        NotifyClients(kEventExceptionCaught);
        if (mReportTypes & kReportTypeText)
            WriteReport();
        NotifyClients(kEventReportWritten);
        mpHook->ReleaseBusy();
        if (mpHook->mAction == kActionTerminate)
            std::exit(mpHook->mExitCode);
    }
    return previous;
}

void ExceptionHandler::WriteExceptionInfo(ReportWriter* writer)
{
    char text[64];
    const std::tm* time = &mpHook->mExceptionTime;
    writer->GetDateText(text, sizeof text, time, true);
    writer->WriteKeyValue("Date", text);
    writer->GetTimeText(text, sizeof text, time);
    writer->WriteKeyValue("Time", text);
    char id[16];
    char systemId[16];
    Thread::ThreadIdToString(id, mpHook->mSystemThreadId);
    Thread::ThreadIdToString(systemId, mpHook->mSystemThreadId);
    writer->WriteKeyValueFormatted("Thread", "id: %s, sys id: %s, name: %s", id, systemId,
                                   mpHook->mThreadName[0] ? mpHook->mThreadName : "(unavailable)");
    writer->WriteKeyValue("Type", mpHook->mDescription);
    char address[600];
    writer->FormatAddress(mpHook->mExceptionAddress, address, sizeof address);
    writer->WriteKeyValue("Instruction address", address);
}

void ExceptionHandler::WriteExtra(ReportWriter* writer)
{
    const long before = writer->GetPosition();
    const bool faulted = oslayer::RunStructuredGuard(
        [](void* raw) {
            auto* handler = static_cast<ExceptionHandler*>(raw);
            handler->NotifyClients(kEventExtraBegin);
            handler->NotifyClients(kEventExtraEnd);
        },
        this, TakeEverySectionException, nullptr);
    if (faulted)
        writer->Write("Extra data is not complete due to an exception generated by some client.\r\n",
                      ReportWriter::kWriteUpToTerminator);
    if (writer->GetPosition() == before)
        writer->Write("(none)\r\n", ReportWriter::kWriteUpToTerminator);
}

void ExceptionHandler::WriteReportSections(ReportWriter* writer)
{
    // Each group under its own guard: a fault while one is written does not lose the rest.
    static void (*const kGroups[])(GroupCall&) = {
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionInfo))
                return;
            ReportWriter* w = g.writer;
            if (!g.handler->mBuildInfoText.empty()) {
                w->BeginSection("Build info");
                w->WriteLine(g.handler->mBuildInfoText.c_str(), true);
                w->EndSection("Build info");
            }
            w->BeginSection("This Report");
            w->WriteKeyValue("Report Path", g.handler->mReportPath);
            w->WriteKeyValue("YarroCallstack version", "2.01.01");
            w->WriteKeyValue("ExceptionHandler version", "1.18.03");
            w->EndSection("This Report");
            w->BeginSection("System info");
            w->WriteSystemInfo();
            w->EndSection("System info");
            w->BeginSection("Application info");
            w->WriteApplicationInfo();
            w->EndSection("Application info");
            w->BeginSection("Exception info");
            g.handler->WriteExceptionInfo(w);
            w->EndSection("Exception info");
        },
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionCallstack))
                return;
            ReportWriter* w = g.writer;
            const oslayer::CONTEXT& c = *g.context;
            w->BeginSection("Call stack");
            w->WriteCallstackFromContext(c, g.lookupFlags, false, g.cache);
            w->EndSection("Call stack");
            w->BeginSection("Stack data");
            w->WriteStackData(reinterpret_cast<const void*>(c.Rsp), 512);
            w->EndSection("Stack data");
            w->BeginSection("Instruction data");
            w->WriteDisassembly(reinterpret_cast<const void*>(c.Rip - 128), 256, reinterpret_cast<const void*>(c.Rip));
            w->EndSection("Instruction data");
            w->BeginSection("Thread list");
            w->WriteThreadList();
            w->EndSection("Thread list");
        },
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionRegisters))
                return;
            g.writer->BeginSection("Registers");
            g.writer->WriteRegisters(*g.context);
            g.writer->EndSection("Registers");
        },
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionRegisterMemory))
                return;
            g.writer->BeginSection("Register memory");
            g.writer->WriteRegisterMemory(g.context);
            g.writer->EndSection("Register memory");
        },
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionModules))
                return;
            g.writer->BeginSection("Modules");
            g.writer->WriteModuleList();
            g.writer->EndSection("Modules");
        },
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionOpenFiles))
                return;
            g.writer->BeginSection("Open files");
            g.writer->WriteOpenFiles();
            g.writer->EndSection("Open files");
        },
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionProcessList))
                return;
            g.writer->BeginSection("Process list");
            g.writer->WriteProcessList();
            g.writer->EndSection("Process list");
        },
        [](GroupCall& g) {
            if (!(g.handler->mReportSections & kSectionExtra))
                return;
            g.writer->BeginSection("Extra");
            g.handler->WriteExtra(g.writer);
            g.writer->EndSection("Extra");
        },
    };
    for (auto* group : kGroups) {
        GroupCall call {this, writer, group, &mpHook->mContext, mCallstackLookupFlags, mpAddressRepCache};
        const bool faulted = oslayer::RunStructuredGuard(
            [](void* raw) {
                auto* g = static_cast<GroupCall*>(raw);
                g->write(*g);
            },
            &call, TakeEverySectionException, nullptr);
        if (faulted)
            writer->WriteLine(kSectionFaultLine, true);
    }
}

void ExceptionHandler::WriteReport()
{
    if (!(mReportTypes & kReportTypeText) || !mpHook)
        return;
    ReportWriter* writer = GetReportWriter();
    GenerateReportFilePath(mReportPath, sizeof mReportPath, kReportTypeText);
    Thread::ThreadId systemId = mpHook->mSystemThreadId;
    writer->SetThread(&systemId, &systemId);
    writer->SetCallstack(mpHook->mCallstack, static_cast<std::size_t>(mpHook->mCallstackCount));
    if (!writer->OpenReport(mReportPath))
        return;
    writer->BeginReport("Exception Report");
    WriteReportSections(writer);
    writer->EndReport();
    writer->CloseReport();
}

void ExceptionHandler::InsertByPriority(ClientList& list, ExceptionHandlerClient* client, int priority)
{
    auto at = list.begin();
    while (at != list.end() && at->priority >= priority)
        ++at;
    list.insert(at, ClientEntry {client, priority});
}

void ExceptionHandler::AddClient(ExceptionHandlerClient* client, bool add, int priority, int priorityForReportWritten)
{
    mClientLock.Lock(Thread::RWMutex::kLockTypeWrite);
    bool listed = false;
    for (const ClientEntry& entry : mClients)
        listed = listed || entry.client == client;
    if (!listed && add) {
        InsertByPriority(mClients, client, priority);
        InsertByPriority(mReportWrittenClients, client, priorityForReportWritten);
        mClientLock.Unlock();
        client->Notify(this, IsEnabled() ? kEventEnabled : kEventDisabled);
        return;
    }
    if (listed && !add) {
        for (ClientList* list : {&mClients, &mReportWrittenClients})
            for (auto it = list->begin(); it != list->end();)
                it = it->client == client ? list->erase(it) : it + 1;
    }
    mClientLock.Unlock();
}

void ExceptionHandler::NotifyClients(int eventId)
{
    mClientLock.Lock(Thread::RWMutex::kLockTypeRead);
    const ClientList copy = eventId == kEventReportWritten ? mReportWrittenClients : mClients;
    mClientLock.Unlock();
    for (const ClientEntry& entry : copy)
        entry.client->Notify(this, eventId);
}

oslayer::EXCEPTION_POINTERS* ExceptionHandler::GetExceptionPointers() const
{
    return mpHook ? mpHook->mpExceptionPointers : nullptr;
}

const char* ExceptionHandler::GetMiniDumpPath() const { return mpHook ? mpHook->mMiniDumpPath : ""; }

const char* ExceptionHandler::GetExceptionDescription() const { return mpHook ? mpHook->mDescription : ""; }

void ExceptionHandler::SetBaseNameText(const char* baseName)
{
    // Cut on a character boundary, so the name stays valid UTF-8.
    std::size_t length = baseName ? std::strlen(baseName) : 0;
    if (length >= kBaseNameCapacity) {
        length = kBaseNameCapacity - 1;
        while (length > 0 && (static_cast<unsigned char>(baseName[length]) & 0xC0) == 0x80)
            --length;
    }
    if (length)
        std::memcpy(mBaseName, baseName, length);
    mBaseName[length] = '\0';
}

} // namespace Debug
} // namespace Yarro
