#pragma once
// The setup's crash client: the shared crash client with the setup's help link (its own log
// file), the product id of its reports and its own crash event.

#include "services/exception/ExceptionHandlerClient.h"

namespace Velmar {
namespace ThinSetup {

class ThinSetupExceptionHandlerClient : public Services::Exception::ExceptionHandlerClient {
public:
    ~ThinSetupExceptionHandlerClient() override = default;

protected:
    // "file://" and the setup's log file when the running application is the setup, otherwise the
    // client's log file.
    QString GetLocalizedFaqUrl() override;
    // "yarro.vesk.velmar_installer.Windows on X86".
    QString GetSku() override;
    // Records the setup's crash event, then releases telemetry so that the event is sent before
    // the process ends.
    void SendCrashReportTelemetry(const QByteArray& crashCode, const QByteArray& reportPreference) override;
};

} // namespace ThinSetup
} // namespace Velmar
