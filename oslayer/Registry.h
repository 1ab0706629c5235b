#pragma once
// The registry (RegOpenKeyExW and its companions) over hive files in <root>/registry/:
//   HKLM.reg                 HKEY_LOCAL_MACHINE
//   HKCU-<user>.reg          HKEY_CURRENT_USER of the effective user
//   HKU.reg, HKCC.reg        HKEY_USERS, HKEY_CURRENT_CONFIG
//   HKEY_CLASSES_ROOT        no file of its own: HKCU\Software\Classes over HKLM\Software\Classes.
//                            A key is read from the user's side when it exists there; writes go
//                            where the key exists; new keys go to the machine's side.
// Key and value names compare without case and keep the case they were created with; there is one
// view (KEY_WOW64_32KEY/KEY_WOW64_64KEY are accepted and ignored). Every call reads the hive file
// afresh and every change is a read-modify-write under the hive's lock, so processes that share a
// machine root see each other's changes and never lose them.
//
// The registry folder is shared by all users (sticky, like /tmp) so that each user can keep a
// hive of their own; a hive file is only believed when it belongs to root, to the owner of the
// registry folder or (for a user hive) to that user. Any other file reads as an empty hive and
// cannot be written.

#include "oslayer/WinError.h"

#include <cstdint>
#include <string>

namespace oslayer {

using REGSAM = DWORD;

enum RegPredefinedKey : std::uint32_t {
    HKEY_CLASSES_ROOT = 0x80000000u,
    HKEY_CURRENT_USER = 0x80000001u,
    HKEY_LOCAL_MACHINE = 0x80000002u,
    HKEY_USERS = 0x80000003u,
    HKEY_CURRENT_CONFIG = 0x80000005u,
};

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_DELETE = 0x00010000; // DELETE
constexpr REGSAM KEY_READ = 0x00020019;
constexpr REGSAM KEY_WRITE = 0x00020006;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// RegCreateKeyExW dispositions.
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// An open key (HKEY). The predefined keys convert to an open handle implicitly, so they can be
// passed wherever a parent key is asked for. Closing is RegCloseKey or the destructor.
class RegKey {
public:
    RegKey() = default;
    RegKey(RegPredefinedKey root); // NOLINT: a predefined key is an open handle
    RegKey(RegKey&& other) noexcept;
    RegKey& operator=(RegKey&& other) noexcept;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() = default;

    bool isOpen() const { return m_open; }
    RegPredefinedKey root() const { return m_root; }
    // The key's path below its root, as it was opened ("Software\Velmar").
    const std::u16string& path() const { return m_path; }

private:
    friend class RegistryAccess;
    RegPredefinedKey m_root = HKEY_LOCAL_MACHINE;
    std::u16string m_path;
    REGSAM m_access = 0;
    bool m_open = false;
};

// All functions return ERROR_SUCCESS or a Windows error: ERROR_FILE_NOT_FOUND (2) for a missing
// key or value, ERROR_ACCESS_DENIED (5) when the handle lacks the right or the hive cannot be
// written, ERROR_INVALID_HANDLE (6) for a closed handle, ERROR_KEY_DELETED (1018) when the key of
// an open handle is gone, ERROR_INVALID_PARAMETER (87) for names the store cannot hold (control
// characters).

DWORD RegOpenKeyExW(const RegKey& parent, const std::u16string& subKey, DWORD options, REGSAM access,
                    RegKey& result);
// Creates the key and its missing parents (the parent handle needs KEY_CREATE_SUB_KEY unless it is
// a predefined key). `disposition` may be null.
DWORD RegCreateKeyExW(const RegKey& parent, const std::u16string& subKey, DWORD reserved, DWORD options,
                      REGSAM access, RegKey& result, DWORD* disposition);
DWORD RegCloseKey(RegKey& key);

// Size and data of a value. `data` null: only `*dataSize` (bytes) is set. `*dataSize` smaller than
// the value: ERROR_MORE_DATA (234) with the needed size in `*dataSize`. `type` may be null.
DWORD RegQueryValueExW(const RegKey& key, const std::u16string& valueName, DWORD* type, void* data,
                       DWORD* dataSize);
// String data (REG_SZ, REG_EXPAND_SZ) without its terminating NUL is stored with one.
DWORD RegSetValueExW(const RegKey& key, const std::u16string& valueName, DWORD reserved, DWORD type,
                     const void* data, DWORD dataSize);
DWORD RegDeleteValueW(const RegKey& key, const std::u16string& valueName);
// Deletes an empty sub-key; one that has sub-keys gives ERROR_ACCESS_DENIED.
DWORD RegDeleteKeyW(const RegKey& key, const std::u16string& subKey);
// Deletes the sub-key with everything below it; an empty `subKey` empties `key` itself.
DWORD RegDeleteTreeW(const RegKey& key, const std::u16string& subKey);

// The value at `index` in the order values were created; ERROR_NO_MORE_ITEMS (259) past the end.
// Data as in RegQueryValueExW; `type`, `data` and `dataSize` may be null.
DWORD RegEnumValueW(const RegKey& key, DWORD index, std::u16string& valueName, DWORD* type, void* data,
                    DWORD* dataSize);
// The same into a caller's name buffer of `*valueNameChars` characters (room for the terminating
// NUL included): a name that does not fit gives ERROR_MORE_DATA, as data that does not fit does;
// on success `*valueNameChars` is the name's length without the NUL.
DWORD RegEnumValueW(const RegKey& key, DWORD index, char16_t* valueName, DWORD* valueNameChars, DWORD* type,
                    void* data, DWORD* dataSize);
// The sub-key at `index`, sorted without case; ERROR_NO_MORE_ITEMS past the end.
DWORD RegEnumKeyExW(const RegKey& key, DWORD index, std::u16string& name);
// Counts and maximum lengths (names in characters, data in bytes); every output may be null.
DWORD RegQueryInfoKeyW(const RegKey& key, DWORD* subKeys, DWORD* maxSubKeyLength, DWORD* values,
                       DWORD* maxValueNameLength, DWORD* maxValueLength);

// The disk that the hive files this process reads take (the machine's and its own user's), each
// counted only when it belongs to an owner the registry believes it from: another account's files
// in the shared registry folder, hive-named or not, take none. ERROR_SUCCESS (0 bytes when there is
// no registry folder) or the error of opening the folder.
DWORD RegistryHivesDiskUse(unsigned long long& bytes);

} // namespace oslayer
