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

// The size of an open file; -1 when it cannot be told. Leaves the position at the end.
long sizeOf(std::FILE* file)
{
    return std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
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
    if (kind == LogKind::Xml && !needsHeader && std::fseek(file.get(), -kRootCloseBytes, SEEK_END) != 0)
        return kWriteFailed;
    YarroSTL::string8 bytes = kind == LogKind::Error ? errorRunStart(needsHeader) : xmlRunStart(needsHeader, false);
    if (kind == LogKind::Xml) {
        bytes += xmlLine(kSessionClose);
        bytes += xmlLine(kRootClose);
    }
    const bool ok = writeBytes(file.get(), bytes);
    return std::fflush(file.get()) == 0 && ok ? kStarted : kWriteFailed;
}

// A run's first bytes in the error log: its marker (the key stream starts again), the document's
// head when the file is new, and the session's opening line.
YarroSTL::string8 TelemetryLogWriter::errorRunStart(bool withHeader)
{
    m_scrambler = TelemetryLineScrambler();
    YarroSTL::string8 bytes(1, TelemetryLineScrambler::kRunMarker);
    if (withHeader) {
        bytes += m_scrambler.scramble(kXmlDeclaration) + "\n";
        bytes += m_scrambler.scramble(kRootOpen) + "\n";
    }
    bytes += m_scrambler.scramble(kSessionOpen) + "\n";
    return bytes;
}

// The same for the XML log, and the open persona's element when the run goes on in a new file.
YarroSTL::string8 TelemetryLogWriter::xmlRunStart(bool withHeader, bool withPersona) const
{
    YarroSTL::string8 bytes;
    if (withHeader) {
        bytes += xmlLine(kXmlDeclaration);
        bytes += xmlLine(kRootOpen);
    }
    bytes += xmlLine(kSessionOpen);
    if (withPersona && m_personaOpen)
        bytes += xmlLine(m_personaElement);
    return bytes;
}

// Both logs keep under their size limits at every write, as the error log's start does: a line
// that would take the file past its limit empties it first, and the run goes on in the new file
// from its head. A line that cannot fit even then is not written.
void TelemetryLogWriter::writeErrorLogLine(const YarroSTL::string8& text)
{
    File file = openFile(m_errorLogPath, u"a+b");
    if (!file)
        return;
    // The size comes before the scrambling: an emptied file starts a new key stream.
    const long size = sizeOf(file.get());
    // Scrambling at most doubles a line.
    const std::uint64_t longest = 2 * static_cast<std::uint64_t>(text.size()) + 1;
    if (size >= 0 && static_cast<std::uint64_t>(size) + longest <= kMaxErrorLogSize) {
        writeBytes(file.get(), m_scrambler.scramble(text) + "\n");
        std::fflush(file.get());
        return;
    }
    const TelemetryLineScrambler continued = m_scrambler;
    YarroSTL::string8 bytes = errorRunStart(true);
    bytes += m_scrambler.scramble(text) + "\n";
    if (bytes.size() > kMaxErrorLogSize || !(file = openFile(m_errorLogPath, u"wb"))) {
        m_scrambler = continued; // the old file goes on with its key stream
        return;
    }
    writeBytes(file.get(), bytes);
    std::fflush(file.get());
}

void TelemetryLogWriter::writeXmlLogLine(const YarroSTL::string8& text)
{
    if (!m_xmlEnabled)
        return;
    File file = openFile(m_xmlLogPath, u"r+t");
    if (!file)
        return;
    YarroSTL::string8 tail = xmlLine(text);
    if (m_personaOpen)
        tail += xmlLine(kPersonaClose);
    tail += xmlLine(kSessionClose);
    tail += xmlLine(kRootClose);
    const long back = kSessionCloseBytes + kRootCloseBytes + (m_personaOpen ? kPersonaCloseBytes : 0);
    const long size = sizeOf(file.get());
    if (size >= back && static_cast<std::uint64_t>(size - back) + tail.size() > kMaxXmlLogSize) {
        const YarroSTL::string8 bytes = xmlRunStart(true, true) + tail;
        if (bytes.size() > kMaxXmlLogSize)
            return;
        file = openFile(m_xmlLogPath, u"w+t");
        if (file) {
            writeBytes(file.get(), bytes);
            std::fflush(file.get());
        }
        return;
    }
    // A file cut short since it was started is not written at all rather than over its head.
    if (std::fseek(file.get(), -back, SEEK_END) != 0)
        return;
    writeBytes(file.get(), tail);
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
    m_personaElement = element;
}

void logTelemetryError(const char* text)
{
    if (TelemetryLogWriter* log = TelemetryLogWriter::getInstance())
        log->logError(text);
}

} // namespace VelmarTelemetry
