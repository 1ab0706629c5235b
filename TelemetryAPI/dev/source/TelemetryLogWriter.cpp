#include "TelemetryAPI/dev/source/TelemetryLogWriter.h"

#include "TelemetryAPI/dev/source/TelemetryConfig.h"
#include "TelemetryAPI/dev/source/TelemetryEscape.h"
#include "TelemetryAPI/dev/source/TelemetryEvent.h"
#include "TelemetryAPI/dev/source/TelemetryHex.h"
#include "TelemetryAPI/dev/source/TelemetrySystem.h"

#include "support/stdc/Time.h"

#include "oslayer/FileSystem.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <memory>

#ifndef VELMAR_TELEMETRY_BUILD_VERSION
#error "VELMAR_TELEMETRY_BUILD_VERSION must name the program's build version"
#endif

namespace VelmarTelemetry {

namespace {

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\"?>";
constexpr const char* kRootOpen = "<Telemetry_XML>";
constexpr const char* kSessionOpen = "<Telemetry_Session>";
constexpr const char* kPersonaClose = "</Persona>";
constexpr const char* kSessionClose = "</Telemetry_Session>";
constexpr const char* kRootClose = "</Telemetry_XML>";

// Each closing line as it lies on disk, with the CR LF of a text-mode line end.
constexpr long lineOnDisk(const char* text) { return static_cast<long>(std::char_traits<char>::length(text)) + 2; }
constexpr long kPersonaCloseBytes = lineOnDisk(kPersonaClose);  // 12
constexpr long kSessionCloseBytes = lineOnDisk(kSessionClose);  // 22
constexpr long kRootCloseBytes = lineOnDisk(kRootClose);        // 18

std::atomic<TelemetryLogWriter*> s_instance {nullptr};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openFile(const YarroSTL::string16& path, const char16_t* mode)
{
    return File(path.empty() ? nullptr : OpenWideFile(path.c_str(), mode));
}

bool writeBytes(std::FILE* file, const YarroSTL::string8& bytes)
{
    return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// Text mode's line ends, written by hand: every line feed of the line, and the one ending it,
// lands on disk as CR LF, which the seek-backs over the closing lines count on.
YarroSTL::string8 xmlLine(const YarroSTL::string8& text)
{
    YarroSTL::string8 out;
    out.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    out += "\r\n";
    return out;
}

std::uint64_t nowSeconds() { return Yarro::StdC::GetTimeNanoseconds() / 1000000000ull; }

YarroSTL::string8 escaped(YarroSTL::string8 text)
{
    XmlEscapeInPlace(text);
    return text;
}

// The four characters of a locale code, most significant byte first; "xx" for no code.
YarroSTL::string8 localeText(std::uint32_t code)
{
    if (code == 0)
        return "xx";
    YarroSTL::string8 text;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (const char c = static_cast<char>(code >> shift))
            text.push_back(c);
    return escaped(text);
}

} // namespace

TelemetryLogWriter* TelemetryLogWriter::getInstance() { return s_instance.load(std::memory_order_acquire); }

void TelemetryLogWriter::setInstance(TelemetryLogWriter* writer) { s_instance.store(writer, std::memory_order_release); }

TelemetryLogWriter::TelemetryLogWriter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    YarroSTL::string16 folder;
    CreateAppDataDirectory(TelemetryConfig::getLogsFolder(), folder);
    if (!folder.empty()) {
        m_errorLogPath = folder + TelemetryConfig::getErrorLogFileName();
        startLogFile(LogKind::Error);
    }
    if (TelemetryConfig::isTelemetryXmlEnabled()) {
        m_xmlEnabled = true;
        CreateAppDataDirectory(TelemetryConfig::getTelemetryFolder(), folder);
        if (!folder.empty()) {
            m_xmlLogPath = folder + TelemetryConfig::getXmlLogFileName();
            startLogFile(LogKind::Xml);
        }
    }
}

TelemetryLogWriter::StartResult TelemetryLogWriter::startLogFile(LogKind kind)
{
    YarroSTL::string16& path = kind == LogKind::Error ? m_errorLogPath : m_xmlLogPath;
    oslayer::FindData found;
    const std::u16string nativeName(path.begin(), path.end());
    const bool exists =
        oslayer::GetFileAttributesExW(nativeName, found) && !(found.attributes & oslayer::FILE_ATTRIBUTE_DIRECTORY);
    bool needsHeader = !exists;
    if (exists && kind == LogKind::Error && found.size > kMaxErrorLogSize) {
        openFile(path, u"wb");
        needsHeader = true;
    }
    // An XML log too short to hold its closing line cannot be continued: seeking back over it
    // would land before the file's start and overwrite its head. It holds nothing worth keeping.
    if (exists && kind == LogKind::Xml && found.size < static_cast<std::uint64_t>(kRootCloseBytes))
        needsHeader = true;

    File file = kind == LogKind::Error ? openFile(path, u"a+b") : openFile(path, needsHeader ? u"w+t" : u"r+t");
    if (!file) {
        path.clear();
        return kOpenFailed;
    }
    bool ok = true;
    auto line = [&](const char* text) {
        ok = writeBytes(file.get(), kind == LogKind::Error ? m_scrambler.scramble(text) + "\n" : xmlLine(text)) && ok;
    };
    if (kind == LogKind::Error)
        ok = std::fputc(TelemetryLineScrambler::kRunMarker, file.get()) != EOF;
    if (needsHeader) {
        line(kXmlDeclaration);
        line(kRootOpen);
    }
    if (kind == LogKind::Xml && !needsHeader && std::fseek(file.get(), -kRootCloseBytes, SEEK_END) != 0)
        return kWriteFailed;
    line(kSessionOpen);
    if (kind == LogKind::Xml) {
        line(kSessionClose);
        line(kRootClose);
    }
    ok = std::fflush(file.get()) == 0 && ok;
    return ok ? kStarted : kWriteFailed;
}

void TelemetryLogWriter::writeErrorLogLine(const YarroSTL::string8& text)
{
    File file = openFile(m_errorLogPath, u"a+b");
    if (!file)
        return;
    writeBytes(file.get(), m_scrambler.scramble(text) + "\n");
    std::fflush(file.get());
}

void TelemetryLogWriter::writeXmlLogLine(const YarroSTL::string8& text)
{
    if (!m_xmlEnabled)
        return;
    File file = openFile(m_xmlLogPath, u"r+t");
    if (!file)
        return;
    const long back = kSessionCloseBytes + kRootCloseBytes + (m_personaOpen ? kPersonaCloseBytes : 0);
    // A file cut short since it was started is not written at all rather than over its head.
    if (std::fseek(file.get(), -back, SEEK_END) != 0)
        return;
    YarroSTL::string8 bytes = xmlLine(text);
    if (m_personaOpen)
        bytes += xmlLine(kPersonaClose);
    bytes += xmlLine(kSessionClose);
    bytes += xmlLine(kRootClose);
    writeBytes(file.get(), bytes);
    std::fflush(file.get());
}

void TelemetryLogWriter::logMessage(const char* element, const char* text)
{
    char head[64];
    std::snprintf(head, sizeof head, "<%s TS=\"%" PRIu64 "\" msg=\"", element, nowSeconds());
    // Escaped so that a quote or "<" in a message cannot break the XML log's structure.
    YarroSTL::string8 record(head);
    record += escaped(text ? text : "");
    record += "\" />";
    std::lock_guard<std::mutex> guard(m_lock);
    writeXmlLogLine(record);
    writeErrorLogLine(record);
}

void TelemetryLogWriter::logError(const char* text) { logMessage("Error", text); }

void TelemetryLogWriter::logWarning(const char* text) { logMessage("Warning", text); }

YarroSTL::string8 TelemetryLogWriter::eventRecord(const char* element, const TelemetryEvent& event) const
{
    const bool critical = event.getCriticality() == TelemetryEvent::kCritical;
    char head[160];
    std::snprintf(head, sizeof head, "<%s TS=\"%" PRIu64 "\" MGS=\"", element, event.getTimestamp());
    YarroSTL::string8 record(head);
    record += escaped(event.getModuleCode() + "." + event.getGroupCode() + "." + event.getStringCode());
    std::snprintf(head, sizeof head, "\" crit=\"%d\" count=\"%" PRIu32 "\" %s=\"%" PRIu32 "\" ver_=\"%s\" subs=\"",
                  critical ? 1 : 0, event.getSequenceNumber(), critical ? "ccount" : "ncount",
                  event.getCriticalitySequenceNumber(), VELMAR_TELEMETRY_BUILD_VERSION);
    record += head;
    record += event.getSubscriberStatusText();
    record += "\"";
    // The attribute text escapes its own values.
    record += event.getParams();
    record += "/>";
    return record;
}

void TelemetryLogWriter::logMetric(const TelemetryEvent& event)
{
    if (!m_xmlEnabled)
        return;
    const YarroSTL::string8 record = eventRecord("Metric", event);
    std::lock_guard<std::mutex> guard(m_lock);
    writeXmlLogLine(record);
}

void TelemetryLogWriter::logUnsentMetric(const TelemetryEvent& event)
{
    if (!m_xmlEnabled)
        return;
    const YarroSTL::string8 record = eventRecord("Unsent_Metric", event);
    std::lock_guard<std::mutex> guard(m_lock);
    writeXmlLogLine(record);
}

void TelemetryLogWriter::logLostMetric(const TelemetryEvent& event)
{
    const YarroSTL::string8 record = eventRecord("Lost_Metric", event);
    std::lock_guard<std::mutex> guard(m_lock);
    writeXmlLogLine(record);
    writeErrorLogLine(record);
}

void TelemetryLogWriter::logPersona(std::uint64_t userId, std::uint32_t localeCode)
{
    char id[24];
    std::snprintf(id, sizeof id, "%" PRIu64, userId);
    YarroSTL::string8 element("<Persona corvaneId=\"");
    element += id;
    element += "\" locale=\"";
    element += localeText(localeCode);
    element += "\" machash=\"";
    element += TelemetryConfig::getMachineHashAsHex();
    element += "\" sessionid=\"";
    element += TelemetryConfig::getSessionIdAsHex();
    element += "\" >";

    std::lock_guard<std::mutex> guard(m_lock);
    const YarroSTL::string8 text = m_personaOpen ? YarroSTL::string8(kPersonaClose) + "\n" + element
                                                 : element + "\n" + kPersonaClose;
    writeErrorLogLine(text);
    writeXmlLogLine(text);
    m_personaOpen = true;
}

} // namespace VelmarTelemetry
