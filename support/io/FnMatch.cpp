#include "support/io/FnMatch.h"

#include "support/io/GetAllocator.h"
#include "support/stdc/String.h"

#include <cstring>

namespace Yarro {
namespace IO {

namespace {

// Star-heavy patterns retry the rest of the pattern at every string position, which grows
// exponentially with the stars. Past this many tries the matcher remembers which (pattern,
// string) positions already failed, so no pair is tried twice.
constexpr unsigned kTriesBeforeMemo = 256;

struct Matcher {
    const char16_t* pattern;
    const char16_t* start;     // the whole string, for "leading" and the prefix-directory rule
    std::size_t patternLength;
    std::size_t stringLength;
    char16_t separator;
    bool escapes;
    unsigned tries = 0;
    unsigned char* failed = nullptr; // bit per (pattern, string) position pair, once allocated
    std::size_t failedBytes = 0;

    ~Matcher()
    {
        if (failed)
            GetAllocator()->deallocate(failed, failedBytes);
    }

    static char16_t fold(char16_t c, unsigned options)
    {
        return ((options & FnMatch::CaseFold) && c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
    }

    bool leadingPeriod(const char16_t* s, unsigned options) const
    {
        return (options & FnMatch::Period) && *s == u'.' &&
               (s == start || ((options & FnMatch::PathName) && s[-1] == separator));
    }

    bool atSeparator(const char16_t* s, unsigned options) const
    {
        return (options & FnMatch::PathName) && *s == separator;
    }

    // The set that `p` opens (behind "["): whether `unit` is in it, and where the pattern goes on.
    // Null when the set has no closing bracket.
    const char16_t* matchSet(const char16_t* p, char16_t unit, unsigned options, bool& inSet) const
    {
        const bool negate = *p == u'!' || *p == u'^';
        if (negate)
            ++p;
        const char16_t test = fold(unit, options);
        bool found = false;
        for (;;) {
            char16_t low = *p;
            if (low == u']')
                break;
            if (low == 0)
                return nullptr;
            if (low == u'\\' && escapes && (low = *++p) == 0)
                return nullptr;
            ++p;
            if (*p == u'-' && p[1] != u']' && p[1] != 0) {
                char16_t high = *++p;
                if (high == u'\\' && escapes && (high = *++p) == 0)
                    return nullptr;
                ++p;
                found = found || (fold(low, options) <= test && test <= fold(high, options));
            } else {
                found = found || fold(low, options) == test;
            }
        }
        inSet = found != negate;
        return p + 1;
    }

    bool knownFailure(const char16_t* p, const char16_t* s)
    {
        if (++tries < kTriesBeforeMemo)
            return false;
        const std::size_t bit = static_cast<std::size_t>(p - pattern) * (stringLength + 1) +
                                static_cast<std::size_t>(s - start);
        if (!failed) {
            failedBytes = ((patternLength + 1) * (stringLength + 1) + 7) / 8;
            failed = static_cast<unsigned char*>(GetAllocator()->allocate(failedBytes, "YarroIO/FnMatch", 0));
            if (!failed)
                return false;
            std::memset(failed, 0, failedBytes);
        }
        return failed[bit / 8] & (1u << (bit % 8));
    }

    void rememberFailure(const char16_t* p, const char16_t* s)
    {
        if (!failed)
            return;
        const std::size_t bit = static_cast<std::size_t>(p - pattern) * (stringLength + 1) +
                                static_cast<std::size_t>(s - start);
        failed[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    }

    // The rest after a run of stars, tried at `s` and the positions after it.
    bool matchStarRest(const char16_t* p, const char16_t* s, unsigned options)
    {
        const unsigned restOptions = options & ~unsigned(FnMatch::Period);
        // A rest that starts with a plain unit can only match where the string has that unit.
        const bool literalNext = *p != u'?' && *p != u'[' && !(*p == u'\\' && escapes);
        const char16_t next = fold(*p, options);
        for (; *s; ++s) {
            if (literalNext && fold(*s, options) != next) {
                if (atSeparator(s, options))
                    break;
                continue;
            }
            if (!knownFailure(p, s)) {
                if (match(p, s, restOptions))
                    return true;
                rememberFailure(p, s);
            }
            if (atSeparator(s, options))
                break;
        }
        return false;
    }

    bool match(const char16_t* p, const char16_t* s, unsigned options)
    {
        for (;;) {
            char16_t c = *p++;
            switch (c) {
            case 0: // 1. end of pattern
                return *s == 0 || ((options & FnMatch::LeadingDir) && *s == separator);
            case u'?': // 2.
                if (*s == 0 || atSeparator(s, options) || leadingPeriod(s, options))
                    return false;
                ++s;
                continue;
            case u'*': // 3.
                while (*p == u'*')
                    ++p;
                if (leadingPeriod(s, options))
                    return false;
                if (*p == 0)
                    return !(options & FnMatch::PathName) || (options & FnMatch::LeadingDir) ||
                           !StdC::Strchr(s, separator);
                if (*p == separator && (options & FnMatch::PathName)) {
                    s = StdC::Strchr(s, separator);
                    if (!s)
                        return false;
                    continue;
                }
                return matchStarRest(p, s, options);
            case u'[': { // 4.
                // A set is no literal ".", so it cannot take a leading one either.
                if (*s == 0 || atSeparator(s, options) || leadingPeriod(s, options))
                    return false;
                bool inSet = false;
                p = matchSet(p, *s, options, inSet);
                if (!p || !inSet)
                    return false;
                ++s;
                continue;
            }
            case u'\\': // 5.
                if (escapes) {
                    if (*p != 0)
                        c = *p++;
                }
                break;
            default:
                break;
            }
            // 6. a literal unit
            if (*s != 0 && fold(c, options) == fold(*s, options)) {
                ++s;
                continue;
            }
            if ((options & FnMatch::PrefixDir) && *s == 0 &&
                ((c == separator && s != start) || (start[0] == separator && start[1] == 0)))
                return true;
            return false;
        }
    }
};

} // namespace

bool FnMatch(const char16_t* pattern, const char16_t* string, unsigned options)
{
    if (!pattern || !string)
        return false;
    Matcher matcher;
    matcher.pattern = pattern;
    matcher.start = string;
    matcher.patternLength = StdC::Strlen(pattern);
    matcher.stringLength = StdC::Strlen(string);
    const bool slash = (options & FnMatch::SlashSeparator) && !(options & FnMatch::BackslashSeparator);
    matcher.separator = slash ? u'/' : u'\\';
    matcher.escapes = slash && !(options & FnMatch::NoEscape);
    return matcher.match(pattern, string, options);
}

} // namespace IO
} // namespace Yarro
