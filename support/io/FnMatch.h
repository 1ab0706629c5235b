#pragma once
// Shell-pattern matching of 16-bit text: "*", "?", bracket expressions and escapes, with a
// choice of separator ("\" by default, "/" on request).
//
//   if (Yarro::IO::FnMatch(u"dir/*.txt", name, FnMatch::SlashSeparator | FnMatch::CaseFold |
//                                                 FnMatch::PathName)) ...

namespace Yarro {
namespace IO {

// The option bits of FnMatch().
struct FnMatch {
    enum : unsigned {
        PathName = 0x01,           // wildcards and sets never match the separator
        NoEscape = 0x02,           // "\" is an ordinary character
        Period = 0x04,             // a leading "." must be matched by a literal "."
        LeadingDir = 0x08,         // the pattern may end where the string goes on with a separator
        PrefixDir = 0x10,          // the string may end where the pattern still asks for a separator
        CaseFold = 0x20,           // A-Z and a-z compare equal (ASCII only)
        BackslashSeparator = 0x40, // the separator is "\" (which then never escapes)
        SlashSeparator = 0x80,     // the separator is "/" unless BackslashSeparator is set too
    };
};

// True when `string` matches `pattern` (both terminated).
bool FnMatch(const char16_t* pattern, const char16_t* string, unsigned options);

} // namespace IO
} // namespace Yarro
