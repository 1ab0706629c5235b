#include "services/exception/ExceptionSystem.h"

#include "oslayer/DebuggerPresence.h"
#include "services/exception/ExceptionHandler.h"
#include "services/exception/ExceptionHandlerClient.h"
#include "services/exception/ExceptionReportWriter.h"
#include "services/platform/PlatformServiceFolders.h"
#include "support/callstack/Callstack.h"
#include "support/io/IniFile.h"

namespace Velmar {
namespace Services {
namespace Exception {

ExceptionSystem::ExceptionSystem() : mAddressRepCache(nullptr) {}

ExceptionSystem::~ExceptionSystem()
{
    Yarro::Callstack::ShutdownCallstack();
    if (mHandler) {
        mHandler->AddClient(mClient.get(), false, 0, 0);
        mHandler.reset();
    }
    mClient.reset();
    mWriter.reset();
    if (Yarro::Callstack::GetAddressRepCache() == &mAddressRepCache)
        Yarro::Callstack::SetAddressRepCache(nullptr);
}

void ExceptionSystem::start()
{
    SetupYarroCallstack();
    SetupExceptionHandler();
}

void ExceptionSystem::SetupYarroCallstack()
{
    Yarro::Callstack::InitCallstack();
    Yarro::Callstack::SetAddressRepCache(&mAddressRepCache);
}

void ExceptionSystem::SetupExceptionHandler()
{
    const QString path = PlatformService::yarrocoreIniFilename();
    int reportFile = 0;
    int minidump = 1;
    {
        Yarro::IO::IniFile ini(reinterpret_cast<const char16_t*>(path.utf16()), Yarro::IO::IniFile::kOptionKeepOpenBit,
                               nullptr);
        ini.ReadEntryFormatted(u"Velmar", u"ExceptionReportFileGeneration", u"%d", &reportFile);
        ini.ReadEntryFormatted(u"Velmar", u"ExceptionMinidumpGeneration", u"%d", &minidump);
    }
    mHandler = std::make_unique<ExceptionHandler>(minidump != 0);
    mWriter = std::make_unique<ExceptionReportWriter>(reportFile != 0);
    mClient.reset(CreateExceptionHandlerClient());
    mHandler->AddClient(mClient.get(), true, 0, 0);
    mHandler->SetAction(Yarro::Debug::ExceptionHandler::kActionTerminate, -1);
    mHandler->SetEnabled(!oslayer::IsDebuggerPresent());
    mHandler->SetReportWriter(mWriter.get());
    // One cache for the whole report: the crashing thread's frames and every other thread's
    // (which the writer looks up through the library's cache) share one set of symbol readers.
    mHandler->SetAddressRepCache(&mAddressRepCache);
}

bool ExceptionSystem::enabled() const { return mHandler && mHandler->IsEnabled(); }

void ExceptionSystem::setEnabled(bool enabled)
{
    if (mHandler)
        mHandler->SetEnabled(enabled);
}

ExceptionHandlerClient* ExceptionSystem::CreateExceptionHandlerClient() { return new ExceptionHandlerClient(); }

} // namespace Exception
} // namespace Services
} // namespace Velmar
