#include "oslayer/JsonText.h"

#include "oslayer/HexDigit.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace oslayer {
namespace {

// Qt refuses a document nested deeper; a deeper text is left to that refusal.
constexpr int kNestingLimit = 1024;
// A number of this many characters without an exponent lies between 1e-300 and 1e300: Qt takes it
// without converting it first.
constexpr std::size_t kPlainNumberLength = 300;
// What an unpaired surrogate of a key compares as.
constexpr unsigned kReplacement = 0xFFFD;

bool isSpace(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// The length of the well-formed UTF-8 character at `p` (`left` bytes readable), 0 when there is none:
// no overlong forms, no surrogates, nothing beyond U+10FFFF, as Qt demands of a string's bytes.
std::size_t utf8Length(const unsigned char* p, std::size_t left)
{
    const unsigned char c = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        low = c == 0xE0 ? 0xA0 : low;
        high = c == 0xED ? 0x9F : high;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        low = c == 0xF0 ? 0x90 : low;
        high = c == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

// A key in the form the reader compares, as UTF-8 bytes: the raw bytes of a key without escapes;
// otherwise its units written back, a surrogate pair as its character and an unpaired surrogate as
// U+FFFD; a key with a NUL cut there and marked with its length (cutAtNul). Qt compares a key with
// escapes to one without by characters, an unpaired surrogate taken for U+FFFD; two keys without
// escapes by their lengths and their bytes up to the first NUL; two with escapes by their units. As
// that is no equivalence ("\ud800" and "\udbff" are two keys to each other and each one with U+FFFD
// written out), this form is the smallest equivalence that holds every pair Qt holds for one key.
struct Key {
    std::size_t offset = 0; // into the text, or into the decoded keys
    std::size_t length = 0;
    bool decoded = false;
};

struct Member {
    std::uint64_t hash = 0;
    std::uint32_t object = 0;
    Key key;
    std::size_t begin = 0; // the key's opening quote
    std::size_t end = 0;   // past the comma that ends the member
};

// Reads the text as Qt's parser does, up to the first byte Qt would refuse, and collects the members
// whose key comes again in their object. What it cannot vouch for ends the reading, so it never
// blanks a member that holds a fault of Qt's.
class Scanner {
public:
    Scanner(const unsigned char* text, std::size_t size) : s(text), n(size) {}

    std::vector<std::pair<std::size_t, std::size_t>> run()
    {
        if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF)
            i = 3;
        skipSpace();
        if (i < n && (s[i] == '{' || s[i] == '['))
            value(0);
        return std::move(mRepeats);
    }

private:
    void skipSpace()
    {
        while (i < n && isSpace(s[i]))
            ++i;
    }

    bool value(int depth)
    {
        if (i >= n)
            return false;
        switch (s[i]) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string(nullptr);
        case 't':
            return word("true", 4);
        case 'f':
            return word("false", 5);
        case 'n':
            return word("null", 4);
        default:
            return number();
        }
    }

    bool word(const char* text, std::size_t length)
    {
        if (n - i < length || std::memcmp(s + i, text, length) != 0)
            return false;
        i += length;
        return true;
    }

    // Qt's numbers: an optional minus, digits without a leading zero before another digit, an optional
    // point with digits, at least one digit in all, an optional exponent with digits; refused where
    // the value overflows or is lost to underflow, which Qt's conversion decides.
    bool number()
    {
        const std::size_t begin = i;
        if (i < n && s[i] == '-')
            ++i;
        if (i + 1 < n && s[i] == '0' && isDigit(s[i + 1]))
            return false;
        std::size_t digits = 0;
        for (; i < n && isDigit(s[i]); ++i)
            ++digits;
        if (i < n && s[i] == '.') {
            for (++i; i < n && isDigit(s[i]); ++i)
                ++digits;
        }
        if (digits == 0)
            return false;
        bool exponent = false;
        if (i < n && (s[i] == 'e' || s[i] == 'E')) {
            exponent = true;
            ++i;
            if (i < n && (s[i] == '+' || s[i] == '-'))
                ++i;
            std::size_t exponentDigits = 0;
            for (; i < n && isDigit(s[i]); ++i)
                ++exponentDigits;
            if (exponentDigits == 0)
                return false;
        }
        if (!exponent && i - begin <= kPlainNumberLength)
            return true;
        bool ok = false;
        QByteArray::fromRawData(reinterpret_cast<const char*>(s + begin), int(i - begin)).toDouble(&ok);
        return ok;
    }

    // One decoded UTF-16 unit of a key with escapes.
    void unit(unsigned u)
    {
        if (mHighSurrogate != 0) {
            const unsigned high = mHighSurrogate;
            mHighSurrogate = 0;
            if (u >= 0xDC00 && u <= 0xDFFF) {
                appendCharacter(0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
                return;
            }
            appendCharacter(kReplacement);
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            mHighSurrogate = u;
        else
            appendCharacter(u >= 0xDC00 && u <= 0xDFFF ? kReplacement : u);
    }

    void flushSurrogate()
    {
        if (mHighSurrogate != 0)
            appendCharacter(kReplacement);
        mHighSurrogate = 0;
    }

    void appendCharacter(unsigned c)
    {
        if (c < 0x80) {
            mDecoded += char(c);
        } else if (c < 0x800) {
            mDecoded += char(0xC0 | (c >> 6));
            mDecoded += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            mDecoded += char(0xE0 | (c >> 12));
            mDecoded += char(0x80 | ((c >> 6) & 0x3F));
            mDecoded += char(0x80 | (c & 0x3F));
        } else {
            mDecoded += char(0xF0 | (c >> 18));
            mDecoded += char(0x80 | ((c >> 12) & 0x3F));
            mDecoded += char(0x80 | ((c >> 6) & 0x3F));
            mDecoded += char(0x80 | (c & 0x3F));
        }
    }

    // One escape at the backslash s[i]; its units go to the decoded key when `decode`.
    bool escape(bool decode)
    {
        if (++i >= n)
            return false;
        const unsigned char c = s[i++];
        unsigned u = c;
        switch (c) {
        case 'b': u = '\b'; break;
        case 'f': u = '\f'; break;
        case 'n': u = '\n'; break;
        case 'r': u = '\r'; break;
        case 't': u = '\t'; break;
        case 'u': {
            if (n - i < 4)
                return false;
            u = 0;
            for (int k = 0; k < 4; ++k) {
                const int d = oslayer::HexDigitValue(s[i++]);
                if (d < 0)
                    return false;
                u = (u << 4) | unsigned(d);
            }
            break;
        }
        default:
            // Any other character stands for itself, and Qt takes a byte beyond ASCII for a negative
            // character: the two units of code point 0xFFFFFF00 | c, as its surrogate arithmetic
            // gives them.
            if (c >= 0x80) {
                if (decode) {
                    unit(0xD7BF);
                    unit(0xDC00 | 0x300 | c);
                }
                return true;
            }
            break;
        }
        if (decode)
            unit(u);
        return true;
    }

    // One string at its opening quote s[i]; with `key`, its compared form.
    bool string(Key* key)
    {
        const std::size_t begin = ++i;
        const std::size_t decodedBegin = mDecoded.size();
        bool escaped = false;
        while (i < n) {
            const unsigned char c = s[i];
            if (c == '"') {
                if (key) {
                    flushSurrogate();
                    *key = escaped ? Key {decodedBegin, mDecoded.size() - decodedBegin, true} : Key {begin, i - begin, false};
                    cutAtNul(*key);
                }
                ++i;
                return true;
            }
            if (c == '\\') {
                if (key && !escaped) {
                    escaped = true;
                    mDecoded.append(reinterpret_cast<const char*>(s + begin), i - begin);
                }
                if (!escape(key != nullptr))
                    return false;
                continue;
            }
            const std::size_t length = c < 0x80 ? 1 : utf8Length(s + i, n - i);
            if (length == 0)
                return false;
            if (key && escaped) {
                flushSurrogate();
                mDecoded.append(reinterpret_cast<const char*>(s + i), length);
            }
            i += length;
        }
        return false;
    }

    // A key with a NUL compares as its characters before the NUL, a NUL, and its length in eight bytes:
    // a key without a NUL holds no zero byte, so the two kinds never meet.
    void cutAtNul(Key& key)
    {
        const unsigned char* bytes = keyBytes(key);
        const void* nul = std::memchr(bytes, 0, key.length);
        if (!nul)
            return;
        const std::size_t before = std::size_t(static_cast<const unsigned char*>(nul) - bytes);
        const std::uint64_t length = key.length;
        if (key.decoded) {
            mDecoded.resize(key.offset + before);
        } else {
            key.offset = mDecoded.size();
            mDecoded.append(reinterpret_cast<const char*>(bytes), before);
        }
        mDecoded += '\0';
        for (int shift = 56; shift >= 0; shift -= 8)
            mDecoded += char((length >> shift) & 0xFF);
        key = Key {key.offset, before + 9, true};
    }

    bool array(int depth)
    {
        if (depth > kNestingLimit)
            return false;
        ++i;
        skipSpace();
        if (i < n && s[i] == ']') {
            ++i;
            return true;
        }
        for (;;) {
            if (!value(depth))
                return false;
            skipSpace();
            if (i >= n)
                return false;
            const unsigned char c = s[i++];
            if (c == ']')
                return true;
            if (c != ',')
                return false;
            skipSpace();
        }
    }

    bool object(int depth)
    {
        if (depth > kNestingLimit)
            return false;
        const std::uint32_t serial = mObjects++;
        const std::size_t firstMember = mMembers.size();
        const std::size_t decodedMark = mDecoded.size();
        ++i;
        skipSpace();
        if (i < n && s[i] == '}') {
            ++i;
            return true;
        }
        for (;;) {
            if (i >= n || s[i] != '"')
                return false;
            Member member;
            member.object = serial;
            member.begin = i;
            if (!string(&member.key))
                return false;
            skipSpace();
            if (i >= n || s[i] != ':')
                return false;
            ++i;
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (i >= n)
                return false;
            const unsigned char c = s[i++];
            if (c != ',' && c != '}')
                return false;
            member.end = i;
            remember(member);
            if (c == '}') {
                forget(firstMember);
                mDecoded.resize(decodedMark);
                return true;
            }
            skipSpace();
        }
    }

    const unsigned char* keyBytes(const Key& key) const
    {
        return key.decoded ? reinterpret_cast<const unsigned char*>(mDecoded.data()) + key.offset : s + key.offset;
    }

    // Enters a whole member; an earlier one of its object with its key gives way to it and is
    // collected.
    void remember(Member& member)
    {
        std::uint64_t hash = 14695981039346656037ull ^ member.object;
        const unsigned char* bytes = keyBytes(member.key);
        for (std::size_t k = 0; k < member.key.length; ++k)
            hash = (hash ^ bytes[k]) * 1099511628211ull;
        // FNV's low bits, those the table looks at, depend on the low bits alone: mixed down.
        hash ^= hash >> 33;
        hash *= 0xFF51AFD7ED558CCDull;
        hash ^= hash >> 33;
        member.hash = hash;
        if ((mMembers.size() + 1) * 2 > mSlots.size())
            grow();
        const std::size_t mask = mSlots.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t slot = mSlots[at];
            if (slot == 0) {
                mMembers.push_back(member);
                mSlots[at] = std::uint32_t(mMembers.size());
                return;
            }
            Member& other = mMembers[slot - 1];
            if (other.hash == hash && other.object == member.object && other.key.length == member.key.length &&
                std::memcmp(keyBytes(other.key), bytes, member.key.length) == 0) {
                mRepeats.emplace_back(other.begin, other.end);
                other = member;
                return;
            }
        }
    }

    // Takes the members from `first` on, those of an object that has closed, out of the table, so
    // that it holds only the members of the objects still open.
    void forget(std::size_t first)
    {
        const std::size_t mask = mSlots.size() - 1;
        for (std::size_t m = mMembers.size(); m-- > first;) {
            std::size_t hole = mMembers[m].hash & mask;
            while (mSlots[hole] != m + 1)
                hole = (hole + 1) & mask;
            // Linear probing's deletion: every later entry of the run that may move into the hole
            // does, so that no look-up stops short of it.
            for (std::size_t at = (hole + 1) & mask; mSlots[at] != 0; at = (at + 1) & mask) {
                const std::size_t home = mMembers[mSlots[at] - 1].hash & mask;
                if (((at - home) & mask) >= ((at - hole) & mask)) {
                    mSlots[hole] = mSlots[at];
                    hole = at;
                }
            }
            mSlots[hole] = 0;
        }
        mMembers.resize(first);
    }

    void grow()
    {
        std::vector<std::uint32_t> table(mSlots.empty() ? 16 : mSlots.size() * 2, 0);
        const std::size_t mask = table.size() - 1;
        for (std::size_t m = 0; m < mMembers.size(); ++m) {
            std::size_t at = mMembers[m].hash & mask;
            while (table[at] != 0)
                at = (at + 1) & mask;
            table[at] = std::uint32_t(m + 1);
        }
        mSlots.swap(table);
    }

    const unsigned char* const s;
    const std::size_t n;
    std::size_t i = 0;
    std::uint32_t mObjects = 0;
    unsigned mHighSurrogate = 0;
    std::string mDecoded;
    std::vector<Member> mMembers;
    std::vector<std::uint32_t> mSlots; // a member's index + 1; 0 is free
    std::vector<std::pair<std::size_t, std::size_t>> mRepeats;
};

} // namespace

std::vector<std::pair<std::size_t, std::size_t>> RepeatedJsonMembers(const char* text, std::size_t size)
{
    return Scanner(reinterpret_cast<const unsigned char*>(text), size).run();
}

std::size_t BlankJsonMembers(char* text, const std::vector<std::pair<std::size_t, std::size_t>>& repeats)
{
    // Every range begins at its key's opening quote and comes after every range inside it: from the
    // last back, a range whose quote is already blank lies inside one done.
    std::size_t written = 0;
    for (auto range = repeats.rbegin(); range != repeats.rend(); ++range) {
        if (text[range->first] == ' ')
            continue;
        std::memset(text + range->first, ' ', range->second - range->first);
        written += range->second - range->first;
    }
    return written;
}

QJsonDocument ParseJsonText(const QByteArray& text, QJsonParseError* error)
{
    const auto repeats = RepeatedJsonMembers(text.constData(), std::size_t(text.size()));
    if (repeats.empty())
        return QJsonDocument::fromJson(text, error);
    QByteArray without(text);
    BlankJsonMembers(without.data(), repeats);
    return QJsonDocument::fromJson(without, error);
}

} // namespace oslayer
