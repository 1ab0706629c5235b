#pragma once
// The services' crash handler: the debug library's handler with the log folder as report folder,
// the report types of the core ini file and a base name made of the build and version.

#include "support/debug/ExceptionHandler.h"

namespace Velmar {
namespace Services {
namespace Exception {

class ExceptionHandler : public Yarro::Debug::ExceptionHandler {
public:
    explicit ExceptionHandler(bool minidump);
    ~ExceptionHandler() override;

    // What the base's report-path query returns: the path's full length, so a cut shows.
    virtual unsigned GetReportFilePath(char* buffer, unsigned capacity, ReportTypeMask type);
    using Yarro::Debug::ExceptionHandler::GetReportFilePath;
    // Cut to 63 bytes on a character boundary.
    void SetBaseName(const char* name);
};

} // namespace Exception
} // namespace Services
} // namespace Velmar
