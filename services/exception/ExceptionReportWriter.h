#pragma once
// The report writer of the crash-handling front: it keeps the whole crash report as text in
// memory for the crash reporter, writes a report file only when asked to, and appends the crash
// attachments (the core ini file, the minidump as Base64 of its gzip form, the bootstrap log's tail).

#include "support/debug/ReportWriter.h"

#include <QString>
#include <string>

namespace Velmar {
namespace Services {
namespace Exception {

class ExceptionReportWriter : public Yarro::Debug::ReportWriter {
public:
    explicit ExceptionReportWriter(bool writeFile);
    ~ExceptionReportWriter() override;

    bool OpenReport(const char* path) override;
    void CloseReport() override;
    bool BeginReport(const char* title) override;
    bool EndReport() override;
    bool BeginSection(const char* name) override;
    bool EndSection(const char* name) override;
    bool Write(const char* text, std::size_t length) override;
    bool WriteSystemInfo() override;

    const char* GetReportText() const { return mReportText.c_str(); }
    std::size_t GetReportTextLength() const { return mReportText.size(); }

    // Each returns the bytes it added to the report text.
    int WriteYarroCoreIniToCrashReport();
    int WriteMiniDumpToCrashReport(const QString& path);
    int WriteBootstrapLogToCrashReport(int maxBytes);

private:
    int WriteFileToCrashReport(const QString& path, const QString& header, const QString& footer, int maxBytes);

    std::string mReportText;
    bool mbWriteFile;
};

} // namespace Exception
} // namespace Services
} // namespace Velmar
