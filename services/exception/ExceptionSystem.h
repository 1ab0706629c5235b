#pragma once
// Crash handling of the program: owns the handler, its client and the report writer, sets them up
// from the core ini file at start and makes the call-stack library's default address cache its own.

#include "support/callstack/AddressRep.h"

#include <memory>

namespace Velmar {
namespace Services {
namespace Exception {

class ExceptionHandler;
class ExceptionHandlerClient;
class ExceptionReportWriter;

class ExceptionSystem {
public:
    ExceptionSystem();
    virtual ~ExceptionSystem();
    ExceptionSystem(const ExceptionSystem&) = delete;
    ExceptionSystem& operator=(const ExceptionSystem&) = delete;

    void start();
    bool enabled() const;
    void setEnabled(bool enabled);
    ExceptionHandler* handler() const { return mHandler.get(); }

protected:
    virtual ExceptionHandlerClient* CreateExceptionHandlerClient();

private:
    void SetupYarroCallstack();
    void SetupExceptionHandler();

    std::unique_ptr<ExceptionHandler> mHandler;
    std::unique_ptr<ExceptionHandlerClient> mClient;
    std::unique_ptr<ExceptionReportWriter> mWriter;
    Yarro::Callstack::AddressRepCache mAddressRepCache;
};

} // namespace Exception
} // namespace Services
} // namespace Velmar
