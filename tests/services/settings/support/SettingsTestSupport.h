#pragma once
// What the settings manager's tests share: a fresh machine per case in a process of its own (the
// manager lives until its process ends), sessions with a user id, and recorders of the manager's
// change signal, of log statements and of the settings-file repair's telemetry.

#include "TelemetryAPI/dev/source/ITelemetryEventListener.h"
#include "services/log/LogMsgType.h"
#include "services/session/AbstractSession.h"
#include "services/settings/Variant.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace SettingsTest {

// Runs `body` in a forked child on a fresh, empty machine root (as the ordinary user nobody when
// asked, on a root that user can reach). `prepare`, given the root, runs first in this process
// with its privileges. A failed expectation in the child (printed there) fails the case here.
void inFreshMachine(const std::function<void()>& body, bool asNobody = false,
                    const std::function<void(const QString& root)>& prepare = {});

// The machine root of the running case.
QString machineRoot();
// <root>/C/ProgramData and the calling user's roaming application-data folder.
QString programData();
QString roamingAppData();

// A login session whose user id the manager's store names are made from.
class TestSession : public Velmar::Services::Session::AbstractSession {
    Q_OBJECT
public:
    explicit TestSession(const QString& userId) : mUserId(userId) {}
    const QString& userId() const { return mUserId; }
    void renewAccessToken() override {}

protected:
    void beginAsync(const Velmar::Services::Session::AbstractSessionConfiguration&) override {}
    void endAsync() override {}
    const Velmar::Services::Session::AbstractSessionConfiguration& configuration() const override
    {
        return mConfiguration;
    }
    void onBeginFinished() override {}
    void onEndFinished() override {}

private:
    QString mUserId;
    Velmar::Services::Session::AbstractSessionConfiguration mConfiguration;
};

// A new session of that user; the manager learns its id through its lookup.
Velmar::Services::Session::SessionRef makeSession(const QString& userId);

// The manager's settingChanged signals while the recorder lives (connected directly).
class ChangeRecorder {
public:
    ChangeRecorder();
    std::vector<std::pair<QString, Velmar::Services::Variant>> changes;

private:
    QObject mReceiver;
};

// The log statements (level and message) while the recorder lives.
class StatementRecorder {
public:
    StatementRecorder();
    std::vector<std::pair<Velmar::Services::LogMsgType, QString>> statements;
    bool has(Velmar::Services::LogMsgType level, const QString& message) const;

private:
    QObject mReceiver;
    mutable std::mutex mLock;
};

// The settings-file repair's outcome events ("SETT/FILE/FIXX") while the recorder lives.
class FixResultRecorder : public ITelemetryEventListener {
public:
    struct FixResult {
        unsigned result, readable, writable, quickFix;
        std::string file;
    };
    FixResultRecorder();
    ~FixResultRecorder() override;
    void onTelemetryEvent(std::uint64_t, const char* moduleCode, const char* groupCode,
                          const char* stringCode,
                          const VelmarTelemetry::TelemetryEvent::AttributeMap& attributes) override;
    std::vector<FixResult> take();

private:
    std::mutex mLock;
    std::vector<FixResult> mResults;
};

// xmllint's answer to an XPath expression over the file.
std::string xpath(const QString& file, const std::string& expression);

} // namespace SettingsTest
