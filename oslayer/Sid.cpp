#include "oslayer/Sid.h"

#include "oslayer/TextSplit.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Utf.h"

#include <algorithm>
#include <cstdlib>
#include <sys/random.h>

namespace oslayer {

namespace {

constexpr std::uint64_t kNtAuthority = 5;

struct Alias {
    const char* name;
    const char* sid;
};

constexpr Alias kAliases[] = {
    {"SY", "S-1-5-18"},     {"BA", "S-1-5-32-544"}, {"BU", "S-1-5-32-545"}, {"BG", "S-1-5-32-546"},
    {"WD", "S-1-1-0"},      {"AU", "S-1-5-11"},     {"OW", "S-1-3-4"},      {"CO", "S-1-3-0"},
    {"LS", "S-1-5-19"},     {"NS", "S-1-5-20"},     {"IU", "S-1-5-4"},      {"AN", "S-1-5-7"},
    {"SU", "S-1-5-6"},
};

bool parseNumber(const std::string& text, std::uint64_t max, std::uint64_t& out)
{
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::strtoull(text.c_str(), nullptr, 10);
    return out <= max;
}

bool parseSid(const std::string& text, Sid& sid)
{
    if (text.rfind("S-1-", 0) != 0)
        return false;
    const std::vector<std::string> parts = SplitText(text.substr(4), '-');
    std::uint64_t authority = 0;
    if (parts.size() < 2 || parts.size() > 16 || !parseNumber(parts[0], 0xFFFFFFFFFFFFull, authority))
        return false;
    std::vector<std::uint32_t> subs;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::uint64_t v = 0;
        if (!parseNumber(parts[i], 0xFFFFFFFFull, v))
            return false;
        subs.push_back(static_cast<std::uint32_t>(v));
    }
    sid = Sid(authority, std::move(subs));
    return true;
}

// The three numbers of this machine root's domain part, made on first use.
std::vector<std::uint32_t> machineParts()
{
    const std::string path = MachineRootPath("system/machine-sid");
    std::string text;
    Sid stored;
    if (ReadWholeFile(path, text) != ERROR_SUCCESS || !parseSid(text.substr(0, text.find('\n')), stored)) {
        SharedMachineFolder("system");
        UpdateFileAtomically(path, [&](std::string& content, bool exists) {
            Sid existing;
            if (exists && parseSid(content.substr(0, content.find('\n')), existing) &&
                existing.subAuthorities().size() == 4)
                return false; // another process made it first
            std::uint32_t random[3] = {};
            if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
                return false;
            content = "S-1-5-21-" + std::to_string(random[0]) + "-" + std::to_string(random[1]) + "-" +
                      std::to_string(random[2]) + "\n";
            return true;
        });
        if (ReadWholeFile(path, text) != ERROR_SUCCESS || !parseSid(text.substr(0, text.find('\n')), stored))
            return {0, 0, 0};
    }
    const auto& subs = stored.subAuthorities();
    if (subs.size() != 4 || subs[0] != 21)
        return {0, 0, 0};
    return {subs[1], subs[2], subs[3]};
}

} // namespace

Sid::Sid(std::uint64_t authority, std::vector<std::uint32_t> subAuthorities)
    : m_authority(authority), m_subAuthorities(std::move(subAuthorities))
{
}

bool Sid::operator==(const Sid& other) const
{
    return m_authority == other.m_authority && m_subAuthorities == other.m_subAuthorities;
}

bool ConvertSidToStringSidW(const Sid& sid, std::u16string& text)
{
    if (!sid.isValid()) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    std::string out = "S-1-" + std::to_string(sid.authority());
    for (std::uint32_t sub : sid.subAuthorities())
        out += "-" + std::to_string(sub);
    text = Utf8ToUtf16(out);
    return true;
}

bool ConvertStringSidToSidW(const std::u16string& text, Sid& sid)
{
    std::string value = Utf16ToUtf8(text);
    for (const Alias& alias : kAliases)
        if (value == alias.name)
            value = alias.sid;
    if (!parseSid(value, sid)) {
        SetLastError(ERROR_INVALID_SID);
        return false;
    }
    return true;
}

Sid SidSystem() { return Sid(kNtAuthority, {18}); }
Sid SidAdministrators() { return Sid(kNtAuthority, {32, 544}); }
Sid SidUsers() { return Sid(kNtAuthority, {32, 545}); }
Sid SidEveryone() { return Sid(1, {0}); }
Sid SidAuthenticatedUsers() { return Sid(kNtAuthority, {11}); }

Sid SidForUid(uid_t uid)
{
    if (uid == 0)
        return SidSystem();
    std::vector<std::uint32_t> subs {21};
    for (std::uint32_t part : machineParts())
        subs.push_back(part);
    subs.push_back(static_cast<std::uint32_t>(uid));
    return Sid(kNtAuthority, std::move(subs));
}

bool UidForSid(const Sid& sid, uid_t& uid)
{
    if (sid == SidSystem()) {
        uid = 0;
        return true;
    }
    const Sid domain = SidForUid(1);
    const auto& subs = sid.subAuthorities();
    if (sid.authority() != kNtAuthority || subs.size() != 5 || subs[4] == 0 ||
        !std::equal(subs.begin(), subs.end() - 1, domain.subAuthorities().begin()))
        return false;
    uid = static_cast<uid_t>(subs[4]);
    return true;
}

} // namespace oslayer
