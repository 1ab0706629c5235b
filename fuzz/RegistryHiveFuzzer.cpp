// Registry hive files of any bytes, as the machine's hive in a machine root of this process:
// the hive text reads, writes and reads again to the same text; then the registry functions open
// and enumerate every key (through HKEY_LOCAL_MACHINE and the HKEY_CLASSES_ROOT view over it),
// query every value at every buffer size that matters, and set and delete one value and one key.

#include "common/FuzzSupport.h"
#include "oslayer/Registry.h"
#include "oslayer/RegistryHive.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using namespace oslayer;
using VelmarFuzz::check;

// Every registry call reads and parses the hive file again, so the walk is bounded to keep one
// input fast; the seeds' trees fit well inside it.
constexpr int kMaxKeys = 48;
constexpr int kMaxDepth = 24;
constexpr DWORD kMaxValues = 16;

// Data of exactly the size asked for on the heap, so that a copy past it trips the sanitizer.
void queryValue(const RegKey& key, const std::u16string& name, DWORD expectedSize)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, &type, nullptr, &size) != ERROR_SUCCESS)
        return;
    check(size == expectedSize, "the queried size is the enumerated size");
    if (size > 0) {
        std::unique_ptr<unsigned char[]> small(new unsigned char[size - 1 ? size - 1 : 1]);
        DWORD smallSize = size - 1;
        const DWORD error = RegQueryValueExW(key, name, &type, small.get(), &smallSize);
        check(error == ERROR_MORE_DATA && smallSize == size, "a short buffer is told the size it needs");
    }
    std::unique_ptr<unsigned char[]> data(new unsigned char[size ? size : 1]);
    DWORD dataSize = size;
    check(RegQueryValueExW(key, name, &type, data.get(), &dataSize) == ERROR_SUCCESS && dataSize == size,
          "a buffer of the size asked for takes the value");
}

void walkValues(const RegKey& key)
{
    DWORD values = 0, maxName = 0, maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, &values, &maxName, &maxData) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0; index < values && index < kMaxValues; ++index) {
        std::u16string name;
        DWORD type = 0;
        DWORD size = 0;
        if (RegEnumValueW(key, index, name, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        check(name.size() <= maxName && size <= maxData, "the key's maxima hold for each value");
        queryValue(key, name, size);
    }
    std::u16string name;
    check(RegEnumValueW(key, values, name, nullptr, nullptr, nullptr) == ERROR_NO_MORE_ITEMS,
          "values end at the count");
}

void walkKey(const RegKey& key, int depth, int& budget)
{
    if (depth > kMaxDepth || --budget < 0)
        return;
    walkValues(key);
    DWORD subKeys = 0;
    if (RegQueryInfoKeyW(key, &subKeys, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0; index < subKeys && budget > 0; ++index) {
        std::u16string name;
        if (RegEnumKeyExW(key, index, name) != ERROR_SUCCESS)
            break;
        RegKey child;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, child) == ERROR_SUCCESS)
            walkKey(child, depth + 1, budget);
    }
}

// The first key below the root that enumeration finds, opened for writing.
bool firstSubKey(RegKey& key)
{
    std::u16string name;
    return RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, name) == ERROR_SUCCESS &&
           RegOpenKeyExW(HKEY_LOCAL_MACHINE, name, 0, KEY_ALL_ACCESS, key) == ERROR_SUCCESS;
}

void changeOnce()
{
    RegKey key;
    if (!firstSubKey(key))
        return;
    const DWORD number = 0x01020304;
    check(RegSetValueExW(key, u"FuzzValue", 0, REG_DWORD, &number, sizeof number) == ERROR_SUCCESS,
          "a value is set on an existing key");
    DWORD read = 0;
    DWORD size = sizeof read;
    check(RegQueryValueExW(key, u"fuzzvalue", nullptr, &read, &size) == ERROR_SUCCESS && read == number,
          "the set value reads back");
    std::u16string first;
    if (RegEnumValueW(key, 0, first, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        check(RegDeleteValueW(key, first) == ERROR_SUCCESS, "an enumerated value can be deleted");
    std::u16string child;
    if (RegEnumKeyExW(key, 0, child) == ERROR_SUCCESS)
        RegDeleteTreeW(key, child);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const std::string root = VelmarFuzz::scratchFolder() + "/machine";
    std::filesystem::create_directories(root + "/registry");
    setenv("VELMAR_MACHINE_ROOT", root.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string once = RegistryHive::parse(text, u"HKEY_LOCAL_MACHINE").serialize();
    const std::string twice = RegistryHive::parse(once, u"HKEY_LOCAL_MACHINE").serialize();
    check(once == twice, "a written hive reads back as itself");

    VelmarFuzz::writeScratchFile("machine/registry/HKLM.reg", data, size);
    int budget = kMaxKeys;
    walkKey(HKEY_LOCAL_MACHINE, 0, budget);
    budget = kMaxKeys / 4;
    walkKey(HKEY_CLASSES_ROOT, 0, budget);
    changeOnce();
    return 0;
}
