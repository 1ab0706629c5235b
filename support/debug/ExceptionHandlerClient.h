#pragma once
// A party told about crash handling: before the report, after it, while the report's "Extra"
// section is open (to add its own lines), and when handling is switched on or off.

namespace Yarro {
namespace Debug {

class ExceptionHandler;

class ExceptionHandlerClient {
public:
    virtual ~ExceptionHandlerClient() = default;
    // `eventId` is an ExceptionHandler::EventId.
    virtual void Notify(ExceptionHandler* handler, int eventId) = 0;
};

} // namespace Debug
} // namespace Yarro
