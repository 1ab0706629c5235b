#pragma once
// The front's crash client: when the report has been written it completes it with its
// attachments, sends the crash event, writes the crash-data record into a temporary file and
// starts the crash reporter with that file.

#include "support/debug/ExceptionHandlerClient.h"

#include <QByteArray>
#include <QString>

namespace Velmar {
namespace Services {
namespace Exception {

class ExceptionHandlerClient : public Yarro::Debug::ExceptionHandlerClient {
public:
    ~ExceptionHandlerClient() override = default;
    void Notify(Yarro::Debug::ExceptionHandler* handler, int eventId) override;

    // The report's budget in the record, before the client log's tail.
    static constexpr int kReportBudget = 380160;
    static constexpr int kBootstrapTailBytes = 6144;
    // How long the crash path may stand still before the process ends without it.
    static constexpr unsigned kWatchdogSeconds = 60;

protected:
    virtual QString GetLocalizedFaqUrl();
    virtual QString GetSku();
    virtual void SendCrashReportTelemetry(const QByteArray& crashCode, const QByteArray& reportPreference);
};

} // namespace Exception
} // namespace Services
} // namespace Velmar
