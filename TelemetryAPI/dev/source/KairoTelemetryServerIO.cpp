#include "TelemetryAPI/dev/source/KairoTelemetryServerIO.h"

#include "TelemetryAPI/dev/source/ITelemetryManagerCallback.h"
#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"
#include "TelemetryAPI/dev/source/client/WexoTelemetry.h"

#include "support/stdc/Time.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace VelmarTelemetry {

namespace {

constexpr std::chrono::milliseconds kStepWait {200};
// A flush is what the process's end waits for: its steps, and those that lead to it, follow the
// client's configuration, the upload's connection, request and answer closely.
constexpr std::chrono::milliseconds kFlushStepWait {10};
// A server that failed an upload sees the next one no sooner than a step's time later, also while
// a flush hurries the steps.
constexpr std::chrono::milliseconds kRetryPause {200};
constexpr std::int32_t kClientBufferSize = 655360;
constexpr const char* kClass = "VelmarTelemetry::KairoTelemetryServerIO::";

constexpr std::int32_t sel(const char (&t)[5])
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) << 24)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 16)
                                     | (static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 8)
                                     | static_cast<std::uint32_t>(static_cast<unsigned char>(t[3])));
}

void writeLine(bool error, const char* text)
{
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance()) {
        if (error)
            log->logError(text);
        else
            log->logWarning(text);
    }
}

// A line whose "[%s %s %d]" is filled with the method, this file and the line; the rest of the
// pattern takes the caller's arguments.
void logLine(bool error, const char* method, int line, const char* format, ...)
{
    const std::string qualified = std::string(kClass) + method;
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    const char* marker = std::strstr(format, "[%s %s %d]");
    if (marker) {
        const int prefix = std::snprintf(text, sizeof text, "%.*s[%s %s %d]", static_cast<int>(marker - format), format,
                                         qualified.c_str(), __FILE__, line);
        std::vsnprintf(text + prefix, sizeof text - static_cast<std::size_t>(prefix), marker + 10, arguments);
    } else {
        std::vsnprintf(text, sizeof text, format, arguments);
    }
    va_end(arguments);
    writeLine(error, text);
}

#define SERVERIO_ERROR(method, ...) logLine(true, method, __LINE__, __VA_ARGS__)
#define SERVERIO_WARNING(method, ...) logLine(false, method, __LINE__, __VA_ARGS__)

void dataRecoveryCallback(WexoTelemetryRef* client)
{
    const std::int32_t events = WexoTelemetryStatus(client, sel("num3"), nullptr, 0);
    const std::int32_t backBuffer = WexoTelemetryStatus(client, sel("bbuf"), nullptr, 0);
    if (events > 0 || backBuffer != 0) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "dataRecoveryCallback called when there are unsent events. TelemterySDK will lose "
                      "events.events=[%d], backbuffer=[%d]",
                      events, backBuffer);
        writeLine(true, text);
    }
}

// The client reports each upload's result through a callback without context, on the thread that
// pumps it: the sender counts them there, around its own update calls.
thread_local std::uint32_t t_uploadResults = 0;
thread_local std::uint32_t t_failedUploads = 0;

void loggerCallback(WexoTelemetryRef*, std::int32_t result)
{
    ++t_uploadResults;
    if (result == 1)
        return;
    ++t_failedUploads;
    char text[160];
    std::snprintf(text, sizeof text, "TelemetrySDK loggerCallback returned a non 200 http code. . HTTP code = [%d].",
                  result);
    writeLine(false, text);
}

void chainCallback(WexoTelemetryRef*, void*) {}

// The configured server address without a port of its own, and the port to use: an address that
// names its port keeps it, rather than the client adding a second one behind it.
void splitServer(const std::string& url, std::int32_t configuredPort, std::string& address, std::uint32_t& port)
{
    address = url;
    port = static_cast<std::uint32_t>(configuredPort);
    const std::size_t scheme = url.find("://");
    const std::size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t slash = url.find('/', hostStart);
    const std::string host = url.substr(hostStart, slash == std::string::npos ? std::string::npos : slash - hostStart);
    if (host.empty()) {
        address.clear(); // no host is no address: authentication refuses it
        return;
    }
    const std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || host.find(']', colon) != std::string::npos || colon + 1 == host.size())
        return;
    const std::string digits = host.substr(colon + 1);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5)
        return;
    port = static_cast<std::uint32_t>(std::strtoul(digits.c_str(), nullptr, 10));
    address = url.substr(0, hostStart + colon);
}

} // namespace

KairoTelemetryServerIO::KairoTelemetryServerIO() = default;

const char* KairoTelemetryServerIO::stateName(std::int32_t state)
{
    static const char* const kNames[] = {
        "SERVERIO_STATE_STARTUP",       "SERVERIO_STATE_AUTHENTICATE", "SERVERIO_STATE_NOT_CONNECTED",
        "SERVERIO_STATE_COUNTRY_DISABLED", "SERVERIO_STATE_CONNECTED",  "SERVERIO_STATE_SENDING",
        "SERVERIO_STATE_FLUSH",         "SERVERIO_STATE_FLUSH_COMPLETE", "SERVERIO_STATE_SHUTDOWN_AND_RESTART",
        "SERVERIO_STATE_END",           "SERVERIO_STATE_READY_TO_DESTRUCT", "SERVERIO_STATE_INVALID"};
    return state >= 0 && state <= SERVERIO_STATE_INVALID ? kNames[state] : "SERVERIO_STATE_UNKNOWN";
}

std::int32_t KairoTelemetryServerIO::ioState()
{
    m_lock.Lock();
    const std::int32_t state = mState;
    m_lock.Unlock();
    return state;
}

std::uint32_t KairoTelemetryServerIO::filteredCount()
{
    m_lock.Lock();
    const std::uint32_t count = m_filteredCount;
    m_lock.Unlock();
    return count;
}

void KairoTelemetryServerIO::startup(ITelemetryManagerCallback* callback, std::shared_ptr<ITelemetryReader> reader)
{
    m_reader = std::move(reader);
    m_managerCallback = callback;
    mState = SERVERIO_STATE_STARTUP;
    m_thread = std::make_unique<Yarro::Thread::Thread>();
    Yarro::Thread::ThreadParameters parameters;
    parameters.mName = "KairoTelemetryServerIOThread";
    m_thread->Begin(&KairoTelemetryServerIO::stateMachine, this, &parameters,
                    Yarro::Thread::Thread::GetDefaultFunctionWrapper());
}

void KairoTelemetryServerIO::flushAndDestroyTelemetryReader()
{
    m_lock.Lock();
    switch (mState) {
    case SERVERIO_STATE_INVALID: break;
    case SERVERIO_STATE_COUNTRY_DISABLED:
    case SERVERIO_STATE_END: mState = SERVERIO_STATE_FLUSH_COMPLETE; break;
    case SERVERIO_STATE_SENDING: mState = SERVERIO_STATE_FLUSH; break;
    case SERVERIO_STATE_FLUSH:
    case SERVERIO_STATE_FLUSH_COMPLETE:
    case SERVERIO_STATE_READY_TO_DESTRUCT:
        SERVERIO_ERROR("flushAndDestroyTelemetryReader",
                       "[%s %s %d] flushAndDestroyTelemetryReader called in state %s this should not happen.",
                       stateName(mState));
        break;
    default: m_flushRequested = true; break;
    }
    m_lock.Unlock();
    m_stepWakeup.wake();
}

void KairoTelemetryServerIO::setTelemetryReader(std::shared_ptr<ITelemetryReader> reader)
{
    m_lock.Lock();
    m_reader = std::move(reader);
    if (mState == SERVERIO_STATE_FLUSH_COMPLETE) {
        if (m_telemetryApiRef) {
            mState = SERVERIO_STATE_AUTHENTICATE;
        } else {
            SERVERIO_WARNING("setTelemetryReader", "[%s %s %d] setTelemetryReader was called when m_telemetryApiRef was NULL..");
            mState = SERVERIO_STATE_SHUTDOWN_AND_RESTART;
        }
    } else {
        SERVERIO_ERROR("setTelemetryReader",
                       "[%s %s %d] setTelemetryReader called when not in state SERVERIO_STATE_FLUSH_COMPLETE. This "
                       "shouldn't happen. State was [%s] ",
                       stateName(mState));
        mState = SERVERIO_STATE_SHUTDOWN_AND_RESTART;
    }
    m_lock.Unlock();
}

void KairoTelemetryServerIO::forceAuthentication()
{
    m_lock.Lock();
    mState = SERVERIO_STATE_AUTHENTICATE;
    m_lock.Unlock();
}

int KairoTelemetryServerIO::stateMachine(void* context)
{
    auto* self = static_cast<KairoTelemetryServerIO*>(context);
    for (;;) {
        // Read before the step: a flush asked for during the step ends the wait after it.
        const std::uint64_t seen = self->m_stepWakeup.generation();
        self->m_lock.Lock();
        if (self->mState == SERVERIO_STATE_READY_TO_DESTRUCT) {
            self->m_lock.Unlock();
            return 0;
        }
        const bool notify = self->step();
        const std::chrono::milliseconds wait = self->waitBeforeNextStep();
        ITelemetryManagerCallback* callback = self->m_managerCallback;
        self->m_lock.Unlock();
        if (notify && callback)
            callback->telemetryReaderFlushComplete();
        if (wait.count() > 0)
            self->m_stepWakeup.waitFor(seen, wait);
    }
}

std::chrono::milliseconds KairoTelemetryServerIO::waitBeforeNextStep() const
{
    // The wait between steps gives the client's connection and posts their time. The step that
    // reports a finished flush, and the end's teardown of the client for a flush, wait for
    // nothing on the network: nothing is gained by waiting before them.
    if ((mState == SERVERIO_STATE_FLUSH_COMPLETE && m_previousState != SERVERIO_STATE_FLUSH_COMPLETE) ||
        (mState == SERVERIO_STATE_END && m_flushRequested))
        return std::chrono::milliseconds::zero();
    // A flush asked for before sending began goes through the steps up to sending at its pace.
    if (mState != SERVERIO_STATE_FLUSH && !m_flushRequested)
        return kStepWait;
    // After a failed upload the flush has nothing to do until it may post again.
    const auto paused = std::chrono::duration_cast<std::chrono::milliseconds>(m_retryNotBefore
                                                                                - std::chrono::steady_clock::now());
    return paused > kFlushStepWait ? paused : kFlushStepWait;
}

bool KairoTelemetryServerIO::step()
{
    m_stepState = mState;
    bool notify = false;
    switch (m_stepState) {
    case SERVERIO_STATE_STARTUP: configureTelemetrySDK(); break;
    case SERVERIO_STATE_AUTHENTICATE: authenticateTelemetrySDK(); break;
    case SERVERIO_STATE_NOT_CONNECTED: connectToTelemetryServer(); break;
    case SERVERIO_STATE_COUNTRY_DISABLED: {
        const std::uint32_t locale = m_reader ? m_reader->getLocaleCode() : 0;
        if (locale != m_disabledLocaleCode) {
            m_disabledLocaleCode = locale;
            mState = SERVERIO_STATE_AUTHENTICATE;
        }
        break;
    }
    case SERVERIO_STATE_CONNECTED:
        if (WexoTelemetryControl(m_telemetryApiRef, sel("halt"), 0, nullptr) < 0) {
            SERVERIO_ERROR("stateMachine", "[%s %s %d] Telemetry Control: starting failed.");
            mState = SERVERIO_STATE_END;
        } else {
            mState = SERVERIO_STATE_SENDING;
        }
        break;
    case SERVERIO_STATE_SENDING:
        if (m_reader && (m_reader->getHashedUserId() != m_authHashedUserId || m_reader->getUserId() != m_authUserId)) {
            mState = SERVERIO_STATE_AUTHENTICATE;
        } else if (m_flushRequested) {
            m_flushRequested = false;
            mState = SERVERIO_STATE_FLUSH;
        } else {
            sendTelemetryToSDK();
        }
        break;
    case SERVERIO_STATE_FLUSH: flushTelemetryReaderAndSDK(); break;
    case SERVERIO_STATE_FLUSH_COMPLETE: notify = m_previousState != SERVERIO_STATE_FLUSH_COMPLETE; break;
    case SERVERIO_STATE_SHUTDOWN_AND_RESTART:
        destroyClient();
        mState = SERVERIO_STATE_STARTUP;
        break;
    case SERVERIO_STATE_END:
        destroyClient();
        if (m_flushRequested) {
            m_flushRequested = false;
            mState = SERVERIO_STATE_FLUSH_COMPLETE;
        }
        break;
    default:
        SERVERIO_ERROR("stateMachine", "[%s %s %d] Invalid mState.ioState() %s. Did someone modify the enum?",
                       stateName(m_stepState));
        mState = SERVERIO_STATE_END;
        break;
    }
    m_previousState = m_stepState;
    return notify;
}

void KairoTelemetryServerIO::destroyClient()
{
    m_uploadOut = false;
    m_failedBodyWaits = false;
    if (!m_telemetryApiRef)
        return;
    WexoTelemetryDisconnect(m_telemetryApiRef);
    WexoTelemetryDestroy(m_telemetryApiRef);
    m_telemetryApiRef = nullptr;
}

void KairoTelemetryServerIO::configureTelemetrySDK()
{
    m_telemetryApiRef = WexoTelemetryCreate(kClientBufferSize, nullptr);
    if (!m_telemetryApiRef) {
        SERVERIO_ERROR("configureTelemetrySDK",
                       " [FATAL][%s %s %d] Telemetry SDK instance could not be created. WexoTelemetryCreateEx returned NULL");
        mState = SERVERIO_STATE_END;
        return;
    }
    WexoTelemetryRef* c = m_telemetryApiRef;
    std::int32_t r = WexoTelemetryControl(c, sel("stim"), 1, nullptr);
    if (r < 0)
        SERVERIO_ERROR("configureTelemetrySDK",
                       "[%s %s %d] Telemetry Control: Synchronize anonymous telemetry with server's time failed. [%d]", r);
    if ((r = WexoTelemetryControl(c, sel("tcip"), 1, nullptr)) < 0)
        SERVERIO_ERROR("configureTelemetrySDK", "[%s %s %d] Telemetry Control:'tcip' returned error [%d].", r);
    if ((r = WexoTelemetryControl(c, sel("spam"), TelemetryConfig::getSpamLevel(), nullptr)) < 0)
        SERVERIO_ERROR("configureTelemetrySDK", "[%s %s %d] Telemetry Control:'spam' returned error [%d].", r);
    const TelemetryConfig::String8 banList = TelemetryConfig::getCountriesBlacklist();
    WexoTelemetryControl(c, sel("cdbl"), 0, const_cast<char*>(banList.c_str()));
    WexoTelemetrySetFilter(c, TelemetryConfig::getHooksBlacklist().c_str());
    WexoTelemetrySetProductInfo(c, 0, TelemetryConfig::isReleaseBuild() ? 3 : 0, VELMAR_TELEMETRY_BUILD_VERSION, 0);
    if ((r = WexoTelemetryControl(c, sel("thrs"), 20, nullptr)) < 0)
        SERVERIO_ERROR("configureTelemetrySDK", "[%s %s %d] Telemetry Control:'thrs' returned error [%d].", r);
    if ((r = WexoTelemetryControl(c, sel("time"), 15000, nullptr)) < 0)
        SERVERIO_ERROR("configureTelemetrySDK", "[%s %s %d] Telemetry Control:'time' returned error [%d].", r);
    WexoTelemetrySetDataLossCallback(c, dataRecoveryCallback);
    WexoTelemetrySetResultCallback(c, loggerCallback);
    WexoTelemetrySetChainCallback(c, chainCallback);
    mState = SERVERIO_STATE_AUTHENTICATE;
}

void KairoTelemetryServerIO::authenticateTelemetrySDK()
{
    const std::uint64_t hashedUserId = m_reader ? m_reader->getHashedUserId() : 0;
    const std::uint64_t userId = m_reader ? m_reader->getUserId() : 0;
    const std::uint32_t locale = m_reader ? m_reader->getLocaleCode() : 0;
    const std::string hashedText = std::to_string(hashedUserId);
    std::string address;
    std::uint32_t port = 0;
    splitServer(TelemetryConfig::getTelemetryServer().c_str(), TelemetryConfig::getTelemetryServerPort(), address, port);
    const auto seconds = static_cast<std::uint32_t>(Yarro::StdC::GetTimeNanoseconds() / 1000000000ull);
    const std::int32_t result = WexoTelemetryAuthentAnonymousEx(
        m_telemetryApiRef, address.c_str(), port, static_cast<std::int32_t>(locale),
        TelemetryConfig::getProductId().c_str(), seconds, hashedText.c_str(),
        TelemetryConfig::getMachineHashAsHex().c_str(), static_cast<std::int64_t>(userId));
    if (result == 0) {
        m_authUserId = userId;
        m_authHashedUserId = hashedUserId;
        WexoTelemetrySetSession(m_telemetryApiRef, TelemetryConfig::getSessionId());
    } else if (result == TC_MISSING_PARAM) {
        SERVERIO_ERROR("authenticateTelemetrySDK",
                       "[%s %s %d] WexoTelemetryAuthentAnonymousEx() returned TC_MISSING_PARAM. This means that "
                       "m_telemetryApiRef was NULL.");
        mState = SERVERIO_STATE_SHUTDOWN_AND_RESTART;
        return;
    } else if (result == TELEMETRY_ERROR_UNKNOWN) {
        SERVERIO_ERROR("authenticateTelemetrySDK",
                       "[%s %s %d] WexoTelemetryAuthentAnonymousEx() returned TELEMETRY_ERROR_UNKNOWN. This indicates "
                       "that an invalid Telemetry Server Address was used.");
        mState = SERVERIO_STATE_END;
        return;
    } else {
        SERVERIO_ERROR("authenticateTelemetrySDK",
                       "[%s %s %d] Unknown error returned from WexoTelemetryAuthentAnonymousEx().  Error code is %d.",
                       result);
        if (result < 0) {
            mState = SERVERIO_STATE_END;
            return;
        }
    }
    if (isDisabledCountry()) {
        m_disabledLocaleCode = locale;
        mState = SERVERIO_STATE_COUNTRY_DISABLED;
    } else {
        mState = SERVERIO_STATE_NOT_CONNECTED;
    }
}

bool KairoTelemetryServerIO::isDisabledCountry()
{
    if (WexoTelemetryStatus(m_telemetryApiRef, sel("ctry"), nullptr, 0) != 0)
        return false;
    char country[3] = {};
    const std::int32_t result = WexoTelemetryStatus(m_telemetryApiRef, sel("locl"), country, sizeof country);
    if (result == 0)
        SERVERIO_WARNING("isDisabledCountry",
                         "[%s %s %d] Not sending telemetry because we're from a banned country locale: [%s].", country);
    else
        SERVERIO_ERROR("isDisabledCountry",
                       "[%s %s %d] Not sending telemetry because we're from a banned country, couldn't get country [%d].",
                       result);
    return true;
}

void KairoTelemetryServerIO::connectToTelemetryServer()
{
    const std::int32_t result = WexoTelemetryConnect(m_telemetryApiRef);
    if (result == 1) {
        mState = SERVERIO_STATE_CONNECTED;
    } else if (result == 0) {
        SERVERIO_ERROR("connectToTelemetryServer", "[%s %s %d] WexoTelemetryConnect() returned FALSE. Shutting down.");
        mState = SERVERIO_STATE_END;
    } else if (result == TELEMETRY_ERROR_NOCLIENT) {
        SERVERIO_ERROR("connectToTelemetryServer",
                       "[%s %s %d] m_telemetryApiRef was null when calling WexoTelemetryConnect(). This should not "
                       "happen. ");
        mState = SERVERIO_STATE_SHUTDOWN_AND_RESTART;
    } else {
        SERVERIO_ERROR("connectToTelemetryServer",
                       "[%s %s %d] Unexpected return value from WexoTelemetryConnect(). Return value was [%d].", result);
    }
}

void KairoTelemetryServerIO::telemetryApiUpdateHelper(bool flush)
{
    if (mState != SERVERIO_STATE_SENDING && mState != SERVERIO_STATE_FLUSH)
        return;
    // The client takes an upload's answer and decides on the next upload in one update, so a
    // flush asked for while an upload is out would post again the moment that upload failed:
    // the flush is asked for only with nothing out and no failure in the last pause.
    const auto now = std::chrono::steady_clock::now();
    const bool flushNow = flush && !m_uploadOut && now >= m_retryNotBefore;
    if (flushNow)
        WexoTelemetryControl(m_telemetryApiRef, sel("flsh"), 1, nullptr);
    const std::uint32_t results = t_uploadResults;
    const std::uint32_t failures = t_failedUploads;
    const std::int32_t result = WexoTelemetryUpdate(m_telemetryApiRef);
    const bool bodyWaits = WexoTelemetryStatus(m_telemetryApiRef, sel("bbuf"), nullptr, 0) > 0;
    if (t_failedUploads != failures) {
        m_retryNotBefore = std::chrono::steady_clock::now() + kRetryPause;
        m_uploadOut = false;
        m_failedBodyWaits = bodyWaits;
    } else if (!bodyWaits) {
        m_uploadOut = false;
        m_failedBodyWaits = false;
    } else if (!m_failedBodyWaits || flushNow || t_uploadResults != results) {
        // A waiting body that has not failed is out: posted now, or earlier and not answered yet.
        m_uploadOut = true;
        m_failedBodyWaits = false;
    }
    if (result == 0)
        return;
    if (result == TELEMETRY_ERROR_NOTCONNECTED) {
        mState = SERVERIO_STATE_NOT_CONNECTED;
    } else if (result == TELEMETRY_ERROR_NOCLIENT) {
        SERVERIO_ERROR("telemetryApiUpdateHelper", "[%s %s %d] m_telemetryApiRef was null. This should not happen");
        mState = SERVERIO_STATE_SHUTDOWN_AND_RESTART;
    } else if (result == TELEMETRY_ERROR_RUNNING) {
        SERVERIO_ERROR("telemetryApiUpdateHelper",
                       "[%s %s %d] TelemetryAPIupdate called from competing threads. This should not happen.");
        mState = SERVERIO_STATE_END;
    } else {
        SERVERIO_ERROR("telemetryApiUpdateHelper",
                       "[%s %s %d] Unknown error returned from WexoTelemetryUpdate().  Error code is %d.", result);
        if (result < 0)
            mState = SERVERIO_STATE_END;
    }
}

void KairoTelemetryServerIO::sendTelemetryToSDK()
{
    if (!m_reader) {
        SERVERIO_ERROR("sendTelemetryToSDK",
                       "[%s %s %d] m_telemetryApiRef was NULL when calling sendTelemetryToSDK. Reseting the system.");
        mState = SERVERIO_STATE_END;
        return;
    }
    auto enabled = [this] { return WexoTelemetryStatus(m_telemetryApiRef, sel("nabl"), nullptr, 0) > 0; };
    if (!enabled()) {
        SERVERIO_ERROR("sendTelemetryToSDK", "[%s %s %d] Can't send telemetry. Going to state SERVERIO_STATE_END.");
        mState = SERVERIO_STATE_END;
        return;
    }
    TelemetryEvent event = m_reader->getNextEvent();
    int tries = 0;
    while ((mState == SERVERIO_STATE_SENDING || mState == SERVERIO_STATE_FLUSH) && enabled()) {
        if (event.getSize() == 0)
            break;
        if (tries > 10) {
            SERVERIO_ERROR("sendTelemetryToSDK",
                           "[%s %s %d] sendTelemetryToSDK() gave up after %d tries trying to pump out a full "
                           "telemetrySDK buffer. Going to state SERVERIO_STATE_END.",
                           tries);
            mState = SERVERIO_STATE_END;
            break;
        }
        WexoTelemetryEvent3 record;
        event.deserializeToEvent3(&record);
        const std::int32_t result = WexoTelemetrySubmitEvent3Ex(m_telemetryApiRef, &record, 0);
        if (result > 0) {
            event = m_reader->getNextEvent();
            tries = 0;
        } else if (result == TELEMETRY_ERROR_FULL) {
            telemetryApiUpdateHelper();
            ++tries;
        } else if (result == TELEMETRY_ERROR_NOBUFFER || result == TELEMETRY_ERROR_BADCODE
                   || result == TELEMETRY_ERROR_TOOLONG) {
            SERVERIO_ERROR("sendTelemetryToSDK", "[%s %s %d] Telemetry Event can't be processed by the TelemetrySDK. Error [%d]",
                           result);
            if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
                log->logLostMetric(event);
            event = m_reader->getNextEvent();
            tries = 0;
        } else if (result == TELEMETRY_ERROR_FILTERED) {
            ++m_filteredCount;
            event = m_reader->getNextEvent();
            tries = 0;
        } else if (result == TELEMETRY_ERROR_NOCLIENT) {
            SERVERIO_ERROR("sendTelemetryToSDK",
                           "[%s %s %d] m_telemetryApiRef was NULL when calling WexoTelemetrySubmitEvent3Ex(). Resting "
                           "the system.");
            mState = SERVERIO_STATE_SHUTDOWN_AND_RESTART;
        } else if (result == TELEMETRY_ERROR_UNKNOWN) {
            SERVERIO_ERROR("sendTelemetryToSDK",
                           "[%s %s %d] WexoTelemetrySubmitEvent3Ex() returned TELEMETRY_ERROR_UNKNOWN. This indicates "
                           "that it ran out of memory. Resetting the system.");
            mState = SERVERIO_STATE_SHUTDOWN_AND_RESTART;
        } else {
            SERVERIO_ERROR("sendTelemetryToSDK",
                           "[%s %s %d] WexoTelemetrySubmitEvent3Ex() returned an unexpected error [%d]. Did the "
                           "TelemetrySDK get upgraded? Going to SERVERIO_STATE_END",
                           result);
            mState = SERVERIO_STATE_END;
        }
    }
    if (event.getSize() != 0) {
        writeLine(true, "We're re-adding a telemetry event to its queue owed to an exceptional condition during "
                        "processing of this event.");
        m_reader->returnEvent(event);
    }
    telemetryApiUpdateHelper();
}

void KairoTelemetryServerIO::flushTelemetryReaderAndSDK()
{
    sendTelemetryToSDK();
    if (mState != SERVERIO_STATE_FLUSH) {
        SERVERIO_ERROR("flushTelemetryReaderAndSDK",
                       "[%s %s %d] There was an error when flushing telemetry from the persona.  Aborting flush. "
                       "Telemetry will be lost.");
        destroyClient();
        mState = SERVERIO_STATE_FLUSH_COMPLETE;
        return;
    }
    telemetryApiUpdateHelper(true);
    if (mState != SERVERIO_STATE_FLUSH) {
        SERVERIO_ERROR("flushTelemetryReaderAndSDK",
                       "[%s %s %d] There was an error when flushing telemetry from the TelemetrySDK.  Aborting flush. "
                       "Telemetry will be lost.");
        destroyClient();
        mState = SERVERIO_STATE_FLUSH_COMPLETE;
        return;
    }
    if (WexoTelemetryStatus(m_telemetryApiRef, sel("num3"), nullptr, 0) == 0
        && WexoTelemetryStatus(m_telemetryApiRef, sel("nume"), nullptr, 0) == 0
        && WexoTelemetryStatus(m_telemetryApiRef, sel("bbuf"), nullptr, 0) == 0)
        mState = SERVERIO_STATE_FLUSH_COMPLETE;
}

KairoTelemetryServerIO::~KairoTelemetryServerIO()
{
    m_lock.Lock();
    const std::int32_t state = mState;
    m_lock.Unlock();
    if (state != SERVERIO_STATE_SENDING && state != SERVERIO_STATE_FLUSH && state != SERVERIO_STATE_FLUSH_COMPLETE) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "KairoTelemetryServerIO Destructor. We're in an unexpected state [%s] on destruction. We will "
                      "have no idea how many events we're losing in the TelemetrySDK",
                      stateName(state));
        writeLine(true, text);
    }
    m_lock.Lock();
    if (m_telemetryApiRef)
        telemetryApiUpdateHelper();
    mState = SERVERIO_STATE_READY_TO_DESTRUCT;
    m_lock.Unlock();
    if (m_thread)
        m_thread->WaitForEnd();

    m_lock.Lock();
    if (m_telemetryApiRef) {
        const std::int32_t queued = WexoTelemetryStatus(m_telemetryApiRef, sel("num3"), nullptr, 0);
        if (queued > 0)
            SERVERIO_ERROR("~KairoTelemetryServerIO", "[%s %s %d] Telemetry Server DTOR: Events not sent [%d]", queued);
    }
    m_reader.reset();
    if (m_filteredCount != 0)
        SERVERIO_WARNING("~KairoTelemetryServerIO", "[%s %s %d] TelemeterySDK filtered [%u] events.", m_filteredCount);
    // Dropping the reference alone would leak the client with its connections.
    destroyClient();
    m_thread.reset();
    m_lock.Unlock();
}

} // namespace VelmarTelemetry
