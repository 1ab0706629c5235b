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
#include <QSet>
#include <QVarLengthArray>
#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// The case folding of the first 256 units: log text is mostly ASCII.
const std::array<ushort, 256>& latin1Folding()
{
    static const std::array<ushort, 256> table = [] {
        std::array<ushort, 256> folded {};
        for (int i = 0; i < 256; ++i)
            folded[static_cast<std::size_t>(i)] = QChar(i).toCaseFolded().unicode();
        return folded;
    }();
    return table;
}

// The unit a case-insensitive search compares: its case folding; every surrogate compares alike,
// so that a pair whose folding differs is never missed. `latin1`: latin1Folding().
inline ushort foldKey(ushort code, const std::array<ushort, 256>& latin1)
{
    if (code < 256)
        return latin1[code];
    return QChar::isSurrogate(code) ? ushort(0xD800) : QChar(code).toCaseFolded().unicode();
}

ushort foldKey(ushort code) { return foldKey(code, latin1Folding()); }

// Whether the text has no unpaired surrogate (as UTF-8 and back it is then the same text).
bool plainText(const ushort* unit, int size)
{
    bool surrogates = false; // read to the end without a branch, the common answer comes quicker
    int i = 0;
#if defined(__SSE2__)
    // Eight units a step: every row goes through here before it is written.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xF800));
    const __m128i surrogate = _mm_set1_epi16(static_cast<short>(0xD800));
    __m128i any = _mm_setzero_si128();
    for (; i + 8 <= size; i += 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(unit + i));
        any = _mm_or_si128(any, _mm_cmpeq_epi16(_mm_and_si128(units, high), surrogate));
    }
    surrogates = _mm_movemask_epi8(any) != 0;
#endif
    for (; i < size; ++i)
        surrogates |= (unit[i] & 0xF800) == 0xD800;
    if (!surrogates)
        return true;
    for (int i = 0; i < size; ++i) {
        if ((unit[i] & 0xF800) != 0xD800)
            continue;
        if (!QChar::isHighSurrogate(unit[i]) || i + 1 == size || !QChar::isLowSurrogate(unit[i + 1]))
            return false;
        ++i;
    }
    return true;
}

// The units a case-insensitive search compares, unit for unit.
QString censorKey(const QString& text)
{
    QString key(text.size(), Qt::Uninitialized);
    ushort* out = reinterpret_cast<ushort*>(key.data());
    for (const QChar unit : text)
        *out++ = foldKey(unit.unicode());
    return key;
}

// The units of `text` as a case-insensitive search compares them, and whether the text has no
// unpaired surrogate (as UTF-8 and back it is then the same text).
using FoldedText = QVarLengthArray<ushort, 1024>;

bool foldText(const QString& text, FoldedText& keys)
{
    keys.resize(text.size());
    bool plain = true;
    const ushort* unit = text.utf16();
    for (int i = 0; i < text.size(); ++i) {
        const ushort code = unit[i];
        keys[i] = foldKey(code);
        if (QChar::isHighSurrogate(code)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(unit[i + 1]))
                keys[++i] = 0xD800;
            else
                plain = false;
        } else if (QChar::isLowSurrogate(code)) {
            plain = false;
        }
    }
    return plain;
}

// One automaton over a fixed group of registered strings, by their folded units: a trie whose
// nodes keep their edges sorted, each node with its fallback (the longest proper suffix of its
// path that is also a path), whether a string ends on it or on its fallbacks, and the nearest
// such node. Nothing in it grows with the product of nodes and units, so groups of any size stay
// small.
class CensorGroup {
public:
    static constexpr quint32 kNone = 0xFFFFFFFFu;

    // `members`: ids into `keys`.
    CensorGroup(std::vector<quint32> members, const std::vector<QString>& keys) : mMembers(std::move(members))
    {
        std::sort(mMembers.begin(), mMembers.end(), [&](quint32 a, quint32 b) {
            return keys[a] < keys[b] || (keys[a] == keys[b] && a < b);
        });
        // The trie from the sorted keys: a key shares the path of its common prefix with the one
        // before it, and a node's children are made in the order of their units.
        struct Made { quint32 parent; ushort key; quint32 child; };
        std::vector<Made> made;
        std::vector<quint32> path(1, 0);
        mDepth.assign(1, 0);
        mEnd.assign(1, kNone);
        const QString* previous = nullptr;
        mNextMember.assign(mMembers.size(), kNone);
        for (std::size_t m = 0; m < mMembers.size(); ++m) {
            const QString& key = keys[mMembers[m]];
            int common = 0;
            if (previous)
                while (common < key.size() && common < previous->size() && key[common] == (*previous)[common])
                    ++common;
            path.resize(static_cast<std::size_t>(common) + 1);
            quint32 node = path.back();
            for (int i = common; i < key.size(); ++i) {
                const auto child = static_cast<quint32>(mDepth.size());
                made.push_back({node, key[i].unicode(), child});
                mDepth.push_back(static_cast<quint32>(i) + 1);
                mEnd.push_back(kNone);
                path.push_back(child);
                node = child;
            }
            mNextMember[m] = mEnd[node];
            mEnd[node] = static_cast<quint32>(m);
            previous = &key;
        }
        const std::size_t nodes = mDepth.size();
        // Edges by parent (stable, so each parent's stay sorted by unit).
        mEdgeStart.assign(nodes + 1, 0);
        for (const Made& edge : made)
            ++mEdgeStart[edge.parent + 1];
        for (std::size_t n = 0; n < nodes; ++n)
            mEdgeStart[n + 1] += mEdgeStart[n];
        mEdges.resize(made.size());
        std::vector<quint32> fill(mEdgeStart.begin(), mEdgeStart.end() - 1);
        for (const Made& edge : made)
            mEdges[fill[edge.parent]++] = {edge.key, edge.child};
        const std::array<ushort, 256>& latin1 = latin1Folding();
        for (std::size_t unit = 0; unit < mSkipped.size(); ++unit) {
            mSkipped[unit] = child(0, latin1[unit]) == kNone;
            if (!mSkipped[unit] && mStarters.size() <= kMaxStarters)
                mStarters.push_back(static_cast<ushort>(unit));
        }

        // Breadth first, so that a node's fallback, which is shallower, is complete before it.
        mFallback.assign(nodes, 0);
        mHit.assign(nodes, false);
        mOutput.assign(nodes, kNone);
        std::vector<quint32> queue(1, 0);
        for (std::size_t at = 0; at < queue.size(); ++at) {
            const quint32 node = queue[at];
            for (quint32 e = mEdgeStart[node]; e < mEdgeStart[node + 1]; ++e) {
                const quint32 child = mEdges[e].child;
                const quint32 fallback = node == 0 ? 0 : next(mFallback[node], mEdges[e].key);
                mFallback[child] = fallback;
                mHit[child] = mEnd[child] != kNone || mHit[fallback];
                mOutput[child] = mEnd[child] != kNone ? child : mOutput[fallback];
                queue.push_back(child);
            }
        }
    }

    std::size_t size() const { return mMembers.size(); }
    const std::vector<quint32>& members() const { return mMembers; }
    quint32 depth(quint32 node) const { return mDepth[node]; }

    // From `node` over the text's units, folded as they are read; true as soon as a string ends
    // (node then where it ends).
    bool run(quint32& node, const ushort* unit, const ushort* end) const
    {
        const std::array<ushort, 256>& latin1 = latin1Folding();
        quint32 state = node;
        while (unit != end) {
            // From the start, the units that begin no string lead back to it.
            if (state == 0) {
                unit = skipStart(unit, end);
                while (unit != end && *unit < 256 && mSkipped[*unit])
                    ++unit;
            }
            if (unit == end)
                break;
            state = next(state, foldKey(*unit++, latin1));
            if (mHit[state]) {
                node = state;
                return true;
            }
        }
        node = state;
        return false;
    }

    // Every member that ends somewhere in `keys`, once each, to `found` (ids into the keys).
    void collect(const ushort* key, const ushort* end, std::vector<quint32>& found) const
    {
        QSet<quint32> reported; // nodes whose chain of ends was reported already
        quint32 state = 0;
        while (key != end) {
            state = next(state, *key++);
            for (quint32 node = mOutput[state]; node != kNone; node = mOutput[mFallback[node]]) {
                if (reported.contains(node))
                    break; // the rest of its chain too
                reported.insert(node);
                for (quint32 m = mEnd[node]; m != kNone; m = mNextMember[m])
                    found.push_back(mMembers[m]);
            }
        }
    }

private:
    struct Edge {
        ushort key;
        quint32 child;
    };

    quint32 child(quint32 node, ushort key) const
    {
        const Edge* first = mEdges.data() + mEdgeStart[node];
        const Edge* last = mEdges.data() + mEdgeStart[node + 1];
        if (last - first > 8)
            first = std::lower_bound(first, last, key, [](const Edge& edge, ushort k) { return edge.key < k; });
        for (; first != last && first->key <= key; ++first)
            if (first->key == key)
                return first->child;
        return kNone;
    }

    quint32 next(quint32 node, ushort key) const
    {
        for (;;) {
            const quint32 found = child(node, key);
            if (found != kNone)
                return found;
            if (node == 0)
                return 0;
            node = mFallback[node];
        }
    }

    std::vector<quint32> mMembers;    // by key
    std::vector<quint32> mNextMember; // the next member (index into mMembers) with the same key
    std::vector<quint32> mEdgeStart;  // per node, into mEdges; one past the last node at the end
    std::vector<Edge> mEdges;
    std::vector<quint32> mDepth;
    std::vector<quint32> mEnd;      // per node, the first member whose key ends there
    std::vector<quint32> mFallback;
    std::vector<quint32> mOutput;   // the nearest node on the fallback chain where a key ends
    std::vector<bool> mHit;         // a key ends on the fallback chain
    // Eight units a step past those that leave the start neither by beginning a string nor by
    // lying above the Latin-1 range, while few units begin one: most rows hold none of them.
    const ushort* skipStart(const ushort* unit, const ushort* end) const
    {
#if defined(__SSE2__)
        if (mStarters.size() > kMaxStarters)
            return unit;
        const __m128i latin1 = _mm_set1_epi16(0xFF);
        for (; end - unit >= 8; unit += 8) {
            const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(unit));
            // Above 255: a unit with bits beyond the low eight.
            __m128i stop = _mm_xor_si128(_mm_cmpeq_epi16(_mm_andnot_si128(latin1, units), _mm_setzero_si128()),
                                         _mm_set1_epi16(-1));
            for (const ushort starter : mStarters)
                stop = _mm_or_si128(stop, _mm_cmpeq_epi16(units, _mm_set1_epi16(static_cast<short>(starter))));
            if (_mm_movemask_epi8(stop) != 0)
                break;
        }
#else
        (void)end;
#endif
        return unit;
    }

    static constexpr std::size_t kMaxStarters = 8;
    std::array<bool, 256> mSkipped {}; // the text units (before folding) that do not leave the start
    std::vector<ushort> mStarters;     // those that do, while there are no more than kMaxStarters
};

// Whether any registered string may occur in a text, and which, found in one pass per group over
// the text's folded units. It may answer yes where a case-insensitive search finds nothing (every
// surrogate compares alike), never the other way round: a yes only sends the text to the exact
// masking.
//
// Strings are added for the life of the process, many in a row or one before each row (failed
// requests add their URLs and log them right after), so neither may rebuild everything: the
// strings added since the last reader make one new group, which takes in every last group less
// than twice its size. Each group is at least twice the next, so a text is read by a logarithmic
// number of groups, and a string is only built again into a group at least half as large again,
// a logarithmic number of times.
//
// A pass may start in the state another pass ended in, as if the two texts were one: the log
// file is followed that way row by row, so that the cut back to the cap knows whether the text it
// keeps holds any registered string without reading it again.
class CensorMatcher {
public:
    static constexpr std::size_t kMaxGroups = 40; // 2^40 strings will not be registered
    using State = std::array<quint32, kMaxGroups>;

    struct Scan {
        State state {};
        bool hit = false;  // a registered string may end in the text
        bool plain = true; // no unpaired surrogate: as UTF-8 and back it is the same text
    };

    // `text` becomes the string with the next id; it is found once the matcher caught up.
    void add(const QString& text, const QString& key)
    {
        ++mGeneration;
        mPending.push_back(static_cast<quint32>(mStrings.size()));
        mStrings.push_back(text);
        mHoldsX = mHoldsX || key.contains(QLatin1Char('x'));
        mKeys.push_back(key);
    }

    bool current() const { return mPending.empty(); }

    void catchUp()
    {
        if (mPending.empty())
            return;
        std::vector<quint32> members;
        members.swap(mPending);
        while (!mGroups.empty() && mGroups.back().size() < 2 * members.size()) {
            members.insert(members.end(), mGroups.back().members().begin(), mGroups.back().members().end());
            mGroups.pop_back();
        }
        mGroups.emplace_back(std::move(members), mKeys);
    }

    Scan scan(const QString& text, const State& from) const
    {
        Scan result;
        const auto* units = reinterpret_cast<const ushort*>(text.constData()); // raw text stays uncopied
        result.plain = plainText(units, text.size());
        for (std::size_t g = 0; g < mGroups.size() && !result.hit; ++g) {
            result.state[g] = from[g];
            result.hit = mGroups[g].run(result.state[g], units, units + text.size());
        }
        return result;
    }

    bool mayOccurIn(const QString& text) const { return scan(text, State {}).hit; }

    // The strings that may occur in `text`, in the order of the exact masking: longest first,
    // then in the order they were added.
    std::vector<quint32> candidates(const QString& text) const
    {
        FoldedText keys;
        foldText(text, keys);
        std::vector<quint32> found;
        for (const CensorGroup& group : mGroups)
            group.collect(keys.data(), keys.data() + keys.size(), found);
        std::sort(found.begin(), found.end(), [&](quint32 a, quint32 b) { return before(a, b); });
        found.erase(std::unique(found.begin(), found.end()), found.end());
        return found;
    }

    // The exact masking: string by string, longest first, every case-insensitive occurrence, of
    // the strings found in the text. Masking only writes 'X': a later string can only come to
    // occur through it when it holds an x, and then the text is looked through again.
    void mask(QString& text) const
    {
        std::vector<quint32> pending = candidates(text);
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const quint32 id = pending[i];
            const QString& registered = mStrings[id];
            if (!text.contains(registered, Qt::CaseInsensitive))
                continue;
            text.replace(registered, QString(registered.size(), QLatin1Char('X')), Qt::CaseInsensitive);
            if (mHoldsX) {
                pending = candidates(text);
                pending.erase(pending.begin(), std::upper_bound(pending.begin(), pending.end(), id,
                                                                [&](quint32 a, quint32 b) { return before(a, b); }));
                i = std::size_t(-1);
            }
        }
    }

    const QString& string(quint32 id) const { return mStrings[id]; }

    // How many units of text the state stands for: a pass that starts in it over a text that
    // drops its first units may only start there when this many units are left.
    quint32 depth(const State& state) const
    {
        quint32 deepest = 0;
        for (std::size_t g = 0; g < mGroups.size(); ++g)
            deepest = std::max(deepest, mGroups[g].depth(state[g]));
        return deepest;
    }

    quint64 generation() const { return mGeneration; }

private:
    // Longest first, so that a string containing a shorter one is masked whole; among strings of
    // one length, the earlier first.
    bool before(quint32 a, quint32 b) const
    {
        const int lengthA = mStrings[a].size();
        const int lengthB = mStrings[b].size();
        return lengthA != lengthB ? lengthA > lengthB : a < b;
    }

    std::vector<QString> mStrings; // by id
    std::vector<QString> mKeys;    // their folded units
    std::vector<quint32> mPending; // added since the groups were made
    std::vector<CensorGroup> mGroups; // largest first
    bool mHoldsX = false;             // some string holds a unit that folds to 'x'
    quint64 mGeneration = 0;
};

// The registered strings, under sCensoredStringListMutex.
CensorMatcher sCensorMatcher;

// `work` run under the list's lock with the matcher caught up: shared while it is, exclusive
// when it must catch up first.
template <typename Work>
void withCurrentMatcher(std::shared_mutex& mutex, Work&& work)
{
    {
        std::shared_lock<std::shared_mutex> lock(mutex);
        if (sCensorMatcher.current()) {
            work();
            return;
        }
    }
    std::unique_lock<std::shared_mutex> lock(mutex);
    sCensorMatcher.catchUp();
    work();
}

// The registered strings by their folded units (a key two strings share whenever they compare
// equal without regard to case), so that an add finds a string it repeats without comparing it
// with every other one. Under the list's lock.
QHash<QString, QStringList> sCensoredStringsByKey;

// What this run knows of the text in its open log file, so that the cut back to the cap can work
// on the file's bytes instead of decoding, masking and encoding it all again. `known` holds while
// every byte of the file was written by this run as plain UTF-8 (decoding the file gives back
// the text written): a file opened with content of its own, a row that is not plain or a failed
// write ends it, and the next cut then goes the full way and starts it again. `clean` holds
// besides while the text holds no string of the matcher's `generation` and `state` is where the
// matcher stands after it: a row that still holds a string after masking or a new registered
// string ends it, and the next cut then reads what it keeps once through the matcher.
struct KnownText {
    bool known = false;
    bool clean = false;
    quint64 generation = 0;
    CensorMatcher::State state {};
    qint64 units = 0; // UTF-16 units of the file's text
    qint64 bytes = 0; // the file's size
};
KnownText sKnownText; // of the logger's open file, under Logger::sMutex

constexpr qint64 kBlock = 256 * 1024;

// The row being written and its bytes, kept from row to row so that a row makes no buffer of its
// own; under Logger::sMutex. Longer texts (the rows kept at a cut) get buffers of their own.
QString sRow;
QByteArray sRowBytes;
constexpr int kRowBufferUnits = 64 * 1024;

// `text`, which has no unpaired surrogate, in UTF-8 (as QString::toUtf8 gives it) into `out`.
void encodePlainUtf8(const QString& text, QByteArray& out)
{
    const ushort* unit = text.utf16();
    const ushort* const end = unit + text.size();
    ushort any = 0;
    for (const ushort* u = unit; u != end; ++u)
        any |= *u;
    if (any < 0x80) { // ASCII, the usual row: unit for byte
        out.resize(text.size());
        char* at = out.data();
        for (const ushort* u = unit; u != end; ++u)
            *at++ = static_cast<char>(*u);
        return;
    }
    out.resize(text.size() * 3); // a unit takes at most three bytes, a pair four
    char* at = out.data();
    while (unit != end) {
        const uint code = *unit++;
        if (code < 0x80) {
            *at++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *at++ = static_cast<char>(0xC0 | (code >> 6));
            *at++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (QChar::isHighSurrogate(code)) {
            const uint point = QChar::surrogateToUcs4(static_cast<ushort>(code), *unit++);
            *at++ = static_cast<char>(0xF0 | (point >> 18));
            *at++ = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            *at++ = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *at++ = static_cast<char>(0xE0 | (code >> 12));
            *at++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *at++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    out.resize(static_cast<int>(at - out.constData()));
}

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

// The bytes of the whole characters at the start of `bytes` (valid UTF-8): a lead byte whose
// character does not fit is left out with its continuation bytes.
qint64 wholeCharacters(const char* bytes, qint64 size)
{
    qint64 lead = size;
    while (lead > 0 && size - lead < 4 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead == 0)
        return size; // no lead byte in reach: nothing to leave out
    const auto byte = static_cast<unsigned char>(bytes[lead - 1]);
    const qint64 length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
    return lead - 1 + length <= size ? size : lead - 1;
}

// Whole characters of valid UTF-8 as UTF-16 units into `out`; returns the units.
int decodePlainUtf8(const char* bytes, qint64 size, ushort* out)
{
    const auto* in = reinterpret_cast<const unsigned char*>(bytes);
    const auto* const end = in + size;
    ushort* at = out;
    while (in != end) {
        const uint byte = *in++;
        if (byte < 0x80) {
            *at++ = static_cast<ushort>(byte);
        } else if (byte < 0xE0) {
            *at++ = static_cast<ushort>(((byte & 0x1F) << 6) | (in[0] & 0x3F));
            in += 1;
        } else if (byte < 0xF0) {
            *at++ = static_cast<ushort>(((byte & 0x0F) << 12) | ((in[0] & 0x3F) << 6) | (in[1] & 0x3F));
            in += 2;
        } else {
            const uint point = ((byte & 0x07) << 18) | ((in[0] & 0x3Fu) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu);
            *at++ = QChar::highSurrogate(point);
            *at++ = QChar::lowSurrogate(point);
            in += 3;
        }
    }
    return static_cast<int>(at - out);
}

// The file's bytes from `from` on moved to its start, the rest cut off.
bool moveTailToFront(QFile& file, qint64 from, qint64 size)
{
    const int fd = file.handle();
    // Written at an offset, a descriptor opened for appending would append.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0)
        return false;
    // Within the kernel where it can: pieces no longer than `from` never overlap their target,
    // and each lands only on bytes already moved.
    qint64 at = from;
    const qint64 piece = std::min<qint64>(from, 8 * 1024 * 1024);
    while (piece > 0 && at < size) {
        loff_t source = at;
        loff_t target = at - from;
        const ssize_t copied = ::copy_file_range(fd, &source, fd, &target,
                                                 static_cast<std::size_t>(std::min(piece, size - at)), 0);
        if (copied <= 0)
            break; // a file system that cannot: the rest through a buffer
        at += copied;
    }
    std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(std::min(kBlock, std::max<qint64>(size - at, 1)))]);
    bool moved = true;
    while (moved && at < size) {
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

// Whether the text of the file's bytes from `from` to `to` (whole characters of plain UTF-8)
// holds no registered string, read from the matcher's start as a row is; `state` is then where the
// matcher stands after it. Under the list's lock, with the matcher caught up.
bool holdsNoRegisteredString(int fd, qint64 from, qint64 to, CensorMatcher::State& state)
{
    std::unique_ptr<char[]> block(new char[kBlock]);
    std::unique_ptr<ushort[]> units(new ushort[kBlock]); // never more units than bytes
    state = CensorMatcher::State {};
    for (qint64 at = from; at < to;) {
        const ssize_t got = ::pread(fd, block.get(), static_cast<std::size_t>(std::min(kBlock, to - at)), at);
        if (got <= 0)
            return false;
        // A character cut at the block's end is read again with the next block.
        const qint64 whole = at + got == to ? got : wholeCharacters(block.get(), got);
        if (whole == 0)
            return false;
        const int size = decodePlainUtf8(block.get(), whole, units.get());
        const CensorMatcher::Scan scan
            = sCensorMatcher.scan(QString::fromRawData(reinterpret_cast<const QChar*>(units.get()), size), state);
        if (scan.hit)
            return false;
        state = scan.state;
        at += whole;
    }
    return true;
}

// The cut back to the cap on the file's bytes, for a file whose text is known: the same rows and
// counter as decoding the whole file, masking what is kept and writing it back, since the kept
// text decodes to itself and holds no registered string, whether known so (`generation` is the
// matcher's now and `depth` that of the text's state) or found so as it is cut. False when the
// text is not known or the kept text may hold a string (the file is then untouched) or the bytes
// could not be moved (the text is then no longer known). `censorLock`: the list's lock.
bool cutKnownTextToCap(QFile& file, qint64& counter, quint64 generation, quint32 depth,
                       std::shared_mutex& censorLock)
{
    KnownText& text = sKnownText;
    if (!text.known || text.units > std::numeric_limits<int>::max() || file.size() != text.bytes)
        return false;
    const bool clean = text.clean && text.generation == generation;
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
    // Strings registered since the text was last known clean: only the kept text is masked, so
    // only it is read, and the cut stays on the bytes unless a string occurs in it.
    CensorMatcher::State keptState {};
    bool keptClean = clean;
    if (!clean)
        withCurrentMatcher(censorLock, [&] {
            keptClean = holdsNoRegisteredString(fd, lineFeed, text.bytes, keptState);
            generation = sCensorMatcher.generation();
        });
    if (!keptClean)
        return false;

    if (!moveTailToFront(file, lineFeed, text.bytes)) {
        text.known = false;
        return false;
    }
    counter = keep - (lineFeedUnit - from);
    text.units -= lineFeedUnit;
    text.bytes -= lineFeed;
    if (clean) {
        // The matcher's state stands for the last `depth` units; the kept text must still hold them.
        text.clean = depth <= text.units;
    } else {
        text.clean = true;
        text.generation = generation;
        text.state = keptState;
    }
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
    withCurrentMatcher(sCensoredStringListMutex, [&] {
        generation = sCensorMatcher.generation();
        if (sKnownText.generation == generation) // else its state is not one of this matcher
            depth = sCensorMatcher.depth(sKnownText.state);
    });
    if (cutKnownTextToCap(mLogFile, mSizeCounter, generation, depth, sCensoredStringListMutex))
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
    withCurrentMatcher(sCensoredStringListMutex, [&] {
        sKnownText = KnownText();
        sKnownText.known = kept.isEmpty() || kept.at(0) != QChar(0xFEFF);
        sKnownText.clean = sKnownText.known;
        sKnownText.generation = sCensorMatcher.generation();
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
    // Unbuffered: a row is written with one call as it comes, and the flush after it finds
    // nothing held back.
    if (!mLogFile.open(fd, QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered,
                       QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    // The log is opened without sharing: a file that another process holds counts as not opened.
    if (oslayer::DenyFileSharing(mLogFile.handle()) != oslayer::ERROR_SUCCESS) {
        mLogFile.close();
        return false;
    }
    // An empty file's text is known: every byte it comes to hold is this run's.
    sKnownText.known = st.st_size == 0;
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
    row.resize(0); // keeps what it holds for the next row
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

namespace {

void writeToStandardError(const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(STDERR_FILENO, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (put <= 0 && errno != EINTR)
            return;
        done += put > 0 ? put : 0;
    }
}

} // namespace

void Logger::WriteToLogfile(const LogEntry& entry)
{
    if (!mLogFile.isOpen())
        return;
    FormatLogEntryForTextRow(entry, sRow);
    WriteRawStringToLogfile(sRow);
}

void Logger::WriteRawStringToLogfile(QString& text)
{
    // Masked as CensorString does, while the file's text is followed: one pass of the matcher
    // both finds the texts to mask and carries on from the file's text.
    bool plain = false;
    withCurrentMatcher(sCensoredStringListMutex, [&] {
        const bool following = sKnownText.known && sKnownText.clean
            && sKnownText.generation == sCensorMatcher.generation();
        CensorMatcher::Scan scan = sCensorMatcher.scan(text, following ? sKnownText.state : CensorMatcher::State {});
        if (scan.hit) {
            sCensorMatcher.mask(text);
            if (following)
                scan = sCensorMatcher.scan(text, sKnownText.state);
        }
        sKnownText.clean = following && !scan.hit;
        sKnownText.state = scan.state;
        // Masking may have cut a pair apart.
        plain = scan.hit ? plainText(text.utf16(), text.size()) : scan.plain;
        sKnownText.known = sKnownText.known && plain;
    });
    // One write per row, flushed at once, so each row reaches the file whole.
    QByteArray local;
    const bool rowSized = plain && text.size() <= kRowBufferUnits;
    if (rowSized)
        encodePlainUtf8(text, sRowBytes);
    else
        local = text.toUtf8();
    const QByteArray& bytes = rowSized ? sRowBytes : local;
    const bool written = mLogFile.write(bytes) == bytes.size();
    const bool flushed = mLogFile.flush();
    // A row the log's disk refuses (a full one) goes to standard error: the reason a run ends
    // is most often written just then, and would otherwise be told nowhere.
    if (!written || !flushed)
        writeToStandardError(bytes);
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
    const QString key = censorKey(text);
    QStringList& sameKey = sCensoredStringsByKey[key];
    for (const QString& registered : qAsConst(sameKey))
        if (registered.compare(text, Qt::CaseInsensitive) == 0)
            return;
    sameKey.append(text);
    sCensorMatcher.add(text, key);
}

void Logger::CensorString(QString& text)
{
    // Most texts hold no registered string: one pass over the text tells them apart. A text that
    // may hold one is masked string by string.
    withCurrentMatcher(sCensoredStringListMutex, [&] {
        if (sCensorMatcher.mayOccurIn(text))
            sCensorMatcher.mask(text);
    });
}

QString Logger::CensorUrl(const QString& url)
{
    std::vector<quint32> found;
    withCurrentMatcher(sCensoredStringListMutex, [&] { found = sCensorMatcher.candidates(url); });
    std::shared_lock<std::shared_mutex> lock(sCensoredStringListMutex); // strings are never removed
    QString copy = url;
    // Only the strings found in the url, longest first.
    for (const quint32 id : found) {
        const QString& registered = sCensorMatcher.string(id);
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
