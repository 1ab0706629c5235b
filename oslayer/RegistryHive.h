#pragma once
// One registry hive in memory and its file form: REGEDIT-style text, one "[ROOT\key\path]"
// section per key followed by its values ("name"="text", @ for the unnamed value, dword:,
// qword:, hex: and hex(type): for the rest). The reader never fails: a line it cannot read, a
// section of another root and an invalid name are skipped, so a damaged or hostile file gives
// what can be read from it.

#include "oslayer/WinError.h"

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace oslayer {

struct RegistryValue {
    std::u16string name; // as stored; compared without case
    DWORD type = 0;
    std::string data;    // the bytes RegQueryValueExW hands out
};

struct RegistryKeyNode {
    std::u16string path; // below the hive's root, components joined by "\"; empty for the root
    std::vector<RegistryValue> values; // in the order they were first set
};

class RegistryHive {
public:
    // `rootName` is the hive's name in section headers, e.g. "HKEY_LOCAL_MACHINE". `complete`,
    // when given, tells whether every line was read: no line skipped, no section of another root.
    static RegistryHive parse(const std::string& text, const std::u16string& rootName,
                              bool* complete = nullptr);
    std::string serialize() const;

    // `path` must be normalized (see NormalizeRegistryPath).
    const RegistryKeyNode* find(const std::u16string& path) const;
    RegistryKeyNode* find(const std::u16string& path);
    // Creates the key and its missing parents; `created` tells whether the key itself was new.
    RegistryKeyNode& create(const std::u16string& path, bool* created = nullptr);
    // Names of the direct sub-keys, in the order Windows enumerates them (sorted without case).
    std::vector<std::u16string> subKeys(const std::u16string& path) const;
    bool hasSubKeys(const std::u16string& path) const;
    // Removes the key with everything below it. With `keepKey` (always for the root) the key
    // stays and only loses its values and sub-keys.
    void removeTree(const std::u16string& path, bool keepKey = false);

    static const RegistryValue* findValue(const RegistryKeyNode& key, const std::u16string& name);
    static void setValue(RegistryKeyNode& key, RegistryValue value);
    static bool removeValue(RegistryKeyNode& key, const std::u16string& name);

private:
    explicit RegistryHive(std::u16string rootName);

    std::u16string m_rootName;
    std::map<std::u16string, RegistryKeyNode> m_keys; // folded path -> key; the root is ""
};

// Windows' limits on a key: characters of one name, and levels below the hive's root. Every key
// keeps its full path, so without the depth limit a hive file of one deep header would cost
// memory by the square of its length.
constexpr std::size_t kMaxRegistryKeyNameLength = 255;
constexpr std::size_t kMaxRegistryKeyDepth = 512;

// Splits `path` on "\" and joins the non-empty components again; false when a component holds
// a character below U+0020, which the file form cannot carry, or the path passes the limits above.
bool NormalizeRegistryPath(const std::u16string& path, std::u16string& normalized);

// Whether a value name can be stored (no character below U+0020).
bool IsValidRegistryValueName(const std::u16string& name);

// UTF-16 little-endian bytes of a text and back (the data form of string values).
std::string Utf16ToLeBytes(const std::u16string& text);
std::u16string LeBytesToUtf16(const std::string& bytes);

} // namespace oslayer
