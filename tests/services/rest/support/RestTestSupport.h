#pragma once
// What the network access tests share: one machine (root, settings, machine hash) per process,
// recorders of log statements and of SSL-error telemetry, a thread with an event loop, and a
// fresh process for cases about the process's first start-up.

#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "services/log/LogMsgType.h"
#include "tests/helpers/LogRecorder.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RestTest {

// A machine root for the process, the settings manager and the machine hash; once per process.
void prepareMachine();
// The network settings back at their defaults.
void resetNetworkSettings();

// Warnings and other statements while the recorder lives, from any thread.
using LogRecorder = VelmarTest::LogRecorder;

// The error notices ("ERRO/CRIT/NOTF") while the recorder lives, as (text, code) pairs.
class ErrorNoticeEvents : public ITelemetryEventListener {
public:
    ErrorNoticeEvents();
    ~ErrorNoticeEvents() override;
    void onTelemetryEvent(std::uint64_t, const char* moduleCode, const char* groupCode,
                          const char* stringCode,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override;
    std::vector<std::pair<std::string, std::string>> events() const;

private:
    mutable std::mutex mLock;
    std::vector<std::pair<std::string, std::string>> mEvents;
};

// The SSL-error events ("NETW/HTTP/SSLE") while the recorder lives.
class SslErrorEvents : public ITelemetryEventListener {
public:
    struct Event {
        std::string url;
        unsigned code;
        std::string sha1;
    };
    SslErrorEvents();
    ~SslErrorEvents() override;
    void onTelemetryEvent(std::uint64_t, const char* moduleCode, const char* groupCode,
                          const char* stringCode,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override;
    std::vector<Event> events() const;

private:
    mutable std::mutex mLock;
    std::vector<Event> mEvents;
};

// Runs `body` on a new QThread (which may run event loops of its own) and waits for it to end.
void runOnNewThread(const std::function<void()>& body);

// For cases about the process's first start-up: true in a new process of this program that runs
// only the calling case, which then does the work; false in the calling process, after that child
// has run (its failures fail the case here).
bool inFreshProcess();

} // namespace RestTest
