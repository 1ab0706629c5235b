#include "oslayer/Registry.h"

#include "oslayer/Account.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/CaseFold.h"
#include "oslayer/ErrorMapping.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/RegistryHive.h"
#include "oslayer/RegistryQuota.h"
#include "oslayer/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace oslayer {

namespace {

constexpr REGSAM kViewFlags = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_DELETE;
constexpr uid_t kNoUid = static_cast<uid_t>(-1);

// One hive file, or the part of one that a view of HKEY_CLASSES_ROOT shows.
struct HiveSide {
    std::string file;
    std::u16string rootName;
    std::u16string prefix; // path inside the file that the view's root stands for
    uid_t userUid = kNoUid; // the user a user hive belongs to
    unsigned mode = 0644;
};

std::string registryFolder() { return MachineRootPath("registry"); }

HiveSide userSide()
{
    std::string user = CurrentUserName();
    if (user.empty())
        user = std::to_string(geteuid());
    HiveSide side {registryFolder() + "/HKCU-" + user + ".reg", u"HKEY_CURRENT_USER", {}, AccountIdOfName(user), 0600};
    if (side.userUid == kNoUid)
        side.userUid = geteuid();
    return side;
}

HiveSide machineSide() { return {registryFolder() + "/HKLM.reg", u"HKEY_LOCAL_MACHINE", {}, kNoUid, 0644}; }

// The sides a root reads from, in the order they are asked.
std::vector<HiveSide> sidesOf(RegPredefinedKey root)
{
    switch (root) {
    case HKEY_LOCAL_MACHINE: return {machineSide()};
    case HKEY_CURRENT_USER: return {userSide()};
    case HKEY_USERS: return {{registryFolder() + "/HKU.reg", u"HKEY_USERS", {}, kNoUid, 0644}};
    case HKEY_CURRENT_CONFIG: return {{registryFolder() + "/HKCC.reg", u"HKEY_CURRENT_CONFIG", {}, kNoUid, 0644}};
    case HKEY_CLASSES_ROOT: {
        HiveSide user = userSide();
        HiveSide machine = machineSide();
        user.prefix = machine.prefix = u"Software\\Classes";
        return {user, machine};
    }
    }
    return {};
}

std::u16string inSide(const HiveSide& side, const std::u16string& path)
{
    if (side.prefix.empty())
        return path;
    return path.empty() ? side.prefix : side.prefix + u'\\' + path;
}

std::u16string joinPath(const std::u16string& parent, const std::u16string& child)
{
    if (parent.empty())
        return child;
    return child.empty() ? parent : parent + u'\\' + child;
}

// Machine-wide hives are believed only from root (or, in a root an account owns itself, from
// that account); a user's hive also from its user.
bool isTrustedOwner(uid_t owner, const HiveSide& side)
{
    return TrustedMachineFileOwner(owner) || (side.userUid != kNoUid && owner == side.userUid);
}

bool mayWrite(const HiveSide& side) { return isTrustedOwner(geteuid(), side); }

// The registry folder, shared and sticky, made by root when the machine root is prepared: every
// user can keep a hive in it, and nobody can replace another's.
DWORD ensureRegistryFolder()
{
    if (SharedMachineFolder("registry").empty())
        return GetLastError() == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : GetLastError();
    return ERROR_SUCCESS;
}

// The parsed form of the hive files this process read last, by file and bytes. A file is read on
// every call (a reader takes no lock, and another process may have replaced it since), but parsed
// again only when its bytes differ from the ones parsed before: parsing a hive costs far more than
// reading and comparing its text.
class ParsedHives {
public:
    std::shared_ptr<const RegistryHive> get(const HiveSide& side, const std::string& content)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const Entry& entry : m_entries) {
                if (entry.file == side.file && entry.rootName == side.rootName && entry.content == content)
                    return entry.hive;
            }
        }
        auto hive = std::make_shared<const RegistryHive>(RegistryHive::parse(content, side.rootName));
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto same = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& entry) {
            return entry.file == side.file && entry.rootName == side.rootName;
        });
        if (same != m_entries.end())
            m_entries.erase(same);
        else if (m_entries.size() >= kEntries)
            m_entries.erase(m_entries.begin());
        m_entries.push_back({side.file, side.rootName, content, hive});
        return hive;
    }

private:
    struct Entry {
        std::string file;
        std::u16string rootName;
        std::string content;
        std::shared_ptr<const RegistryHive> hive;
    };
    // A process works with a handful of hive files (one per root, and the user's).
    static constexpr size_t kEntries = 8;
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

ParsedHives& parsedHives()
{
    static ParsedHives* hives = new ParsedHives; // never destroyed: asked from other statics' ends too
    return *hives;
}

// The hive as its file holds it now; a missing or untrusted file is an empty hive.
std::shared_ptr<const RegistryHive> loadHive(const HiveSide& side)
{
    std::string content;
    // An elevated process reads no hive of a root that an ordinary account could have arranged.
    if (geteuid() == 0 && CheckMachineRoot() != ERROR_SUCCESS)
        return parsedHives().get(side, content);
    // Without waiting: a FIFO another account put at a hive name not made yet is no hive.
    const int fd = ::open(side.file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        // Read through the descriptor that was checked, not through the name again.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && isTrustedOwner(st.st_uid, side))
            ReadWholeFile("/proc/self/fd/" + std::to_string(fd), content, RegistryQuotaAllowed());
        ::close(fd);
    }
    return parsedHives().get(side, content);
}

// Read-modify-write of one hive under its lock. `edit` returns ERROR_SUCCESS to store the hive.
DWORD updateHive(const HiveSide& side, const std::function<DWORD(RegistryHive&)>& edit)
{
    if (!mayWrite(side))
        return ERROR_ACCESS_DENIED;
    if (const DWORD folder = ensureRegistryFolder(); folder != ERROR_SUCCESS)
        return folder;
    DWORD result = ERROR_SUCCESS;
    const DWORD io = UpdateFileAtomically(
        side.file,
        [&](std::string& content, bool exists) {
            struct stat st {};
            if (exists && ::lstat(side.file.c_str(), &st) == 0 &&
                (!S_ISREG(st.st_mode) || !isTrustedOwner(st.st_uid, side))) {
                result = ERROR_ACCESS_DENIED;
                return false;
            }
            RegistryHive hive = *parsedHives().get(side, content);
            result = edit(hive);
            if (result != ERROR_SUCCESS)
                return false;
            content = hive.serialize();
            return true;
        },
        side.mode, RegistryQuotaAllowed());
    return io != ERROR_SUCCESS ? io : result;
}

struct Located {
    HiveSide side;
    std::u16string fullPath;
};

// The first side that holds the key. The root of a view always exists (on its last side when
// no side holds it yet).
bool locate(RegPredefinedKey root, const std::u16string& path, Located& out,
            std::shared_ptr<const RegistryHive>* hiveOut = nullptr)
{
    const std::vector<HiveSide> sides = sidesOf(root);
    for (size_t i = 0; i < sides.size(); ++i) {
        std::shared_ptr<const RegistryHive> hive = loadHive(sides[i]);
        const std::u16string full = inSide(sides[i], path);
        if (hive->find(full) || (path.empty() && i + 1 == sides.size())) {
            out = {sides[i], full};
            if (hiveOut)
                *hiveOut = std::move(hive);
            return true;
        }
    }
    return false;
}

DWORD copyOut(const RegistryValue& value, DWORD* type, void* data, DWORD* dataSize)
{
    if (type)
        *type = value.type;
    if (data && !dataSize)
        return ERROR_INVALID_PARAMETER;
    if (!dataSize)
        return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(value.data.size());
    if (data && *dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    if (data && needed)
        std::memcpy(data, value.data.data(), needed);
    *dataSize = needed;
    return ERROR_SUCCESS;
}

} // namespace

// Reaches into RegKey for the functions below.
class RegistryAccess {
public:
    static DWORD check(const RegKey& key, REGSAM needed)
    {
        if (!key.m_open)
            return ERROR_INVALID_HANDLE;
        return (key.m_access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }

    static void open(RegKey& key, RegPredefinedKey root, std::u16string path, REGSAM access)
    {
        key.m_root = root;
        key.m_path = std::move(path);
        key.m_access = access & ~kViewFlags;
        key.m_open = true;
    }

    static bool isPredefined(const RegKey& key) { return key.m_open && key.m_access == KEY_ALL_ACCESS && key.m_path.empty(); }

    // The key of an open handle, or ERROR_KEY_DELETED when it is gone.
    static DWORD locateKey(const RegKey& key, REGSAM needed, Located& where,
                           std::shared_ptr<const RegistryHive>* hive = nullptr)
    {
        if (const DWORD access = check(key, needed); access != ERROR_SUCCESS)
            return access;
        return locate(key.m_root, key.m_path, where, hive) ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }

    static DWORD childPath(const RegKey& parent, const std::u16string& subKey, std::u16string& path)
    {
        if (!parent.m_open)
            return ERROR_INVALID_HANDLE;
        return NormalizeRegistryPath(joinPath(parent.m_path, subKey), path) ? ERROR_SUCCESS
                                                                            : ERROR_INVALID_PARAMETER;
    }

    // Applies `change` to the key of an open handle where it lives.
    static DWORD changeKey(const RegKey& key, REGSAM needed, const std::function<DWORD(RegistryKeyNode&)>& change)
    {
        Located where;
        if (const DWORD found = locateKey(key, needed, where); found != ERROR_SUCCESS)
            return found;
        const bool isViewRoot = key.m_path.empty();
        return updateHive(where.side, [&](RegistryHive& hive) {
            RegistryKeyNode* node = isViewRoot ? &hive.create(where.fullPath) : hive.find(where.fullPath);
            return node ? change(*node) : ERROR_KEY_DELETED;
        });
    }
};

RegKey::RegKey(RegPredefinedKey root)
    : m_root(root), m_access(KEY_ALL_ACCESS), m_open(true)
{
}

RegKey::RegKey(RegKey&& other) noexcept
    : m_root(other.m_root), m_path(std::move(other.m_path)), m_access(other.m_access), m_open(other.m_open)
{
    other.m_open = false;
}

RegKey& RegKey::operator=(RegKey&& other) noexcept
{
    if (this != &other) {
        m_root = other.m_root;
        m_path = std::move(other.m_path);
        m_access = other.m_access;
        m_open = other.m_open;
        other.m_open = false;
    }
    return *this;
}

DWORD RegOpenKeyExW(const RegKey& parent, const std::u16string& subKey, DWORD, REGSAM access, RegKey& result)
{
    RegCloseKey(result);
    std::u16string path;
    if (const DWORD error = RegistryAccess::childPath(parent, subKey, path); error != ERROR_SUCCESS)
        return error;
    Located where;
    if (!locate(parent.root(), path, where))
        return ERROR_FILE_NOT_FOUND;
    if ((access & kWriteRights) && !mayWrite(where.side))
        return ERROR_ACCESS_DENIED;
    RegistryAccess::open(result, parent.root(), path, access);
    return ERROR_SUCCESS;
}

DWORD RegCreateKeyExW(const RegKey& parent, const std::u16string& subKey, DWORD, DWORD, REGSAM access,
                      RegKey& result, DWORD* disposition)
{
    RegCloseKey(result);
    std::u16string path;
    if (const DWORD error = RegistryAccess::childPath(parent, subKey, path); error != ERROR_SUCCESS)
        return error;
    if (!RegistryAccess::isPredefined(parent)) {
        Located parentWhere;
        if (const DWORD error = RegistryAccess::locateKey(parent, KEY_CREATE_SUB_KEY, parentWhere); error != ERROR_SUCCESS)
            return error;
    }
    Located where;
    const bool exists = locate(parent.root(), path, where);
    if (!exists) {
        // A key new to HKEY_CLASSES_ROOT goes to the machine's side, the last one asked. Its depth
        // counts in that hive, or the file would hold a key its next reading drops.
        const HiveSide side = sidesOf(parent.root()).back();
        std::u16string inFile;
        if (!NormalizeRegistryPath(inSide(side, path), inFile))
            return ERROR_INVALID_PARAMETER;
        bool created = false;
        const DWORD error = updateHive(side, [&](RegistryHive& hive) {
            hive.create(inSide(side, path), &created);
            return ERROR_SUCCESS;
        });
        if (error != ERROR_SUCCESS)
            return error;
        if (disposition)
            *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    } else {
        if ((access & kWriteRights) && !mayWrite(where.side))
            return ERROR_ACCESS_DENIED;
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
    }
    RegistryAccess::open(result, parent.root(), path, access);
    return ERROR_SUCCESS;
}

DWORD RegCloseKey(RegKey& key)
{
    const bool wasOpen = key.isOpen();
    key = RegKey();
    return wasOpen ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

DWORD RegQueryValueExW(const RegKey& key, const std::u16string& valueName, DWORD* type, void* data, DWORD* dataSize)
{
    Located where;
    std::shared_ptr<const RegistryHive> hive;
    if (const DWORD error = RegistryAccess::locateKey(key, KEY_QUERY_VALUE, where, &hive); error != ERROR_SUCCESS)
        return error;
    const RegistryKeyNode* node = hive->find(where.fullPath);
    const RegistryValue* value = node ? RegistryHive::findValue(*node, valueName) : nullptr;
    if (!value)
        return ERROR_FILE_NOT_FOUND;
    return copyOut(*value, type, data, dataSize);
}

DWORD RegSetValueExW(const RegKey& key, const std::u16string& valueName, DWORD, DWORD type, const void* data,
                     DWORD dataSize)
{
    if (!IsValidRegistryValueName(valueName) || (!data && dataSize))
        return ERROR_INVALID_PARAMETER;
    RegistryValue value {valueName, type, std::string(static_cast<const char*>(data), data ? dataSize : 0)};
    const bool isString = type == REG_SZ || type == REG_EXPAND_SZ;
    if (isString && value.data.size() % 2 == 0 &&
        (value.data.size() < 2 || value.data.compare(value.data.size() - 2, 2, std::string(2, '\0')) != 0))
        value.data.append(2, '\0');
    return RegistryAccess::changeKey(key, KEY_SET_VALUE, [&](RegistryKeyNode& node) {
        RegistryHive::setValue(node, value);
        return ERROR_SUCCESS;
    });
}

DWORD RegDeleteValueW(const RegKey& key, const std::u16string& valueName)
{
    return RegistryAccess::changeKey(key, KEY_SET_VALUE, [&](RegistryKeyNode& node) {
        return RegistryHive::removeValue(node, valueName) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

namespace {

DWORD deleteKey(const RegKey& key, const std::u16string& subKey, bool tree)
{
    std::u16string path;
    if (const DWORD error = RegistryAccess::childPath(key, subKey, path); error != ERROR_SUCCESS)
        return error;
    if (path.empty() && !tree)
        return ERROR_INVALID_PARAMETER;
    Located where;
    if (!locate(key.root(), path, where))
        return ERROR_FILE_NOT_FOUND;
    return updateHive(where.side, [&](RegistryHive& hive) {
        if (!hive.find(where.fullPath))
            return ERROR_FILE_NOT_FOUND;
        if (!tree && hive.hasSubKeys(where.fullPath))
            return ERROR_ACCESS_DENIED;
        hive.removeTree(where.fullPath, subKey.empty());
        return ERROR_SUCCESS;
    });
}

} // namespace

DWORD RegDeleteKeyW(const RegKey& key, const std::u16string& subKey)
{
    if (subKey.empty())
        return ERROR_INVALID_PARAMETER;
    return deleteKey(key, subKey, false);
}

DWORD RegDeleteTreeW(const RegKey& key, const std::u16string& subKey) { return deleteKey(key, subKey, true); }

DWORD RegEnumValueW(const RegKey& key, DWORD index, std::u16string& valueName, DWORD* type, void* data,
                    DWORD* dataSize)
{
    Located where;
    std::shared_ptr<const RegistryHive> hive;
    if (const DWORD error = RegistryAccess::locateKey(key, KEY_QUERY_VALUE, where, &hive); error != ERROR_SUCCESS)
        return error;
    const RegistryKeyNode* node = hive->find(where.fullPath);
    if (!node || index >= node->values.size())
        return ERROR_NO_MORE_ITEMS;
    valueName = node->values[index].name;
    return copyOut(node->values[index], type, data, dataSize);
}

DWORD RegEnumValueW(const RegKey& key, DWORD index, char16_t* valueName, DWORD* valueNameChars, DWORD* type,
                    void* data, DWORD* dataSize)
{
    if (!valueName || !valueNameChars)
        return ERROR_INVALID_PARAMETER;
    std::u16string name;
    const DWORD error = RegEnumValueW(key, index, name, type, data, dataSize);
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA)
        return error;
    if (name.size() >= *valueNameChars)
        return ERROR_MORE_DATA;
    if (error != ERROR_SUCCESS)
        return error;
    name.copy(valueName, name.size());
    valueName[name.size()] = u'\0';
    *valueNameChars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

namespace {

// The sub-keys of a key over every side that holds it (HKEY_CLASSES_ROOT merges both), sorted
// without case.
std::vector<std::u16string> mergedSubKeys(const RegKey& key)
{
    std::vector<std::u16string> names;
    for (const HiveSide& side : sidesOf(key.root())) {
        const std::shared_ptr<const RegistryHive> hive = loadHive(side);
        for (std::u16string& name : hive->subKeys(inSide(side, key.path()))) {
            const bool known = std::any_of(names.begin(), names.end(),
                                           [&](const std::u16string& n) { return EqualsIgnoreCase(n, name); });
            if (!known)
                names.push_back(std::move(name));
        }
    }
    std::sort(names.begin(), names.end(),
              [](const std::u16string& a, const std::u16string& b) { return FoldCase(a) < FoldCase(b); });
    return names;
}

} // namespace

DWORD RegEnumKeyExW(const RegKey& key, DWORD index, std::u16string& name)
{
    Located where;
    if (const DWORD error = RegistryAccess::locateKey(key, KEY_ENUMERATE_SUB_KEYS, where); error != ERROR_SUCCESS)
        return error;
    const std::vector<std::u16string> names = mergedSubKeys(key);
    if (index >= names.size())
        return ERROR_NO_MORE_ITEMS;
    name = names[index];
    return ERROR_SUCCESS;
}

DWORD RegQueryInfoKeyW(const RegKey& key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                       DWORD* maxValueNameLength, DWORD* maxValueLength)
{
    Located where;
    std::shared_ptr<const RegistryHive> hive;
    if (const DWORD error = RegistryAccess::locateKey(key, KEY_QUERY_VALUE, where, &hive); error != ERROR_SUCCESS)
        return error;
    const std::vector<std::u16string> names = mergedSubKeys(key);
    DWORD longestKey = 0;
    for (const std::u16string& name : names)
        longestKey = std::max(longestKey, static_cast<DWORD>(name.size()));
    DWORD longestName = 0;
    DWORD longestData = 0;
    const RegistryKeyNode* node = hive->find(where.fullPath);
    const size_t valueCount = node ? node->values.size() : 0;
    for (size_t i = 0; i < valueCount; ++i) {
        longestName = std::max(longestName, static_cast<DWORD>(node->values[i].name.size()));
        longestData = std::max(longestData, static_cast<DWORD>(node->values[i].data.size()));
    }
    if (subKeys)
        *subKeys = static_cast<DWORD>(names.size());
    if (maxSubKeyLength)
        *maxSubKeyLength = longestKey;
    if (values)
        *values = static_cast<DWORD>(valueCount);
    if (maxValueNameLength)
        *maxValueNameLength = longestName;
    if (maxValueLength)
        *maxValueLength = longestData;
    return ERROR_SUCCESS;
}

DWORD RegistryHivesDiskUse(unsigned long long& bytes)
{
    bytes = 0;
    const UniqueFd folder(::open(registryFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return errno == ENOENT ? ERROR_SUCCESS : ErrnoToWinError(errno);
    for (const RegPredefinedKey root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER}) {
        for (const HiveSide& side : sidesOf(root)) {
            const std::string name = side.file.substr(side.file.rfind('/') + 1);
            struct stat st {};
            if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                isTrustedOwner(st.st_uid, side))
                bytes += static_cast<unsigned long long>(st.st_blocks) * 512;
        }
    }
    return ERROR_SUCCESS;
}

} // namespace oslayer
