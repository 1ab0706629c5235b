#pragma once

#include "services/log/ILogger.h"
#include "services/log/LogMsgType.h"

#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

Q_DECLARE_INTERFACE(Velmar::ILogger, "ILogger")

namespace Velmar {
namespace Services {

// The process-wide logger: numbered, censored, fixed-width rows in one UTF-8 log file kept under
// a size cap.
class Logger : public QObject, public Velmar::ILogger {
    Q_OBJECT
    Q_INTERFACES(Velmar::ILogger)

public:
    // One statement under construction; committed when the object (or any copy) is destroyed.
    class LogEntryStreamer {
    public:
        LogEntryStreamer(LogMsgType level, const char* file, const char* function, int line);
        LogEntryStreamer(const LogEntryStreamer& other);
        LogEntryStreamer& operator=(const LogEntryStreamer& other);
        ~LogEntryStreamer();

        LogEntryStreamer& operator<<(const QString& value);
        LogEntryStreamer& operator<<(const QStringRef& value);
        LogEntryStreamer& operator<<(QLatin1String value);
        LogEntryStreamer& operator<<(QChar value);
        LogEntryStreamer& operator<<(const char* value);
        LogEntryStreamer& operator<<(const std::string& value);
        LogEntryStreamer& operator<<(const QByteArray& value);
        LogEntryStreamer& operator<<(char value);
        LogEntryStreamer& operator<<(const wchar_t* value);
        LogEntryStreamer& operator<<(const char16_t* value);
        LogEntryStreamer& operator<<(bool value);
        LogEntryStreamer& operator<<(short value);
        LogEntryStreamer& operator<<(unsigned short value);
        LogEntryStreamer& operator<<(int value);
        LogEntryStreamer& operator<<(unsigned int value);
        LogEntryStreamer& operator<<(long value);
        LogEntryStreamer& operator<<(unsigned long value);
        LogEntryStreamer& operator<<(long long value);
        LogEntryStreamer& operator<<(unsigned long long value);
        LogEntryStreamer& operator<<(float value);
        LogEntryStreamer& operator<<(double value);
        LogEntryStreamer& operator<<(const void* value);

        LogMsgType level() const { return mLevel; }
        const char* file() const { return mFile; }
        const char* function() const { return mFunction; }
        int line() const { return mLine; }
        const QString& message() const { return mMessage; }

    private:
        LogMsgType mLevel;
        const char* mFile;
        const char* mFunction;
        int mLine;
        QString mMessage;
    };

    // One accepted entry.
    struct LogEntry {
        LogMsgType level = LogUnused;
        QDateTime time;
        QString context;
        QString message;
        int number = 0;
    };

    static Logger* Instance();
    static LogEntryStreamer NewLogStatement(LogMsgType level, const char* file,
                                            const char* function, int line);

    bool Init(const QString& base, bool logDebug);
    bool Log(LogMsgType level, const QString& function, const QString& message,
             const QString& file, int line);
    void SetLogDebug(bool logDebug);
    bool Shutdown();
    void Destroy();
    void GetLogFile(QString& out, int maxKiB);

    static QString FormatTimestamp(const QTime& time);
    static void AddStringToCensorList(const QString& text);
    static void CensorString(QString& text);
    static QString CensorUrl(const QString& url);

    // The qualified function name ("Velmar::Services::Logger::Init") of a compiler signature
    // such as __PRETTY_FUNCTION__; the returned text lives until the process ends.
    static const char* QualifiedFunctionName(const char* prettyFunction);

    // ILogger
    void logError(std::initializer_list<std::string> parts, const char* file,
                  const char* function, int line) const override;
    void logWarning(std::initializer_list<std::string> parts, const char* file,
                    const char* function, int line) const override;
    void logDebug(std::initializer_list<std::string> parts, const char* file,
                  const char* function, int line) const override;
    void logEvent(std::initializer_list<std::string> parts, const char* file,
                  const char* function, int line) const override;
    void logAction(std::initializer_list<std::string> parts, const char* file,
                   const char* function, int line) const override;

signals:
    void onNewLogEntry(Velmar::Services::LogMsgType level, QString function, QString message,
                       QString file, int line);

protected:
    Logger();
    ~Logger() override;

    bool OpenLogFile(const QString& base);
    bool FindAvailableLogFile(const QString& base, const QString& extension);
    void FormatLogEntryForTextRow(const LogEntry& entry, QString& row);
    static QString GetMsgTypeFormattingInfo(LogMsgType level);
    void WriteToLogfile(const LogEntry& entry);
    void WriteRawStringToLogfile(QString& text);
    void log(std::initializer_list<std::string> parts, LogMsgType level, const char* file,
             const char* function, int line) const;

private:
    bool OpenWithoutSharing(const QString& path);
    void TrimLogFileToCap();

    bool mInitialised = false;
    QFile mLogFile;
    QString mLogFilePath;
    int mEntryCounter = 0;
    qint64 mSizeCounter = 0;
    std::atomic<bool> mDebugFlag {false}; // set from any thread without sMutex

    // Standard locks rather than Qt's: their locking is visible to ThreadSanitizer.
    static Logger* sInstance;
    static std::recursive_mutex sMutex;
    static std::shared_mutex sCensoredStringListMutex;
};

// The user name of the calling thread's account; empty when it cannot be read.
QString GetWindowsAccount();

} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Services::LogMsgType)

// One statement at the given level, naming the calling function; stream the message into it.
#define VELMAR_LOG(level)                                                                          \
    ::Velmar::Services::Logger::NewLogStatement(                                                   \
        (level), __FILE__, ::Velmar::Services::Logger::QualifiedFunctionName(__PRETTY_FUNCTION__), \
        __LINE__)
#define LOG_ERROR VELMAR_LOG(::Velmar::Services::LogError)
#define LOG_WARNING VELMAR_LOG(::Velmar::Services::LogWarning)
#define LOG_DEBUG VELMAR_LOG(::Velmar::Services::LogDebug)
#define LOG_HELP VELMAR_LOG(::Velmar::Services::LogHelp)
#define LOG_EVENT VELMAR_LOG(::Velmar::Services::LogEvent)
#define LOG_ACTION VELMAR_LOG(::Velmar::Services::LogAction)
