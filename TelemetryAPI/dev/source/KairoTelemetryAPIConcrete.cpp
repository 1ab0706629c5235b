#include "TelemetryAPI/dev/source/KairoTelemetryAPIConcrete.h"

#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "TelemetryAPI/dev/source/TelemetryAPIManager.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"

#include "oslayer/ExitCode.h"
#include "oslayer/Processes.h"
#include "oslayer/Token.h"
#include "oslayer/Utf.h"

#include <algorithm>
#include <cctype>

namespace VelmarTelemetry {

namespace {

constexpr std::size_t kCommandLineCapacity = 1300;
constexpr std::uint32_t kProgramPathCapacity = 4096;

TelemetryAPIManager* manager(Velmar::ILogger* logger) { return TelemetryAPIManager::instance(logger); }

// The handler is a developer's tool that runs inside this process's rights: release builds and
// elevated processes never start it.
bool breakpointsHonoured()
{
#ifdef NDEBUG
    return false;
#else
    oslayer::TokenHandle token;
    oslayer::TOKEN_ELEVATION elevation;
    return oslayer::OpenProcessToken(oslayer::GetCurrentProcess(), oslayer::TOKEN_QUERY, token) &&
           oslayer::GetTokenInformation(token, elevation) && elevation.TokenIsElevated == 0;
#endif
}

// The handler beside the running program, by absolute path; empty when the path is unknown.
std::string breakpointHandlerPath()
{
    char16_t buffer[kProgramPathCapacity];
    const std::uint32_t length = GetProgramPath(buffer, kProgramPathCapacity);
    std::string program = oslayer::Utf16ToUtf8(std::u16string(buffer, std::min(length, kProgramPathCapacity)));
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos)
        return {};
    return program.substr(0, slash + 1) + KairoTelemetryAPIConcrete::kBreakpointHandlerName;
}

YarroSTL::string8 upper(YarroSTL::string8 text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

KairoTelemetryAPIConcrete::KairoTelemetryAPIConcrete(Velmar::ILogger* logger, std::shared_ptr<ITelemetryWriter> writer)
    : m_writer(std::move(writer)), m_logger(logger)
{
}

KairoTelemetryAPIConcrete::~KairoTelemetryAPIConcrete() = default;

void KairoTelemetryAPIConcrete::setWriter(std::shared_ptr<ITelemetryWriter> writer)
{
    std::shared_ptr<ITelemetryWriter> previous;
    {
        std::lock_guard<std::mutex> guard(m_writerLock);
        previous = std::move(m_writer);
        m_writer = std::move(writer);
    }
    // The previous persona goes when its last reader lets go, outside the lock: its destruction
    // writes its unsent events to the telemetry log.
}

std::shared_ptr<ITelemetryWriter> KairoTelemetryAPIConcrete::writer() const
{
    std::lock_guard<std::mutex> guard(m_writerLock);
    return m_writer;
}

HardwareSurvey* KairoTelemetryAPIConcrete::getHardwareSurvey() { return &m_hardwareSurvey; }

void KairoTelemetryAPIConcrete::startHardwareSurvey() { m_hardwareSurvey.StartSurvey(); }

YarroSTL::string8 KairoTelemetryAPIConcrete::personaLocale(const char* locale)
{
    // 1.
    const YarroSTL::string8 override = TelemetryConfig::getTelemetryLocale();
    if (!override.empty())
        return override;
    const YarroSTL::string8 given(locale ? locale : "");
    auto surveyLocale = [this] {
        HardwareSurvey* survey = getHardwareSurvey();
        survey->waitForSurvey();
        const char* name = survey->GetOsLocaleName();
        return YarroSTL::string8(name ? name : "");
    };
    // 2.
    if (given.size() < 2) {
        const YarroSTL::string8 survey = surveyLocale();
        if (survey.size() <= 1)
            return "none";
        return survey.size() == 2 ? "xx" + upper(survey) : survey;
    }
    // 3.
    if (given.size() > 2)
        return given;
    // 4. A survey that knows no locale says "none", whose first letters are no language.
    YarroSTL::string8 survey = surveyLocale();
    if (survey.size() < 2 || survey == "none")
        survey = "xx";
    return survey.substr(0, 2) + given;
}

void KairoTelemetryAPIConcrete::setPersona(std::uint64_t userId, const char* locale, bool underage)
{
    const YarroSTL::string8 text = personaLocale(locale);
    if (std::shared_ptr<ITelemetryWriter> w = writer()) {
        w->setLocale(text);
        w->setUserId(userId);
        w->setUnderage(underage);
    }
}

std::int32_t KairoTelemetryAPIConcrete::resetPersona()
{
    return manager(m_logger)->notify(TELEMETRY_MANAGER_EVENT_NEW_PERSONA);
}

void KairoTelemetryAPIConcrete::setSorvelFilter(const YarroSTL::string8& filter)
{
    TelemetryConfig::setSorvelFilter(filter);
    manager(m_logger)->resetFilter();
}

void KairoTelemetryAPIConcrete::setReleaseFlag(bool release) { TelemetryConfig::setReleaseBuild(release); }

void KairoTelemetryAPIConcrete::setLpxContext(const YarroSTL::string8& context)
{
    TelemetryConfig::setLpxContext(context);
}

std::int32_t KairoTelemetryAPIConcrete::startSending()
{
    return manager(m_logger)->notify(TELEMETRY_MANAGER_EVENT_READY_TO_SEND);
}

void KairoTelemetryAPIConcrete::setProductIdSuffix(const YarroSTL::string8& suffix)
{
    TelemetryConfig::setProductIdSuffix(suffix);
}

YarroSTL::string8 KairoTelemetryAPIConcrete::clearProductIdSuffix()
{
    TelemetryConfig::clearProductIdSuffix();
    return {};
}

bool KairoTelemetryAPIConcrete::hasProductIdSuffix() { return TelemetryConfig::hasProductIdSuffix(); }

void KairoTelemetryAPIConcrete::setShutdownTimeout(std::uint32_t milliseconds)
{
    manager(m_logger)->setShutdownTimeout(milliseconds);
}

void KairoTelemetryAPIConcrete::setTelemetryLevel(bool all)
{
    if (std::shared_ptr<ITelemetryWriter> w = writer())
        w->setTelemetryLevel(all);
}

void KairoTelemetryAPIConcrete::setUnderage(bool underage)
{
    if (std::shared_ptr<ITelemetryWriter> w = writer())
        w->setUnderage(underage);
}

void KairoTelemetryAPIConcrete::setSubscriberStatus(std::int32_t status)
{
    if (std::shared_ptr<ITelemetryWriter> w = writer())
        w->setSubscriberStatus(status);
}

bool KairoTelemetryAPIConcrete::isNonCriticalEnabled()
{
    std::shared_ptr<ITelemetryWriter> w = writer();
    return w && w->isNonCriticalEnabled();
}

std::int32_t KairoTelemetryAPIConcrete::getTelemetryLevel()
{
    std::shared_ptr<ITelemetryWriter> w = writer();
    return w ? w->getTelemetryLevel() : 0;
}

std::int32_t KairoTelemetryAPIConcrete::getUnderage()
{
    std::shared_ptr<ITelemetryWriter> w = writer();
    return w ? w->getUnderage() : 0;
}

void KairoTelemetryAPIConcrete::addEventListener(ITelemetryEventListener* listener)
{
    std::unique_lock<std::shared_mutex> guard(m_listenersLock);
    m_listeners.push_back(listener);
}

void KairoTelemetryAPIConcrete::removeEventListener(ITelemetryEventListener* listener)
{
    std::unique_lock<std::shared_mutex> guard(m_listenersLock);
    m_listeners.remove(listener);
}

std::int32_t KairoTelemetryAPIConcrete::CaptureTelemetryData(const TelemetryDataFormatTypes* types, ...)
{
    va_list args;
    va_start(args, types);
    // 1. The event reads its own copy of the arguments; the breakpoint reads them again.
    va_list eventArgs;
    va_copy(eventArgs, args);
    TelemetryEvent event(m_logger, types, eventArgs);
    va_end(eventArgs);
    // 2.
    if (event.isEmpty()) {
        logTelemetryError("KairoTelemetryAPIConcrete::CaptureTelemetryData() : Failed creating a Telemetry event.");
        va_end(args);
        return 0;
    }
    // 3.
    std::shared_ptr<ITelemetryWriter> w = writer();
    if (!w) {
        if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance()) {
            log->logError("KairoTelemetryAPIConcrete::CaptureTelemetryData() : TelemetryEvent sent after the "
                          "telemetryWriter has been destroyed.");
            log->logLostMetric(event);
        }
        va_end(args);
        return 0;
    }
    // 4.
    w->writeEvent(event);
    notifyListeners(event);
    if (TelemetryConfig::isBreakpointsEnabled())
        HandleTelemetryBreakpoint(types, args);
    va_end(args);
    return 0;
}

void KairoTelemetryAPIConcrete::notifyListeners(const TelemetryEvent& event)
{
    std::shared_lock<std::shared_mutex> guard(m_listenersLock);
    if (m_listeners.empty())
        return;
    const TelemetryEvent::AttributeMap attributes = event.getAttributeMap();
    const YarroSTL::string8 module = event.getModuleCode();
    const YarroSTL::string8 group = event.getGroupCode();
    const YarroSTL::string8 string = event.getStringCode();
    for (ITelemetryEventListener* listener : m_listeners)
        listener->onTelemetryEvent(event.getTimestamp(), module.c_str(), group.c_str(), string.c_str(), attributes);
}

void KairoTelemetryAPIConcrete::HandleTelemetryBreakpoint(const TelemetryDataFormatTypes*, va_list args)
{
    if (!breakpointsHonoured())
        return;
    // 1.-2.
    const int metricId = GetTelemetryEnum(args);
    const TelemetryConfig::Breakpoints table = TelemetryConfig::getBreakpoints();
    const auto found = table.find(metricId);
    if (found == table.end())
        return;
    // 3. No thread is suspended: the handler runs while this thread waits for it.
    // 4.
    const std::string handler = breakpointHandlerPath();
    const std::string key = oslayer::Utf16ToUtf8(std::u16string(found->second.begin(), found->second.end()));
    if (handler.empty() || handler.size() + 1 + key.size() >= kCommandLineCapacity) {
        logTelemetryError("KairoTelemetryAPIConcrete::HandleTelemetryBreakpoint() : the breakpoint handler's command line "
                 "could not be formed.");
        return;
    }
    // 5. A handler that cannot be started counts as exit code 0.
    oslayer::DWORD exitCode = 0;
    if (!oslayer::CreateProcessAndWait(handler, {key}, exitCode))
        exitCode = 0;
    // 7.
    if (oslayer::ExitCodeEquals(static_cast<int>(exitCode), kBreakpointIgnoreExitCode))
        IgnoreTelemetryBreakpoint(metricId);
    else if (oslayer::ExitCodeEquals(static_cast<int>(exitCode), kBreakpointsOffExitCode))
        TelemetryConfig::disableBreakpoints();
}

void KairoTelemetryAPIConcrete::IgnoreTelemetryBreakpoint(int metricId) { TelemetryConfig::removeBreakpoint(metricId); }

int KairoTelemetryAPIConcrete::GetTelemetryEnum(va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int value = static_cast<int>(va_arg(copy, std::uint32_t));
    va_end(copy);
    return value;
}

} // namespace VelmarTelemetry
