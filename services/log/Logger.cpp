// Interim logger: the interface is final, the file handling is minimal until the full logger
// (rows, censoring, size cap, fall-back files) replaces this file.
#include "services/log/Logger.h"

#include <QMutexLocker>

#include <mutex>
#include <unordered_map>

namespace Velmar {
namespace Services {

Logger* Logger::sInstance = nullptr;
QRecursiveMutex Logger::sMutex;
QStringList Logger::sCensoredStringList;
QReadWriteLock Logger::sCensoredStringListMutex;

Logger::LogEntryStreamer::LogEntryStreamer(LogMsgType level, const char* file,
                                           const char* function, int line)
    : mLevel(level), mFile(file), mFunction(function), mLine(line)
{
}

Logger::LogEntryStreamer::LogEntryStreamer(const LogEntryStreamer& other) = default;
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator=(const LogEntryStreamer& other) = default;

Logger::LogEntryStreamer::~LogEntryStreamer()
{
    QMutexLocker lock(&sMutex);
    Instance()->Log(mLevel, QString::fromUtf8(mFunction), mMessage, QString::fromUtf8(mFile), mLine);
}

Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const QString& v) { mMessage += v; return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const QStringRef& v) { mMessage += v; return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(QLatin1String v) { mMessage += v; return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(QChar v) { mMessage += v; return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const char* v) { mMessage += QString::fromUtf8(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const std::string& v) { mMessage += QString::fromStdString(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const QByteArray& v) { mMessage += QString::fromUtf8(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(char v) { mMessage += QChar::fromLatin1(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const wchar_t* v) { mMessage += QString::fromWCharArray(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const char16_t* v) { mMessage += QString::fromUtf16(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(bool v) { mMessage += v ? QStringLiteral("true") : QStringLiteral("false"); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(short v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(unsigned short v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(int v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(unsigned int v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(long v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(unsigned long v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(long long v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(unsigned long long v) { mMessage += QString::number(v); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(float v) { mMessage += QString::number(v, 'g', 6); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(double v) { mMessage += QString::number(v, 'g', 6); return *this; }
Logger::LogEntryStreamer& Logger::LogEntryStreamer::operator<<(const void* v)
{
    mMessage += QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(v), 16).rightJustified(16, QLatin1Char('0'));
    return *this;
}

Logger::Logger() = default;
Logger::~Logger() = default;

Logger* Logger::Instance()
{
    QMutexLocker lock(&sMutex);
    if (!sInstance)
        sInstance = new Logger();
    return sInstance;
}

Logger::LogEntryStreamer Logger::NewLogStatement(LogMsgType level, const char* file,
                                                 const char* function, int line)
{
    QMutexLocker lock(&sMutex);
    if (!sInstance)
        return LogEntryStreamer(LogUnused, nullptr, nullptr, 0);
    return LogEntryStreamer(level, file, function, line);
}

bool Logger::Init(const QString&, bool logDebug)
{
    QMutexLocker lock(&sMutex);
    if (mInitialised)
        return false;
    mInitialised = true;
    mDebugFlag = logDebug;
    return true;
}

bool Logger::Log(LogMsgType level, const QString& function, const QString& message,
                 const QString& file, int line)
{
    QMutexLocker lock(&sMutex);
    emit onNewLogEntry(level, function, message, file, line);
    return mInitialised;
}

void Logger::SetLogDebug(bool logDebug) { mDebugFlag = logDebug; }

bool Logger::Shutdown()
{
    QMutexLocker lock(&sMutex);
    mInitialised = false;
    return true;
}

void Logger::Destroy()
{
    QMutexLocker lock(&sMutex);
    delete sInstance;
    sInstance = nullptr;
}

void Logger::GetLogFile(QString& out, int) { out.clear(); }

QString Logger::FormatTimestamp(const QTime& t)
{
    return QString::asprintf("[%02d:%02d:%02d:%03d]", t.hour(), t.minute(), t.second(), t.msec());
}

void Logger::AddStringToCensorList(const QString&) {}
void Logger::CensorString(QString&) {}
QString Logger::CensorUrl(const QString& url) { return url; }

const char* Logger::QualifiedFunctionName(const char* prettyFunction)
{
    return prettyFunction;
}

void Logger::log(std::initializer_list<std::string> parts, LogMsgType level, const char* file,
                 const char* function, int line) const
{
    QStringList texts;
    for (const std::string& part : parts)
        texts << QString::fromStdString(part);
    LogEntryStreamer(level, file, function, line) << texts.join(QLatin1Char(' '));
}

void Logger::logError(std::initializer_list<std::string> p, const char* f, const char* fn, int l) const { log(p, LogError, f, fn, l); }
void Logger::logWarning(std::initializer_list<std::string> p, const char* f, const char* fn, int l) const { log(p, LogWarning, f, fn, l); }
void Logger::logDebug(std::initializer_list<std::string> p, const char* f, const char* fn, int l) const { log(p, LogDebug, f, fn, l); }
void Logger::logEvent(std::initializer_list<std::string> p, const char* f, const char* fn, int l) const { log(p, LogEvent, f, fn, l); }
void Logger::logAction(std::initializer_list<std::string> p, const char* f, const char* fn, int l) const { log(p, LogAction, f, fn, l); }

bool Logger::OpenLogFile(const QString&) { return false; }
bool Logger::FindAvailableLogFile(const QString&, const QString&) { return false; }
void Logger::FormatLogEntryForTextRow(const LogEntry&, QString& row) { row.clear(); }
QString Logger::GetMsgTypeFormattingInfo(LogMsgType) { return {}; }
void Logger::WriteToLogfile(const LogEntry&) {}
void Logger::WriteRawStringToLogfile(QString&) {}

QString GetWindowsAccount() { return {}; }

void LoggerFilter::DumpCommandLineToLog(const char*, const QString&) {}

QString LogUtil::logSafeUrl(const QString& url) { return url; }

void LogService::init(int, char**) {}

} // namespace Services
} // namespace Velmar
