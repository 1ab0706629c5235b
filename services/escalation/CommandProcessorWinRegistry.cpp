// The registry commands: values under the allowed keys, and the import of registry files into
// the requester's own hive.

#include "services/escalation/CommandProcessorInner.h"
#include "services/escalation/CommandProcessorWin.h"

#include "services/escalation/CommandError.h"
#include "services/log/Logger.h"
#include "services/restrictedaccessmode/MachineFolders.h"

#include "oslayer/ConfinedPath.h"
#include "oslayer/Files.h"
#include "oslayer/Impersonation.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/RegistryHive.h"
#include "oslayer/RegistryQuota.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace Velmar {
namespace Escalation {

namespace {

constexpr oslayer::DWORD ERROR_REGISTRY_QUOTA_LIMIT = 613;
constexpr oslayer::DWORD REG_LINK = 6;
constexpr oslayer::DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr qint64 kMaxImportSize = 1048576;

// The keys of the maker's and the product's own software below HKEY_LOCAL_MACHINE.
const char* const kMachinePrefixes[] = {
    "SOFTWARE\\Dravenholt",
    "SOFTWARE\\Dravenholt Games",
    "SOFTWARE\\Velmar Games",
    "SOFTWARE\\Velmar",
};
const char* const kClassesPrefixes[] = {"mirrek", "velmar", "velmar2", "link2yarro"};

// The value's bytes. A number that does not fit its type is refused rather than stored as 0.
bool valueBytes(oslayer::DWORD type, const QString& text, oslayer::DWORD size, std::string& bytes)
{
    bool ok = false;
    if (type == oslayer::REG_DWORD || type == REG_DWORD_BIG_ENDIAN) {
        const qlonglong number = text.toLongLong(&ok, 10);
        if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<quint32>::max())
            return false;
        quint32 value = static_cast<quint32>(number);
        if (type == REG_DWORD_BIG_ENDIAN)
            value = __builtin_bswap32(value);
        bytes.assign(reinterpret_cast<const char*>(&value), sizeof value);
        return true;
    }
    if (type == oslayer::REG_QWORD) {
        const qlonglong number = text.toLongLong(&ok, 10);
        if (!ok)
            return false;
        bytes.assign(reinterpret_cast<const char*>(&number), sizeof number);
        return true;
    }
    // The text with its NUL, never read beyond: a counted size larger than the text is padded.
    const std::u16string units = text.toStdU16String();
    std::string all(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    all.append(2, '\0');
    if (all.size() < size)
        all.append(size - all.size(), '\0');
    bytes = all.substr(0, size);
    return true;
}

// Values that say where the product is installed, whether that install is complete, which
// release it is and whether that is a beta, whether the client and the games update themselves,
// or what runs for one of its links, how those show and that they are links at all. Root reads
// them to find the installed client, every account's run takes the client as installed (of that
// release, as a beta, updating or not) by them, and the system starts and shows what they name for
// every account, so only root sets them; an install by root writes them itself. The link keys'
// values are their own (the empty name is the key's default value).
const char* const kInstallLocationValues[] = {"VelmarPath", "ClientPath", "ClientAccessDLLPath", "Mirrek6InstallDir",
                                              "InstallSuccesfull", "IsBeta", "ClientVersion", "DisplayVersion",
                                              "Autoupdate", "AutopatchGlobal"};
const char* const kRootOnlyClassesKeys[] = {"shell", "DefaultIcon"};
const char* const kRootOnlyClassesValues[] = {"", "URL Protocol"};

// The sub-key as the registry takes it: empty names between backslashes dropped.
QString registryKeyPath(const QString& subKey)
{
    std::u16string normalized;
    if (!oslayer::NormalizeRegistryPath(subKey.toStdU16String(), normalized))
        return subKey;
    return QString::fromStdU16String(normalized);
}

bool onlyRootWrites(oslayer::RegPredefinedKey root, const QString& subKey, const QString& valueName)
{
    if (root == oslayer::HKEY_LOCAL_MACHINE) {
        for (const char* name : kInstallLocationValues)
            if (valueName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return true;
        return false;
    }
    if (root != oslayer::HKEY_CLASSES_ROOT)
        return false;
    const QStringList keys = registryKeyPath(subKey).split(QLatin1Char('\\'));
    for (const char* name : kRootOnlyClassesKeys)
        if (keys.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    if (keys.size() == 1)
        for (const char* name : kRootOnlyClassesValues)
            if (valueName.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

bool isGameFoldersKey(const QString& subKey)
{
    return registryKeyPath(subKey).compare(QString::fromStdU16String(MachineFolders::kGameFoldersKey),
                                           Qt::CaseInsensitive) == 0;
}

// The folder that a value's data names, read as the restricted access mode reads it.
QString gameFolderOfBytes(const std::string& bytes)
{
    std::u16string units(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(&units[0], bytes.data(), units.size() * sizeof(char16_t));
    return MachineFolders::gameFolderOfValue(units.data(), units.size());
}

// Whether an account other than root may list `bytes` (a value's data) as a game folder. The
// restricted access mode resets a listed folder's tree, so an account lists only a folder that it
// could reset itself: one it owns, reached from "/" with its own rights without a link; or a folder
// of root's in the game library, which the mode resets as root anyway. Logged when refused.
bool mayListGameFolder(const std::string& bytes, uid_t requester)
{
    const QString path = gameFolderOfBytes(bytes);
    std::string folded;
    if (MachineFolders::confineGameFolder(path, folded) != MachineFolders::Refusal::None)
        return false;
    oslayer::UniqueFd folder;
    const oslayer::DWORD opened = oslayer::RunImpersonatingForDescriptor(
        requester,
        [&folded](oslayer::UniqueFd& out) {
            oslayer::UniqueFd above;
            std::vector<std::string> missing;
            const oslayer::DWORD walked = oslayer::OpenDeepestFolderNoFollow(folded, out, above, missing);
            return walked != oslayer::ERROR_SUCCESS ? walked : missing.empty() ? walked : oslayer::ERROR_PATH_NOT_FOUND;
        },
        folder);
    struct stat st {};
    const std::string library = oslayer::KnownFolderLocation(oslayer::CSIDL_PROGRAM_FILESX86) + "/Velmar Games";
    if (opened == oslayer::ERROR_SUCCESS && folder.isValid() && ::fstat(folder.get(), &st) == 0 &&
        S_ISDIR(st.st_mode) && (st.st_uid == requester || (st.st_uid == 0 && MachineFolders::within(folded, library))))
        return true;
    LOG_ERROR << "Refusing to list " << path
              << " as a game folder for the requester: it is not a folder that the requester owns and reaches "
                 "without a link. Error: "
              << static_cast<int>(opened);
    return false;
}

} // namespace

namespace inner {

bool isAllowableSubKey(oslayer::RegPredefinedKey root, const QString& subKey, bool rootKnown)
{
    if (!rootKnown)
        return true;
    // A prefix names whole keys: "SOFTWARE\VelmarX" is not below "SOFTWARE\Velmar".
    auto matches = [&](const char* const* begin, const char* const* end) {
        for (const char* const* prefix = begin; prefix != end; ++prefix) {
            const QLatin1String key(*prefix);
            if (subKey.startsWith(key, Qt::CaseInsensitive) &&
                (subKey.size() == key.size() || subKey.at(key.size()) == QLatin1Char('\\')))
                return true;
        }
        LOG_EVENT << "Attempted to write to non-allowable registry key: " << subKey;
        return false;
    };
    switch (root) {
    case oslayer::HKEY_CLASSES_ROOT:
        return matches(std::begin(kClassesPrefixes), std::end(kClassesPrefixes));
    case oslayer::HKEY_LOCAL_MACHINE:
        return matches(std::begin(kMachinePrefixes), std::end(kMachinePrefixes));
    case oslayer::HKEY_USERS:
    case oslayer::HKEY_CURRENT_CONFIG:
        return false;
    case oslayer::HKEY_CURRENT_USER:
        break;
    }
    return true;
}

oslayer::DWORD openOrCreateKeyForWriting(const oslayer::RegKey& root, oslayer::RegKey& key, const QString& subKey)
{
    const std::u16string path = subKey.toStdU16String();
    const oslayer::REGSAM access = oslayer::KEY_ALL_ACCESS | oslayer::KEY_WOW64_32KEY;
    oslayer::DWORD result = oslayer::RegOpenKeyExW(root, path, 0, access, key);
    if (result == oslayer::ERROR_SUCCESS)
        return result;
    oslayer::DWORD disposition = 0;
    result = oslayer::RegCreateKeyExW(root, path, 0, 0, access, key, &disposition);
    LOG_EVENT << "RegCreateKeyEx [" << static_cast<int>(result) << " : " << static_cast<int>(disposition) << "]";
    return result;
}

} // namespace inner

bool registryRootFromText(const QString& text, oslayer::RegPredefinedKey& root)
{
    bool ok = false;
    const qulonglong number = text.toULongLong(&ok, 16);
    if (!ok)
        return false;
    switch (number) {
    case oslayer::HKEY_CLASSES_ROOT:
    case oslayer::HKEY_CURRENT_USER:
    case oslayer::HKEY_LOCAL_MACHINE:
    case oslayer::HKEY_USERS:
    case oslayer::HKEY_CURRENT_CONFIG:
        root = static_cast<oslayer::RegPredefinedKey>(number);
        return true;
    default:
        return false;
    }
}

oslayer::DWORD registryValueTypeFromName(const QString& name)
{
    if (name == QLatin1String("REG_EXPAND_SZ"))
        return oslayer::REG_EXPAND_SZ;
    if (name == QLatin1String("REG_LINK"))
        return REG_LINK;
    if (name == QLatin1String("REG_MULTI_SZ"))
        return oslayer::REG_MULTI_SZ;
    if (name == QLatin1String("REG_DWORD"))
        return oslayer::REG_DWORD;
    if (name == QLatin1String("REG_DWORD_BIG_ENDIAN"))
        return REG_DWORD_BIG_ENDIAN;
    if (name == QLatin1String("REG_QWORD"))
        return oslayer::REG_QWORD;
    return oslayer::REG_SZ;
}

oslayer::DWORD registryIntValueSize(const QString& name)
{
    return registryValueTypeFromName(name) == oslayer::REG_QWORD ? 8 : 4;
}

oslayer::DWORD writeRegistryValue(const QStringList& arguments, oslayer::DWORD size, uid_t user)
{
    // 1.
    oslayer::DWORD allowed = 0;
    oslayer::DWORD used = 0;
    if (!oslayer::GetSystemRegistryQuota(&allowed, &used) ||
        static_cast<quint64>(used) + size >= static_cast<quint64>(allowed))
        return ERROR_REGISTRY_QUOTA_LIMIT;
    // 2.
    std::string folded;
    oslayer::RegPredefinedKey rootKey = oslayer::HKEY_LOCAL_MACHINE;
    const bool known = registryRootFromText(arguments.value(1), rootKey);
    const QString subKey = arguments.value(2);
    if (!inner::isAllowableSubKey(rootKey, subKey, known))
        return oslayer::ERROR_ACCESS_DENIED;
    if (user != 0 && known && onlyRootWrites(rootKey, subKey, arguments.value(3))) {
        LOG_ERROR << "Refusing to set " << subKey << "\\" << arguments.value(3)
                  << " for the requester: only the administrator's install sets where the product is installed, "
                     "whether it is, which release, how it updates, and what its links run.";
        return oslayer::ERROR_ACCESS_DENIED;
    }
    // 4. and 5. The bytes first: a value that does not fit its type is refused before any key
    // is made.
    const oslayer::DWORD type = registryValueTypeFromName(arguments.value(5));
    std::string bytes;
    if (!valueBytes(type, arguments.value(4), size, bytes))
        return oslayer::ERROR_INVALID_DATA;
    // Root resets a listed game folder's whole tree when the restricted access mode switches:
    // the folder its bytes name is checked as the switch will read it.
    if (known && rootKey == oslayer::HKEY_LOCAL_MACHINE && isGameFoldersKey(subKey) &&
        (user == 0 ? MachineFolders::confineGameFolder(gameFolderOfBytes(bytes), folded) != MachineFolders::Refusal::None
                   : !mayListGameFolder(bytes, user)))
        return oslayer::ERROR_ACCESS_DENIED;
    const std::u16string valueName = arguments.value(3).toStdU16String();
    auto write = [&, known, rootKey]() -> oslayer::DWORD {
        const oslayer::RegKey root = known ? oslayer::RegKey(rootKey) : oslayer::RegKey();
        // 3.
        oslayer::RegKey key;
        const oslayer::DWORD opened = inner::openOrCreateKeyForWriting(root, key, subKey);
        if (opened != oslayer::ERROR_SUCCESS)
            return opened;
        // 6.
        const oslayer::DWORD result = oslayer::RegSetValueExW(key, valueName, 0, type, bytes.data(),
                                                              static_cast<oslayer::DWORD>(bytes.size()));
        oslayer::RegCloseKey(key);
        return result;
    };
    // The current user's hive is the requester's, written as the requester.
    if (known && rootKey == oslayer::HKEY_CURRENT_USER)
        return oslayer::RunImpersonating(user, write);
    return write();
}

int CommandProcessorWin::writeRegistryCommand(const char* name, bool isString)
{
    // 1.
    LOG_EVENT << "CommandProcessorWin::" << name << "()";
    // 2.
    if (mArguments.size() < 6) {
        doError(kCommandErrorInvalidCommand,
                QStringLiteral("CommandProcessorWin::%1: Invalid command.").arg(QLatin1String(name)), true);
        LOG_ERROR << "Failed to write registry keys in escalation service, error was invalid command.";
        mResponseText += kNul;
        return mCommandError;
    }
    // 3.
    oslayer::DWORD size = 0;
    if (isString) {
        const QString value = mArguments.at(4);
        const int nul = value.indexOf(kNul);
        size = static_cast<oslayer::DWORD>((nul < 0 ? value.size() : nul) * 2);
    } else {
        size = registryIntValueSize(mArguments.at(5));
    }
    // 4.
    mSystemError = static_cast<int>(writeRegistryValue(mArguments, size, requester().uid));
    if (mSystemError == static_cast<int>(oslayer::ERROR_INVALID_DATA) && !isString) {
        LOG_ERROR << "Failed to write registry keys in escalation service, the value does not fit its type: "
                  << mArguments.at(4);
        doError(kCommandErrorInvalidCommand,
                QStringLiteral("CommandProcessorWin::%1: Invalid value.").arg(QLatin1String(name)), false);
    } else {
        setRegistryValuePostProcess();
    }
    // 5.
    mResponseText += kNul;
    return mCommandError;
}

int CommandProcessorWin::setRegistryStringValue()
{
    return writeRegistryCommand("setRegistryStringValue", true);
}

int CommandProcessorWin::setRegistryIntValue()
{
    return writeRegistryCommand("setRegistryIntValue", false);
}

void CommandProcessorWin::setRegistryValuePostProcess()
{
    if (mSystemError != 0) {
        LOG_ERROR << "Failed to write registry keys in escalation service, error [" << mCommandError
                  << "] system error [" << mSystemError << "] : " << systemError();
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::setRegistrySoftwareVelmarValue: error writing to Registry."), true);
        return;
    }
    LOG_EVENT << "Successfully written registry key[" << mArguments.value(3) << " : " << mArguments.value(4) << "]";
    doSuccess();
}

int CommandProcessorWin::deleteRegistrySubKey()
{
    // Callers wait for an answer; an empty one would hold them for their whole time-out.
    LOG_EVENT << "CommandProcessorWin::deleteRegistrySubKey() NOT IMPLEMENTED";
    mSystemError = 0;
    doError(kCommandErrorInvalidCommand,
            QStringLiteral("CommandProcessorWin::deleteRegistrySubKey: Not implemented."), false);
    mResponseText += kNul;
    return mCommandError;
}

namespace {

// Outcomes of the import that are not registry errors (bit 29 marks codes of the application's
// own, so none of them is a Windows error).
constexpr oslayer::DWORD kImportUnreadable = 0x20000001;
constexpr oslayer::DWORD kImportTooLarge = 0x20000002;
constexpr oslayer::DWORD kImportDisallowed = 0x20000003;

const char* const kRefusedRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT", "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// Reads the file once through one descriptor into a private copy: what is checked is what is
// imported, whatever happens to the file afterwards.
oslayer::DWORD readImportFile(const QString& path, std::string& content)
{
    oslayer::FileHandle file = oslayer::CreateFileW(path.toStdU16String(), oslayer::GENERIC_READ,
                                                    oslayer::FILE_SHARE_READ, oslayer::OPEN_EXISTING,
                                                    oslayer::FILE_FLAG_OPEN_REPARSE_POINT);
    oslayer::BY_HANDLE_FILE_INFORMATION information;
    if (!file.valid() || !oslayer::GetFileInformationByHandle(file, information) || !information.isRegularFile)
        return kImportUnreadable;
    if (information.fileSize > static_cast<std::uint64_t>(kMaxImportSize))
        return kImportTooLarge;
    // One byte more than the limit tells a file that grew since it was measured.
    content.assign(static_cast<size_t>(kMaxImportSize) + 1, '\0');
    oslayer::DWORD read = 0;
    if (!oslayer::ReadFile(file, &content[0], static_cast<oslayer::DWORD>(content.size()), &read))
        return kImportUnreadable;
    if (read > kMaxImportSize)
        return kImportTooLarge;
    content.resize(read);
    return oslayer::ERROR_SUCCESS;
}

void collectKeys(const oslayer::RegistryHive& hive, const std::u16string& path, std::vector<std::u16string>& out)
{
    out.push_back(path);
    for (const std::u16string& child : hive.subKeys(path))
        collectKeys(hive, path.empty() ? child : path + u'\\' + child, out);
}

// Writes every key and value of the parsed file into the current user's hive.
oslayer::DWORD applyToCurrentUser(const oslayer::RegistryHive& hive)
{
    std::vector<std::u16string> keys;
    collectKeys(hive, std::u16string(), keys);
    for (const std::u16string& path : keys) {
        const oslayer::RegistryKeyNode* node = hive.find(path);
        if (!node || (path.empty() && node->values.empty()))
            continue;
        oslayer::RegKey key;
        oslayer::DWORD result = path.empty() ? oslayer::ERROR_SUCCESS
                                             : oslayer::RegCreateKeyExW(oslayer::HKEY_CURRENT_USER, path, 0, 0,
                                                                        oslayer::KEY_ALL_ACCESS, key, nullptr);
        if (path.empty())
            key = oslayer::RegKey(oslayer::HKEY_CURRENT_USER);
        for (const oslayer::RegistryValue& value : node->values) {
            if (result != oslayer::ERROR_SUCCESS)
                break;
            result = oslayer::RegSetValueExW(key, value.name, 0, value.type, value.data.data(),
                                             static_cast<oslayer::DWORD>(value.data.size()));
        }
        if (result != oslayer::ERROR_SUCCESS)
            return result;
    }
    return oslayer::ERROR_SUCCESS;
}

// Read, check and apply, all with the rights of the account that runs it.
oslayer::DWORD importFile(const QString& path)
{
    std::string content;
    if (const oslayer::DWORD read = readImportFile(path, content); read != oslayer::ERROR_SUCCESS)
        return read;
    const QString text = QString::fromUtf8(content.data(), static_cast<int>(content.size()));
    for (const char* refused : kRefusedRoots)
        if (text.contains(QLatin1String(refused), Qt::CaseInsensitive))
            return kImportDisallowed;
    if (!text.contains(QLatin1String("HKEY_CURRENT_USER")))
        return kImportDisallowed;
    // Only sections of the current user's hive, every line of them readable.
    bool complete = false;
    const oslayer::RegistryHive hive = oslayer::RegistryHive::parse(content, u"HKEY_CURRENT_USER", &complete);
    if (!complete)
        return kImportDisallowed;
    return applyToCurrentUser(hive);
}

} // namespace

int CommandProcessorWin::importHKCURegistryFile()
{
    // 1.
    QString path = mArguments.value(1);
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // 2. to 9. The file is read and imported as the requester, into the requester's hive: the
    // service reads nothing for a caller that the caller could not read itself.
    const oslayer::DWORD result = path.endsWith(QLatin1String(".reg"))
                                      ? oslayer::RunImpersonating(requester().uid, [&path] { return importFile(path); })
                                      : kImportUnreadable;
    switch (result) {
    case oslayer::ERROR_SUCCESS:
        LOG_EVENT << "HKCU import success.";
        mResponseText += QStringLiteral("OK\n") + kNul;
        return 0;
    case kImportUnreadable:
        mSystemError = 0;
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::importHKCURegistryFile: Could not open requested reg file."),
                true);
        break;
    case kImportTooLarge:
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::importHKCURegistryFile: Reg file exceeded 1MB."), false);
        break;
    case kImportDisallowed:
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::importHKCURegistryFile: Reg file contained disallowed root keys "
                               "(HKCU only)."),
                false);
        break;
    default:
        mSystemError = static_cast<int>(result);
        doError(kCommandErrorCommandFailed,
                QStringLiteral("CommandProcessorWin::importHKCURegistryFile: Import into the user's hive failed."),
                true);
        break;
    }
    // Every reply ends with its NUL, so that a caller that reads up to it does not wait for more.
    mResponseText += kNul;
    return kCommandErrorCommandFailed;
}

} // namespace Escalation
} // namespace Velmar
