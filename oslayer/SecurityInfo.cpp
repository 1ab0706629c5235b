#include "oslayer/SecurityInfo.h"

#include "oslayer/AtomicFile.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Pipes.h"
#include "oslayer/Sid.h"
#include "oslayer/Utf.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace oslayer {

std::string SddlSidText(const Sid& sid)
{
    if (sid == SidSystem())
        return "SY";
    if (sid == SidAdministrators())
        return "BA";
    std::u16string text;
    ConvertSidToStringSidW(sid, text);
    return Utf16ToUtf8(text);
}

namespace {

std::string storePathFor(const struct stat& st)
{
    return MachineRootPath("security") + "/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".sddl";
}

// SDDL rights of three permission bits. "FA" on a file is read and write; on a folder it also
// takes execute (traversal).
std::string rightsOf(unsigned bits, bool folder)
{
    const bool r = bits & 4, w = bits & 2, x = bits & 1;
    if (folder && r && w && x)
        return "FA";
    if (!folder && r && w)
        return x ? "FAFX" : "FA";
    return std::string(r ? "FR" : "") + (w ? "FW" : "") + (x ? "FX" : "");
}

SecurityDescriptor builtFrom(const struct stat& st)
{
    const bool folder = S_ISDIR(st.st_mode);
    SecurityDescriptor sd;
    sd.owner = SddlSidText(SidForUid(st.st_uid));
    sd.group = st.st_gid == 0 ? "BA" : "BU";
    sd.dacl = "P";
    const std::string owner = rightsOf((st.st_mode >> 6) & 7, folder);
    const std::string everyone = rightsOf(st.st_mode & 7, folder);
    if (!owner.empty())
        sd.dacl += "(A;;" + owner + ";;;OW)";
    if (!everyone.empty())
        sd.dacl += "(A;;" + everyone + ";;;WD)";
    sd.hasOwner = sd.hasGroup = sd.hasDacl = true;
    return sd;
}

// Splits "O:…G:…D:…S:…" at the part prefixes that stand outside parentheses.
SecurityDescriptor parseSddl(const std::string& text)
{
    SecurityDescriptor sd;
    std::string* current = nullptr;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth == 0 && i + 1 < text.size() && text[i + 1] == ':' && std::string("OGDS").find(c) != std::string::npos) {
            current = c == 'O' ? (sd.hasOwner = true, &sd.owner)
                    : c == 'G' ? (sd.hasGroup = true, &sd.group)
                    : c == 'D' ? (sd.hasDacl = true, &sd.dacl)
                               : nullptr; // the audit list is not read here
            ++i;
            continue;
        }
        depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
        if (current)
            current->push_back(c);
    }
    return sd;
}

// A kept text is one line of owner and mode and one of SDDL; the owner of the object may have
// written it, so no more than this is read.
constexpr unsigned long long kMaxKeptTextSize = 64 * 1024;

// The kept text for the object, when it is still valid for it.
bool keptFor(const struct stat& object, SecurityDescriptor& sd)
{
    const std::string store = storePathFor(object);
    // Without waiting: a FIFO another account put at a text name not made yet is no text.
    const int fd = ::open(store.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    std::string text;
    // Root's texts, the object's owner's, or this account's own in a root it owns itself.
    const bool trusted = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         (st.st_uid == object.st_uid || TrustedMachineFileOwner(st.st_uid)) &&
                         !SharedMachineFolder("security").empty();
    if (trusted)
        ReadWholeFile("/proc/self/fd/" + std::to_string(fd), text, kMaxKeptTextSize);
    ::close(fd);
    unsigned uid = 0, mode = 0;
    const auto newline = text.find('\n');
    if (newline == std::string::npos || std::sscanf(text.c_str(), "uid=%u mode=%o", &uid, &mode) != 2 ||
        uid != object.st_uid || mode != (object.st_mode & 07777))
        return false;
    std::string sddl = text.substr(newline + 1);
    while (!sddl.empty() && (sddl.back() == '\n' || sddl.back() == '\r'))
        sddl.pop_back();
    sd = parseSddl(sddl);
    return true;
}

} // namespace

std::string SecurityObjectPath(const std::u16string& objectName)
{
    const std::string pipe = PipeSocketPath(objectName);
    return pipe.empty() ? MapWindowsPath(Utf16ToUtf8(objectName)) : pipe;
}

DWORD GetNamedSecurityInfoW(const std::u16string& objectName, SE_OBJECT_TYPE objectType, DWORD securityInformation,
                            SecurityDescriptor& descriptor)
{
    if (objectType != SE_FILE_OBJECT && objectType != SE_KERNEL_OBJECT)
        return ERROR_NOT_SUPPORTED;
    struct stat st {};
    if (::stat(SecurityObjectPath(objectName).c_str(), &st) != 0)
        return ErrnoToWinError(errno);
    SecurityDescriptor full;
    if (!keptFor(st, full))
        full = builtFrom(st);
    descriptor = SecurityDescriptor {};
    if (securityInformation & OWNER_SECURITY_INFORMATION) {
        descriptor.owner = full.owner;
        descriptor.hasOwner = full.hasOwner;
    }
    if (securityInformation & GROUP_SECURITY_INFORMATION) {
        descriptor.group = full.group;
        descriptor.hasGroup = full.hasGroup;
    }
    if (securityInformation & DACL_SECURITY_INFORMATION) {
        descriptor.dacl = full.dacl;
        descriptor.hasDacl = full.hasDacl;
    }
    return ERROR_SUCCESS;
}

bool ConvertSecurityDescriptorToStringSecurityDescriptorW(const SecurityDescriptor& descriptor, DWORD revision,
                                                          DWORD securityInformation, std::u16string& text)
{
    if (revision != SDDL_REVISION_1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string out;
    if ((securityInformation & OWNER_SECURITY_INFORMATION) && descriptor.hasOwner)
        out += "O:" + descriptor.owner;
    if ((securityInformation & GROUP_SECURITY_INFORMATION) && descriptor.hasGroup)
        out += "G:" + descriptor.group;
    if ((securityInformation & DACL_SECURITY_INFORMATION) && descriptor.hasDacl)
        out += "D:" + descriptor.dacl;
    text = Utf8ToUtf16(out);
    return true;
}

bool KeptSecurityLocation(const std::string& path, std::string& storePath)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    storePath = storePathFor(st);
    return true;
}

} // namespace oslayer
