#include "services/log/Logger.h"

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/Account.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/ShareMode.h"

#include <QDir>
#include <QLocale>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace Velmar {
namespace Services {

Logger* Logger::sInstance = nullptr;
std::recursive_mutex Logger::sMutex;
QStringList Logger::sCensoredStringList;
std::shared_mutex Logger::sCensoredStringListMutex;

namespace {

constexpr qint64 kSizeCap = 4 * 1024 * 1024;
constexpr double kKeptShareOfCap = 0.85;
constexpr int kFallbackFiles = 4;
constexpr int kMaxSecurityPath = 2047;

bool restrictedAccessModeOn()
{
    const RestrictedAccessModeService* mode = RestrictedAccessModeService::instance();
    return mode && mode->getRestrictedAccessMode();
}

// Prepares the access list of a log file that could not be opened, so that the next run can
// open it again. With the mode off the file is its owner's alone (read and write): a log holds
// what its user did and must not be open to every account of the machine. With the mode on it
// keeps only what its folder passes down.
bool ResetLogFileDacl(const QString& path)
{
    const bool modeOn = restrictedAccessModeOn();
    const char16_t* sddl = modeOn ? u"D:" : u"D:(A;;GA;;;OW)";
    const oslayer::DWORD information = oslayer::DACL_SECURITY_INFORMATION
        | (modeOn ? oslayer::UNPROTECTED_DACL_SECURITY_INFORMATION
                  : oslayer::PROTECTED_DACL_SECURITY_INFORMATION);
    oslayer::SecurityDescriptorPtr descriptor;
    if (!oslayer::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, oslayer::SDDL_REVISION_1,
                                                                       descriptor))
        return false;
    bool present = false;
    bool defaulted = false;
    const oslayer::ACL* dacl = nullptr;
    if (!oslayer::GetSecurityDescriptorDacl(*descriptor, present, dacl, defaulted) || !dacl)
        return false;
    // By name rather than through an opened handle: the file is one this run could not open, and
    // its owner may change its access list whatever its permission bits and holders say.
    return oslayer::SetNamedSecurityInfoW(path.toStdU16String(), oslayer::SE_FILE_OBJECT, information,
                                          nullptr, nullptr, dacl, nullptr)
        == oslayer::ERROR_SUCCESS;
}

const QLocale& englishLocale()
{
    static const QLocale english(QLocale::English);
    return english;
}

// `text` left-justified in `width` characters (never cut), appended to `row`.
void appendPadded(QString& row, const QString& text, int width)
{
    row += text;
    if (text.size() < width)
        row.resize(row.size() + width - text.size(), QLatin1Char(' '));
}

void appendPadded(QString& row, const char* latin1, int length, int width)
{
    row += QLatin1String(latin1, length);
    if (length < width)
        row.resize(row.size() + width - length, QLatin1Char(' '));
}

// "[yyyy-MM-dd hh:mm:ss.zzz]" of the time as it is given, as the English locale writes it.
void appendTimeStamp(QString& row, const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    if (!time.isValid() || date.year() < 0 || date.year() > 9999) {
        appendPadded(row, englishLocale().toString(time, QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]")),
                     30);
        return;
    }
    char stamp[32];
    const int length = std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d]",
                                     date.year(), date.month(), date.day(), clock.hour(),
                                     clock.minute(), clock.second(), clock.msec());
    appendPadded(row, stamp, length, 30);
}

// The unit a case-insensitive search compares: its case folding; every surrogate compares alike,
// so that a pair whose folding differs is never missed.
ushort foldKey(QChar unit)
{
    // The first 256 from a table: log text is mostly ASCII, and the search runs over whole files
    // when the log is cut back to its cap.
    static const std::array<ushort, 256> kLatin1 = [] {
        std::array<ushort, 256> table {};
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] = QChar(i).toCaseFolded().unicode();
        return table;
    }();
    const ushort code = unit.unicode();
    if (code < 256)
        return kLatin1[code];
    return unit.isSurrogate() ? ushort(0xD800) : unit.toCaseFolded().unicode();
}

// Whether any registered string may occur in a text, found in one pass over the text (one
// automaton over the folded units of all strings). It may answer yes where a case-insensitive
// search finds nothing (surrogates), never the other way round: a yes only sends the text to the
// exact masking.
class CensorAutomaton {
public:
    void rebuild(const QStringList& strings)
    {
        mNodes.assign(1, Node());
        for (const QString& text : strings) {
            int node = 0;
            for (const QChar unit : text) {
                const ushort key = foldKey(unit);
                int next = child(node, key);
                if (next < 0) {
                    next = static_cast<int>(mNodes.size());
                    mNodes[node].edges.emplace_back(key, next);
                    mNodes.emplace_back();
                }
                node = next;
            }
            mNodes[node].ends = true;
        }
        // Breadth first: each node's fallback is the longest proper suffix that is also a path.
        std::vector<int> queue;
        for (const auto& edge : mNodes[0].edges)
            queue.push_back(edge.second);
        for (std::size_t at = 0; at < queue.size(); ++at) {
            const int node = queue[at];
            for (const auto& edge : mNodes[node].edges) {
                int fallback = mNodes[node].fallback;
                int next = child(fallback, edge.first);
                while (next < 0 && fallback != 0) {
                    fallback = mNodes[fallback].fallback;
                    next = child(fallback, edge.first);
                }
                mNodes[edge.second].fallback = next >= 0 && next != edge.second ? next : 0;
                mNodes[edge.second].ends =
                    mNodes[edge.second].ends || mNodes[mNodes[edge.second].fallback].ends;
                queue.push_back(edge.second);
            }
        }
    }

    bool mayOccurIn(const QString& text) const
    {
        if (mNodes.size() <= 1)
            return false;
        int node = 0;
        for (const QChar unit : text) {
            const ushort key = foldKey(unit);
            int next = child(node, key);
            while (next < 0 && node != 0) {
                node = mNodes[node].fallback;
                next = child(node, key);
            }
            node = next < 0 ? 0 : next;
            if (mNodes[node].ends)
                return true;
        }
        return false;
    }

private:
    struct Node {
        std::vector<std::pair<ushort, int>> edges;
        int fallback = 0;
        bool ends = false;
    };

    int child(int node, ushort key) const
    {
        for (const auto& edge : mNodes[node].edges)
            if (edge.first == key)
                return edge.second;
        return -1;
    }

    std::vector<Node> mNodes = std::vector<Node>(1);
};

// Follows sCensoredStringList, under the same lock.
CensorAutomaton sCensorAutomaton;

} // namespace

Logger::Logger() = default;
Logger::~Logger() = default;

Logger* Logger::Instance()
{
    std::lock_guard<std::recursive_mutex> lock(sMutex);
    if (!sInstance)
        sInstance = new Logger();
    return sInstance;
}

Logger::LogEntryStreamer Logger::NewLogStatement(LogMsgType level, const char* file,
                                                 const char* function, int line)
{
    std::lock_guard<std::recursive_mutex> lock(sMutex);
    // A statement begun before the logger exists carries no source location.
    if (!sInstance)
        return LogEntryStreamer(LogUnused, nullptr, nullptr, 0);
    return LogEntryStreamer(level, file, function, line);
}

bool Logger::Init(const QString& base, bool logDebug)
{
    std::lock_guard<std::recursive_mutex> lock(sMutex);
    // 1. Once only.
    if (mInitialised)
        return false;

    // 2. The folder part of the base.
    const int slash = base.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) {
        const QString folder = base.left(slash);
        if (!QDir(folder).exists())
            QDir().mkpath(folder);
    }

    // 3. Whether a file opened or not, logging goes on.
    OpenLogFile(base);

    // 4.
    mInitialised = true;
    AddStringToCensorList(GetWindowsAccount());

    // 5.
    LOG_EVENT << "Logfile: " << base;
    LOG_EVENT << "Local time: " << QDateTime::currentDateTime().toString(Qt::TextDate);

    // 6.
    mDebugFlag = logDebug;
    return true;
}

bool Logger::Log(LogMsgType level, const QString& function, const QString& message,
                 const QString& file, int line)
{
    // 1.
    std::lock_guard<std::recursive_mutex> lock(sMutex);

    // 2. Before any filtering, uncensored.
    emit onNewLogEntry(level, function, message, file, line);

    // 3.
    const bool quietLevel = level == LogDebug || level == LogHelp;
    if (!mInitialised || (quietLevel && !mDebugFlag))
        return mInitialised;

    // 4.
    LogEntry entry;
    entry.level = level;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.context = function;
    entry.message = message;
    entry.number = mEntryCounter++;

    // 5.
    WriteToLogfile(entry);

    // 6.
    if (mLogFile.isOpen() && mSizeCounter > kSizeCap)
        TrimLogFileToCap();

    // 7.
    return mInitialised;
}

void Logger::TrimLogFileToCap()
{
    // 1. The whole file as UTF-8.
    mLogFile.seek(0);
    const QString text = QString::fromUtf8(mLogFile.readAll());

    // 2.-3. The newest share of the counted size.
    const qint64 keep = static_cast<qint64>(static_cast<double>(mSizeCounter) * kKeptShareOfCap);
    const int from = keep >= text.size() ? 0 : text.size() - static_cast<int>(keep);

    // 4.-5. Only whole rows: start at the first line feed, which stays (one copy of the rest).
    const int lineFeed = text.indexOf(QLatin1Char('\n'), from);
    const qint64 counter = lineFeed >= 0 ? keep - (lineFeed - from) : keep + 1;
    QString kept = text.mid(lineFeed > from ? lineFeed : from);

    // 6.
    mLogFile.resize(0);
    WriteRawStringToLogfile(kept);
    mSizeCounter = counter;
}

void Logger::SetLogDebug(bool logDebug) { mDebugFlag = logDebug; }

bool Logger::Shutdown()
{
    std::lock_guard<std::recursive_mutex> lock(sMutex);
    if (mInitialised) {
        mInitialised = false;
        mLogFile.close();
    }
    return true;
}

void Logger::Destroy()
{
    std::lock_guard<std::recursive_mutex> lock(sMutex);
    delete sInstance;
    sInstance = nullptr;
}

void Logger::GetLogFile(QString& out, int maxKiB)
{
    // Called on the crash path, where waiting for sMutex could hang: read through a handle of
    // its own, so nothing is shared with writers but the path, which only Init sets.
    out.clear();
    if (mLogFilePath.isEmpty())
        return;
    QFile file(mLogFilePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    out = QString::fromUtf8(file.readAll());
    const qint64 keep = static_cast<qint64>(maxKiB) * 1024;
    if (keep >= 0 && keep < out.size())
        out = out.right(static_cast<int>(keep));
}

QString Logger::FormatTimestamp(const QTime& t)
{
    return QString::asprintf("[%02d:%02d:%02d:%03d]", t.hour(), t.minute(), t.second(), t.msec());
}

bool Logger::OpenWithoutSharing(const QString& path)
{
    mLogFilePath = path;
    mLogFile.setFileName(path);
    // A link planted at the log's name is not written through, and a new log is its owner's
    // alone from its first byte: the mode is set on what was opened, not on the name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR); // another account's file keeps its mode, as before
    if (!mLogFile.open(fd, QIODevice::ReadWrite | QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // The log is opened without sharing: a file that another process holds counts as not opened.
    if (oslayer::DenyFileSharing(mLogFile.handle()) != oslayer::ERROR_SUCCESS) {
        mLogFile.close();
        return false;
    }
    return true;
}

bool Logger::OpenLogFile(const QString& base)
{
    // 1.-2.
    const QString path = base + QLatin1String(".txt");
    if (OpenWithoutSharing(path)) {
        mSizeCounter = mLogFile.size();
        return true;
    }

    // 3. The main file is not retried in this run.
    ResetLogFileDacl(path.left(kMaxSecurityPath));
    if (FindAvailableLogFile(base, QStringLiteral(".txt"))) {
        mSizeCounter = mLogFile.size();
        return true;
    }
    mLogFilePath.clear();
    return false;
}

bool Logger::FindAvailableLogFile(const QString& base, const QString& extension)
{
    for (int n = 1; n <= kFallbackFiles; ++n) {
        // base, n, extension; the local 8-bit code page is UTF-8, so no character is lost.
        const QString candidate = base + QString::number(n) + extension;
        if (OpenWithoutSharing(candidate)) {
            GetTelemetryInterface()->Metric_APP_ADDITIONAL_CLIENT_LOG(candidate.toUtf8().constData());
            return true;
        }
    }
    return false;
}

QString Logger::GetMsgTypeFormattingInfo(LogMsgType level)
{
    switch (level) {
    case LogUnused: return QStringLiteral("UNUSED");
    case LogError: return QStringLiteral("Error");
    case LogWarning: return QStringLiteral("Warning");
    case LogDebug: return QStringLiteral("Debug");
    case LogHelp: return QStringLiteral("Help");
    case LogEvent: return QStringLiteral("Event");
    case LogAction: return QStringLiteral("Action");
    }
    return QString();
}

void Logger::FormatLogEntryForTextRow(const LogEntry& entry, QString& row)
{
    const bool marked = entry.level == LogError || entry.level == LogWarning;
    row.clear();
    row.reserve(140 + std::max(entry.context.size(), 75) + std::max(entry.message.size(), 10));
    row += QLatin1String(marked ? "**" : "  ");
    char number[24];
    appendPadded(row, number, std::snprintf(number, sizeof number, "%d", entry.number), 7);
    appendTimeStamp(row, entry.time);
    appendPadded(row, GetMsgTypeFormattingInfo(entry.level), 10);
    appendPadded(row, entry.context, 75);
    row += QLatin1Char(' ');
    appendPadded(row, number,
                 std::snprintf(number, sizeof number, "%lu",
                               static_cast<unsigned long>(oslayer::GetCurrentThreadId())),
                 10);
    appendPadded(row, entry.message, 10);
    row += QLatin1String("\r\n");
}

void Logger::WriteToLogfile(const LogEntry& entry)
{
    if (!mLogFile.isOpen())
        return;
    QString row;
    FormatLogEntryForTextRow(entry, row);
    WriteRawStringToLogfile(row);
}

void Logger::WriteRawStringToLogfile(QString& text)
{
    CensorString(text);
    // One write per row, flushed at once, so each row reaches the file whole.
    mLogFile.write(text.toUtf8());
    mLogFile.flush();
    mSizeCounter += text.size();
}

void Logger::AddStringToCensorList(const QString& text)
{
    std::unique_lock<std::shared_mutex> lock(sCensoredStringListMutex);
    if (text.size() < 2)
        return;
    // Longest first, so that a string containing a shorter one is masked whole.
    int at = 0;
    for (; at < sCensoredStringList.size(); ++at) {
        const QString& registered = sCensoredStringList.at(at);
        if (registered.size() < text.size())
            break;
        if (registered.size() == text.size()
            && registered.compare(text, Qt::CaseInsensitive) == 0)
            return;
    }
    sCensoredStringList.insert(at, text);
    sCensorAutomaton.rebuild(sCensoredStringList);
}

void Logger::CensorString(QString& text)
{
    std::shared_lock<std::shared_mutex> lock(sCensoredStringListMutex);
    // Most texts hold no registered string: with more than a few strings, one pass over the text
    // tells them apart (a few are searched faster one by one). A text that holds one is masked
    // string by string, longest first, as the list orders them.
    constexpr int kStringsSearchedOneByOne = 4;
    if (sCensoredStringList.size() > kStringsSearchedOneByOne && !sCensorAutomaton.mayOccurIn(text))
        return;
    for (const QString& registered : qAsConst(sCensoredStringList))
        if (text.contains(registered, Qt::CaseInsensitive))
            text.replace(registered, QString(registered.size(), QLatin1Char('X')),
                         Qt::CaseInsensitive);
}

QString Logger::CensorUrl(const QString& url)
{
    std::shared_lock<std::shared_mutex> lock(sCensoredStringListMutex);
    QString copy = url;
    for (const QString& registered : qAsConst(sCensoredStringList)) {
        const int at = url.indexOf(registered, 0, Qt::CaseInsensitive);
        if (at <= 0 || url.at(at - 1) != QLatin1Char('/'))
            continue;
        const int end = at + registered.size();
        if (end == url.size()) {
            if (copy.endsWith(registered))
                copy.chop(registered.size());
            continue;
        }
        const QChar follower = url.at(end);
        if (follower == QLatin1Char('.') || follower == QLatin1Char('/')
            || follower == QLatin1Char('\n') || follower == QLatin1Char('\r'))
            copy.remove(registered + follower, Qt::CaseSensitive);
    }
    return copy;
}

void Logger::log(std::initializer_list<std::string> parts, LogMsgType level, const char* file,
                 const char* function, int line) const
{
    std::string joined;
    for (const std::string& part : parts) {
        if (&part != parts.begin())
            joined += ' ';
        joined += part;
    }
    LogEntryStreamer(level, file, function, line) << joined;
}

void Logger::logError(std::initializer_list<std::string> parts, const char* file,
                      const char* function, int line) const
{
    log(parts, LogError, file, function, line);
}

void Logger::logWarning(std::initializer_list<std::string> parts, const char* file,
                        const char* function, int line) const
{
    log(parts, LogWarning, file, function, line);
}

void Logger::logDebug(std::initializer_list<std::string> parts, const char* file,
                      const char* function, int line) const
{
    log(parts, LogDebug, file, function, line);
}

void Logger::logEvent(std::initializer_list<std::string> parts, const char* file,
                      const char* function, int line) const
{
    log(parts, LogEvent, file, function, line);
}

void Logger::logAction(std::initializer_list<std::string> parts, const char* file,
                       const char* function, int line) const
{
    log(parts, LogAction, file, function, line);
}

QString GetWindowsAccount()
{
    std::u16string name;
    if (!oslayer::GetUserNameW(name))
        return QString();
    return QString::fromStdU16String(name);
}

} // namespace Services
} // namespace Velmar
