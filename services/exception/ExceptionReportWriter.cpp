#include "services/exception/ExceptionReportWriter.h"

#include "netlib/Base64.h"
#include "services/compression/GzipCompress.h"
#include "services/platform/PlatformServiceFolders.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace Velmar {
namespace Services {
namespace Exception {
namespace {

// The whole file, or its last `maxBytes` bytes; false when it cannot be opened, sized or read.
bool ReadFileTail(const QString& path, int maxBytes, std::vector<char>& bytes)
{
    std::FILE* file = std::fopen(path.toUtf8().constData(), "rb");
    if (!file)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0;
    long count = size;
    if (ok && maxBytes >= 0 && size >= maxBytes) {
        count = maxBytes;
        ok = std::fseek(file, -static_cast<long>(maxBytes), SEEK_END) == 0;
    } else if (ok) {
        ok = std::fseek(file, 0, SEEK_SET) == 0;
    }
    if (ok) {
        bytes.assign(static_cast<std::size_t>(count) + 1, '\0');
        ok = count > 0 && std::fread(bytes.data(), 1, static_cast<std::size_t>(count), file) == static_cast<std::size_t>(count);
    }
    std::fclose(file);
    return ok;
}

} // namespace

ExceptionReportWriter::ExceptionReportWriter(bool writeFile) : mbWriteFile(writeFile) {}

ExceptionReportWriter::~ExceptionReportWriter() = default;

bool ExceptionReportWriter::OpenReport(const char* path)
{
    if (!mbWriteFile)
        return true;
    const std::string copy = path ? path : "";
    return ReportWriter::OpenReport(path ? copy.c_str() : nullptr);
}

void ExceptionReportWriter::CloseReport()
{
    if (mbWriteFile)
        ReportWriter::CloseReport();
}

bool ExceptionReportWriter::BeginReport(const char*)
{
    mReportText.clear();
    return true;
}

bool ExceptionReportWriter::EndReport() { return true; }

bool ExceptionReportWriter::BeginSection(const char* name)
{
    return mbWriteFile ? ReportWriter::BeginSection(name) : true;
}

bool ExceptionReportWriter::EndSection(const char* name)
{
    return mbWriteFile ? ReportWriter::EndSection(name) : true;
}

bool ExceptionReportWriter::Write(const char* text, std::size_t length)
{
    if (!text)
        return false;
    if (length >= kWriteUpToTerminator)
        length = std::strlen(text);
    mReportText.append(text, length);
    return mbWriteFile ? ReportWriter::Write(text, length) : true;
}

bool ExceptionReportWriter::WriteSystemInfo() { return ReportWriter::WriteSystemInfo(); }

int ExceptionReportWriter::WriteFileToCrashReport(const QString& path, const QString& header, const QString& footer,
                                                  int maxBytes)
{
    const std::size_t before = mReportText.size();
    std::vector<char> bytes;
    if (ReadFileTail(path, maxBytes, bytes)) {
        WriteLine(header.toLocal8Bit().constData(), true);
        WriteLine(bytes.data(), true);
        WriteLine(footer.toLocal8Bit().constData(), true);
    }
    return static_cast<int>(mReportText.size() - before);
}

int ExceptionReportWriter::WriteYarroCoreIniToCrashReport()
{
    return WriteFileToCrashReport(PlatformService::yarrocoreIniFilename(), "\n[YarroCoreIniStart]\n",
                                  "\n[YarroCoreIniEnd]\n", -1);
}

int ExceptionReportWriter::WriteBootstrapLogToCrashReport(int maxBytes)
{
    return WriteFileToCrashReport(PlatformService::bootstrapperLogFilename(), "\n[BootstrapStart]\n",
                                  "\n[BootstrapEnd]\n", maxBytes);
}

int ExceptionReportWriter::WriteMiniDumpToCrashReport(const QString& path)
{
    const std::size_t before = mReportText.size();
    WriteLine("[MinidumpStart]", true);
    std::vector<char> bytes;
    if (!path.isEmpty() && ReadFileTail(path, -1, bytes)) {
        const QByteArray packed = gzipData(bytes.data(), static_cast<int>(bytes.size() - 1));
        std::vector<char> encoded(4 * ((static_cast<std::size_t>(packed.size()) + 2) / 3) + 1);
        Base64Encode(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.constData()), encoded.data());
        WriteLine(encoded.data(), true);
    }
    WriteLine("[MinidumpEnd]", true);
    return static_cast<int>(mReportText.size() - before);
}

} // namespace Exception
} // namespace Services
} // namespace Velmar
