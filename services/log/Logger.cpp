#include "services/log/Logger.h"

#include "services/restrictedaccessmode/RestrictedAccessModeService.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "TelemetryAPI/dev/source/KairoTelemetryAPI.h"

#include "oslayer/Account.h"
#include "oslayer/SecurityDescriptor.h"
#include "oslayer/SetSecurityInfo.h"
#include "oslayer/ShareMode.h"

#include <QDir>
#include <QHash>
#include <QLocale>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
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

// Every byte, by the array's length: the QByteArray overload of fromUtf8 stops at the first NUL,
// and a logged message may hold one.
QString decodeUtf8(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes.constData(), bytes.size());
}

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

// `value` in decimal, `digits` wide with leading zeros (0: as many as it takes), written at
// `out`; returns the end.
char* putDecimal(char* out, unsigned long long value, int digits = 0)
{
    char reversed[24];
    int length = 0;
    do {
        reversed[length++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (length < digits)
        reversed[length++] = '0';
    while (length > 0)
        *out++ = reversed[--length];
    return out;
}

// "[yyyy-MM-dd hh:mm:ss.zzz]" of the time as it is given, as the English locale writes it.
void appendTimeStamp(QString& row, const QDateTime& time)
{
    const QDate date = time.date();
    int year = 0, month = 0, day = 0;
    date.getDate(&year, &month, &day);
    if (!time.isValid() || year < 0 || year > 9999) {
        appendPadded(row, englishLocale().toString(time, QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz]")),
                     30);
        return;
    }
    const QTime clock = time.time();
    char stamp[32];
    char* at = stamp;
    *at++ = '[';
    at = putDecimal(at, static_cast<unsigned>(year), 4);
    *at++ = '-';
    at = putDecimal(at, static_cast<unsigned>(month), 2);
    *at++ = '-';
    at = putDecimal(at, static_cast<unsigned>(day), 2);
    *at++ = ' ';
    at = putDecimal(at, static_cast<unsigned>(clock.hour()), 2);
    *at++ = ':';
    at = putDecimal(at, static_cast<unsigned>(clock.minute()), 2);
    *at++ = ':';
    at = putDecimal(at, static_cast<unsigned>(clock.second()), 2);
    *at++ = '.';
    at = putDecimal(at, static_cast<unsigned>(clock.msec()), 3);
    *at++ = ']';
    appendPadded(row, stamp, static_cast<int>(at - stamp), 30);
}

// The unit a case-insensitive search compares: its case folding; every surrogate compares alike,
// so that a pair whose folding differs is never missed.
ushort foldKey(ushort code)
{
    // The first 256 from a table: log text is mostly ASCII.
    static const std::array<ushort, 256> kLatin1 = [] {
        std::array<ushort, 256> table {};
        for (int i = 0; i < 256; ++i)
            table[static_cast<std::size_t>(i)] = QChar(i).toCaseFolded().unicode();
        return table;
    }();
    if (code < 256)
        return kLatin1[code];
    return QChar::isSurrogate(code) ? ushort(0xD800) : QChar(code).toCaseFolded().unicode();
}

// Whether any registered string may occur in a text, found in one pass over the text: one
// automaton over the folded units of all strings, as a table of next states per state and class
// of unit. It may answer yes where a case-insensitive search finds nothing (surrogates), never the
// other way round: a yes only sends the text to the exact masking.
//
// A pass may start in the state another pass ended in, as if the two texts were one: the log
// file is followed that way row by row, so that the cut back to the cap knows whether the text it
// keeps holds any registered string without reading it again.
class CensorAutomaton {
public:
    struct Scan {
        quint32 state = 0;
        bool hit = false;  // a registered string may end in the text
        bool plain = true; // no unpaired surrogate: as UTF-8 and back it is the same text
    };

    void rebuild(const QStringList& strings)
    {
        ++mGeneration;
        mKeyClasses.assign(1, {0, 0});
        mLatin1KeyClass.fill(0);
        // The trie, by classes.
        std::vector<std::vector<std::pair<quint16, quint32>>> edges(1);
        std::vector<quint32> depth(1, 0);
        std::vector<bool> ends(1, false);
        for (const QString& text : strings) {
            quint32 node = 0;
            for (const QChar unit : text) {
                const quint16 cls = addClass(foldKey(unit.unicode()));
                quint32 next = 0;
                for (const auto& edge : edges[node])
                    if (edge.first == cls)
                        next = edge.second;
                if (next == 0) {
                    next = static_cast<quint32>(edges.size());
                    edges[node].emplace_back(cls, next);
                    edges.emplace_back();
                    depth.push_back(depth[node] + 1);
                    ends.push_back(false);
                }
                node = next;
            }
            ends[node] = true;
        }
        for (int unit = 0; unit < 256; ++unit)
            mLatin1Class[static_cast<std::size_t>(unit)] = classOf(foldKey(static_cast<ushort>(unit)));

        mClasses = static_cast<quint32>(mKeyClasses.size());
        const std::size_t cells = edges.size() * mClasses;
        if (cells > kMaxCells) { // every text then goes to the exact masking
            mNext.assign(mClasses, kHit);
            mDepth.assign(1, 0);
            mStarts.fill(true);
            return;
        }
        // Breadth first, so that a node's fallback (the longest proper suffix that is also a path)
        // has its row before the node: a missing edge goes where the fallback's edge goes.
        mNext.assign(cells, 0);
        std::vector<quint8> hits(edges.size(), 0);
        std::vector<quint32> fallback(edges.size(), 0);
        std::vector<quint32> queue;
        for (const auto& edge : edges[0]) {
            mNext[edge.first] = edge.second;
            queue.push_back(edge.second);
        }
        for (std::size_t at = 0; at < queue.size(); ++at) {
            const quint32 node = queue[at];
            hits[node] = ends[node] || hits[fallback[node]];
            quint32* row = &mNext[node * mClasses];
            const quint32* fallbackRow = &mNext[fallback[node] * mClasses];
            std::copy(fallbackRow, fallbackRow + mClasses, row);
            for (const auto& edge : edges[node]) {
                fallback[edge.second] = fallbackRow[edge.first];
                row[edge.first] = edge.second;
                queue.push_back(edge.second);
            }
        }
        // A state is the start of its row, marked where a string ends in it: one load a unit.
        for (quint32& next : mNext)
            next = next * mClasses | (hits[next] ? kHit : 0);
        mDepth.resize(edges.size());
        for (std::size_t node = 0; node < edges.size(); ++node)
            mDepth[node] = depth[node];
        for (std::size_t unit = 0; unit < 256; ++unit)
            mStarts[unit] = mNext[mLatin1Class[unit]] != 0;
    }

    Scan scan(const QString& text, quint32 state) const
    {
        Scan result;
        const ushort* unit = text.utf16();
        const ushort* const end = unit + text.size();
        while (unit != end) {
            // From the start state, the units that begin no string lead back to it: skip them
            // without a step.
            if (state == 0)
                while (unit != end && *unit < 256 && !mStarts[*unit])
                    ++unit;
            if (unit == end)
                break;
            const ushort code = *unit++;
            quint16 cls;
            if (code < 256) {
                cls = mLatin1Class[code];
            } else if (QChar::isSurrogate(code)) {
                cls = classOf(0xD800);
                if (QChar::isHighSurrogate(code) && unit != end && QChar::isLowSurrogate(*unit)) {
                    state = mNext[state + cls]; // the high half, then the low one below
                    ++unit;
                    if (state & kHit) {
                        result.hit = true;
                        break;
                    }
                } else {
                    result.plain = false;
                }
            } else {
                cls = classOf(foldKey(code));
            }
            state = mNext[state + cls];
            if (state & kHit) {
                result.hit = true;
                break;
            }
        }
        result.state = state & ~kHit;
        return result;
    }

    bool mayOccurIn(const QString& text) const { return scan(text, 0).hit; }

    // How many units of text the state stands for: a pass that starts in it over a text that
    // drops its first units may only start there when this many units are left.
    quint32 depth(quint32 state) const { return mDepth[state / mClasses]; }

    quint64 generation() const { return mGeneration; }

private:
    static constexpr std::size_t kMaxCells = std::size_t(1) << 21;
    static constexpr quint32 kHit = 0x80000000u;

    quint16 addClass(ushort key)
    {
        const quint16 known = classOf(key);
        if (known != 0 || key == 0)
            return known;
        const quint16 cls = static_cast<quint16>(mKeyClasses.size());
        if (key < 256)
            mLatin1KeyClass[key] = cls;
        mKeyClasses.emplace_back(key, cls);
        std::sort(mKeyClasses.begin() + 1, mKeyClasses.end());
        return cls;
    }

    // The class of a folded unit; 0 for a unit no registered string holds.
    quint16 classOf(ushort key) const
    {
        if (key < 256)
            return mLatin1KeyClass[key];
        const auto found = std::lower_bound(mKeyClasses.begin() + 1, mKeyClasses.end(),
                                            std::make_pair(key, quint16(0)));
        return found != mKeyClasses.end() && found->first == key ? found->second : 0;
    }

    std::vector<std::pair<ushort, quint16>> mKeyClasses {{0, 0}}; // [0] stands for "other"
    std::array<quint16, 256> mLatin1KeyClass {};
    std::array<quint16, 256> mLatin1Class {}; // by the unit itself, folded first
    quint32 mClasses = 1;
    std::vector<quint32> mNext = std::vector<quint32>(1, 0); // per state and class
    std::vector<quint32> mDepth = std::vector<quint32>(1, 0); // per state / mClasses
    std::array<bool, 256> mStarts {}; // the units that leave the start state
    quint64 mGeneration = 0;
};

// Follows sCensoredStringList, under the same lock. It is built over all the strings at once,
// and failed requests may add many in a row: an add only marks it stale, and the next reader
// rebuilds it once for every string added since.
CensorAutomaton sCensorAutomaton;
bool sCensorAutomatonStale = false;

// The registered strings by the folded units an automaton reads (a key two strings share whenever
// they compare equal without regard to case), so that an add finds a string it repeats without
// comparing it with every other one. Under the list's lock.
QHash<QString, QStringList> sCensoredStringsByKey;

QString censorKey(const QString& text)
{
    QString key(text.size(), Qt::Uninitialized);
    ushort* out = reinterpret_cast<ushort*>(key.data());
    for (const QChar unit : text)
        *out++ = foldKey(unit.unicode());
    return key;
}

// `work` run under the list's lock with the automaton following the list: shared while it does,
// exclusive when it must be rebuilt first.
template <typename Work>
void withCurrentAutomaton(std::shared_mutex& mutex, const QStringList& strings, Work&& work)
{
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (!sCensorAutomatonStale) {
            work();
            return;
        }
    }
    std::unique_lock<std::shared_mutex> lock(mutex);
    if (sCensorAutomatonStale) {
        sCensorAutomaton.rebuild(strings);
        sCensorAutomatonStale = false;
    }
    work();
}

// The exact masking: string by string, longest first, as the list orders them.
void maskRegisteredStrings(QString& text, const QStringList& strings)
{
    for (const QString& registered : strings)
        if (text.contains(registered, Qt::CaseInsensitive))
            text.replace(registered, QString(registered.size(), QLatin1Char('X')), Qt::CaseInsensitive);
}

// What this run knows of the text in its open log file, so that the cut back to the cap can work
// on the file's bytes instead of decoding, masking and encoding it all again. `known` holds while
// every byte of the file was written by this run as plain UTF-8 (decoding the file gives back
// the text written), the text holds no string of the automaton's `generation` and `state` is
// where the automaton stands after it. A file opened with content of its own, a row that is not
// plain, a row that still holds a string after masking, a new registered string or a failed
// write ends it; the next cut then goes the full way and starts it again.
struct KnownText {
    bool known = false;
    quint64 generation = 0;
    quint32 state = 0;
    qint64 units = 0; // UTF-16 units of the file's text
    qint64 bytes = 0; // the file's size
};
KnownText sKnownText; // of the logger's open file, under Logger::sMutex

constexpr qint64 kBlock = 256 * 1024;

// UTF-16 units of whole UTF-8 characters (known to be valid): one per character, two for the
// four-byte ones.
qint64 utf16Units(const char* bytes, qint64 size)
{
    qint64 units = 0;
    for (qint64 i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        units += (byte & 0xC0) != 0x80;
        units += byte >= 0xF0;
    }
    return units;
}

// The file's bytes from `from` on moved to its start, the rest cut off.
bool moveTailToFront(QFile& file, qint64 from, qint64 size)
{
    const int fd = file.handle();
    // Written at an offset, a descriptor opened for appending would append.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
        return false;
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(std::min(kBlock, size - from))]);
    bool moved = true;
    for (qint64 at = from; moved && at < size;) {
        const ssize_t got = ::pread(fd, block.get(), static_cast<std::size_t>(std::min(kBlock, size - at)), at);
        moved = got > 0;
        for (ssize_t done = 0; moved && done < got;) {
            const ssize_t put = ::pwrite(fd, block.get() + done, static_cast<std::size_t>(got - done),
                                         at - from + done);
            moved = put > 0;
            done += put;
        }
        at += got;
    }
    ::fcntl(fd, F_SETFL, flags);
    return moved && file.resize(size - from);
}

// The cut back to the cap on the file's bytes, for a file whose text is known: the same rows and
// counter as decoding the whole file, masking what is kept and writing it back, since the kept
// text is a part of a text that holds no registered string and decodes to itself. `generation`
// is the automaton's now and `depth` that of the text's state. False when the text is not known
// (the file is then untouched) or the bytes could not be moved (the text is then no longer known).
bool cutKnownTextToCap(QFile& file, qint64& counter, quint64 generation, quint32 depth)
{
    KnownText& text = sKnownText;
    if (!text.known || text.generation != generation || text.units > std::numeric_limits<int>::max()
        || file.size() != text.bytes)
        return false;
    const qint64 keep = static_cast<qint64>(static_cast<double>(counter) * kKeptShareOfCap);
    const qint64 from = keep >= text.units ? 0 : text.units - keep;

    // The first line feed at or after unit `from`: the bytes of an ASCII text are its units;
    // otherwise the units are counted up to the character holding `from`.
    const int fd = file.handle();
    std::unique_ptr<char[]> block(new char[kBlock]);
    const bool ascii = text.bytes == text.units;
    qint64 at = ascii ? from : 0; // a character boundary
    qint64 unitsBefore = at;      // the units before it
    while (!ascii && unitsBefore < from) {
        const ssize_t got = ::pread(fd, block.get(), kBlock, at);
        if (got <= 0)
            return false;
        ssize_t i = 0;
        for (; i < got && unitsBefore < from; ++i) {
            const auto byte = static_cast<unsigned char>(block[static_cast<std::size_t>(i)]);
            unitsBefore += (byte & 0xC0) != 0x80;
            unitsBefore += byte >= 0xF0;
        }
        // Stopped after a lead byte: step over the character's continuation bytes.
        while (i < got && (static_cast<unsigned char>(block[static_cast<std::size_t>(i)]) & 0xC0) == 0x80)
            ++i;
        at += i;
        if (i == got && unitsBefore >= from) { // the continuation bytes may go on in the next block
            char next = 0;
            while (::pread(fd, &next, 1, at) == 1 && (static_cast<unsigned char>(next) & 0xC0) == 0x80)
                ++at;
        }
    }
    qint64 lineFeed = -1;  // its byte
    qint64 lineFeedUnit = unitsBefore;
    while (lineFeed < 0 && at < text.bytes) {
        const ssize_t got = ::pread(fd, block.get(), static_cast<std::size_t>(std::min(kBlock, text.bytes - at)), at);
        if (got <= 0)
            return false;
        const void* found = std::memchr(block.get(), '\n', static_cast<std::size_t>(got));
        const qint64 length = found ? static_cast<const char*>(found) - block.get() : got;
        lineFeedUnit += ascii ? length : utf16Units(block.get(), length);
        if (found)
            lineFeed = at + length;
        at += got;
    }
    if (lineFeed < 0)
        return false;

    if (!moveTailToFront(file, lineFeed, text.bytes)) {
        text.known = false;
        return false;
    }
    counter = keep - (lineFeedUnit - from);
    text.units -= lineFeedUnit;
    text.bytes -= lineFeed;
    // The automaton's state stands for the last `depth` units; the kept text must still hold them.
    text.known = depth <= text.units;
    return true;
}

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
    quint64 generation = 0;
    quint32 depth = 0;
    withCurrentAutomaton(sCensoredStringListMutex, sCensoredStringList, [&] {
        generation = sCensorAutomaton.generation();
        if (sKnownText.generation == generation) // else its state is not one of this automaton
            depth = sCensorAutomaton.depth(sKnownText.state);
    });
    if (cutKnownTextToCap(mLogFile, mSizeCounter, generation, depth))
        return;

    // 1. The whole file as UTF-8, by its length: a NUL written with a message is text too.
    mLogFile.seek(0);
    const QString text = decodeUtf8(mLogFile.readAll());

    // 2.-3. The newest share of the counted size.
    const qint64 keep = static_cast<qint64>(static_cast<double>(mSizeCounter) * kKeptShareOfCap);
    const int from = keep >= text.size() ? 0 : text.size() - static_cast<int>(keep);

    // 4.-5. Only whole rows: start at the first line feed, which stays (one copy of the rest).
    const int lineFeed = text.indexOf(QLatin1Char('\n'), from);
    const qint64 counter = lineFeed >= 0 ? keep - (lineFeed - from) : keep + 1;
    QString kept = text.mid(lineFeed > from ? lineFeed : from);

    // 6. The emptied file's text is known again, unless a leading byte order mark would be read
    // as no text.
    mLogFile.resize(0);
    withCurrentAutomaton(sCensoredStringListMutex, sCensoredStringList, [&] {
        sKnownText = KnownText {kept.isEmpty() || kept.at(0) != QChar(0xFEFF), sCensorAutomaton.generation()};
    });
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
    out = decodeUtf8(file.readAll());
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
    sKnownText = KnownText(); // whatever the file holds was not written by this run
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
    char* end = number;
    if (entry.number < 0)
        *end++ = '-';
    end = putDecimal(end, entry.number < 0 ? 0ULL - static_cast<unsigned long long>(entry.number)
                                           : static_cast<unsigned long long>(entry.number));
    appendPadded(row, number, static_cast<int>(end - number), 7);
    appendTimeStamp(row, entry.time);
    appendPadded(row, GetMsgTypeFormattingInfo(entry.level), 10);
    appendPadded(row, entry.context, 75);
    row += QLatin1Char(' ');
    end = putDecimal(number, oslayer::GetCurrentThreadId());
    appendPadded(row, number, static_cast<int>(end - number), 10);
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
    // Masked as CensorString does, while the file's text is followed: one pass of the automaton
    // both finds the texts to mask and carries on from the file's text.
    withCurrentAutomaton(sCensoredStringListMutex, sCensoredStringList, [&] {
        const bool following = sKnownText.known && sKnownText.generation == sCensorAutomaton.generation();
        CensorAutomaton::Scan scan = sCensorAutomaton.scan(text, following ? sKnownText.state : 0);
        if (scan.hit) {
            maskRegisteredStrings(text, sCensoredStringList);
            if (following)
                scan = sCensorAutomaton.scan(text, sKnownText.state);
        }
        sKnownText.known = following && !scan.hit && scan.plain;
        sKnownText.state = scan.state;
    });
    // One write per row, flushed at once, so each row reaches the file whole.
    const QByteArray bytes = text.toUtf8();
    const bool written = mLogFile.write(bytes) == bytes.size();
    const bool flushed = mLogFile.flush();
    mSizeCounter += text.size();
    sKnownText.known = sKnownText.known && written && flushed;
    sKnownText.units += text.size();
    sKnownText.bytes += bytes.size();
}

void Logger::AddStringToCensorList(const QString& text)
{
    std::unique_lock<std::shared_mutex> lock(sCensoredStringListMutex);
    if (text.size() < 2)
        return;
    QStringList& sameKey = sCensoredStringsByKey[censorKey(text)];
    for (const QString& registered : qAsConst(sameKey))
        if (registered.compare(text, Qt::CaseInsensitive) == 0)
            return;
    sameKey.append(text);
    // Longest first, so that a string containing a shorter one is masked whole; after those of
    // its own length.
    const auto at = std::partition_point(sCensoredStringList.cbegin(), sCensoredStringList.cend(),
                                         [&](const QString& registered) { return registered.size() >= text.size(); });
    sCensoredStringList.insert(static_cast<int>(at - sCensoredStringList.cbegin()), text);
    sCensorAutomatonStale = true;
}

void Logger::CensorString(QString& text)
{
    // Most texts hold no registered string: one pass over the text tells them apart. A text that
    // may hold one is masked string by string.
    withCurrentAutomaton(sCensoredStringListMutex, sCensoredStringList, [&] {
        if (sCensorAutomaton.mayOccurIn(text))
            maskRegisteredStrings(text, sCensoredStringList);
    });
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
