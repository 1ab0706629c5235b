#include "oslayer/Account.h"
#include "oslayer/AtomicFile.h"
#include "oslayer/KnownFolders.h"
#include "oslayer/MachineRoot.h"
#include "oslayer/Registry.h"
#include "oslayer/RegistryHive.h"
#include "oslayer/RegistryQuota.h"
#include "oslayer/Utf.h"
#include "helpers/ChildProcess.h"
#include "helpers/FifoReader.h"
#include "helpers/TestEnvironment.h"
#include "helpers/ThreadCpuTime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace oslayer;

namespace {

std::string bytesOf(const std::u16string& text) { return Utf16ToLeBytes(text); }

// The data of a string value: the text with its terminating NUL.
std::string sz(const std::u16string& text) { return Utf16ToLeBytes(text + u'\0'); }

DWORD setValue(const RegKey& key, const std::u16string& name, DWORD type, const std::string& data)
{
    return RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
}

// The value's type and bytes, read the way callers do: size first, then data.
bool readValue(const RegKey& key, const std::u16string& name, DWORD& type, std::string& data)
{
    DWORD size = 0;
    if (RegQueryValueExW(key, name, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data.assign(size, '\0');
    return RegQueryValueExW(key, name, &type, data.data(), &size) == ERROR_SUCCESS && size == data.size();
}

std::string hiveText(const VelmarTest::ScopedMachineRoot& root, const std::string& file)
{
    std::string text;
    ReadWholeFile(root.at("registry/" + file), text);
    return text;
}

} // namespace

TEST(Registry, EveryTypeRoundTripsThroughTheHiveFile)
{
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, 0, KEY_ALL_ACCESS, key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

    struct Case {
        std::u16string name;
        DWORD type;
        std::string data;
        std::string fileLine; // how the hive file shows it
    };
    const Case cases[] = {
        {u"Text", REG_SZ, bytesOf(u"C:\\Program Files \"x\"\u00e9" + std::u16string(1, u'\0')),
         "\"Text\"=\"C:\\\\Program Files \\\"x\\\"\xc3\xa9\""},
        {u"", REG_SZ, sz(u"default"), "@=\"default\""},
        {u"TwoLines", REG_SZ, sz(u"a\nb"), "\"TwoLines\"=hex(1):61,00,0a,00,62,00,00,00"},
        {u"Expand", REG_EXPAND_SZ, sz(u"%TEMP%"), "\"Expand\"=hex(2):25,00"},
        {u"Multi", REG_MULTI_SZ, bytesOf(std::u16string(u"a\0bc\0\0", 6)), "\"Multi\"=hex(7):61,00,00,00"},
        {u"Dword", REG_DWORD, std::string("\x0a\x00\x00\x80", 4), "\"Dword\"=dword:8000000a"},
        {u"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), "\"Qword\"=qword:0807060504030201"},
        {u"Binary", REG_BINARY, std::string("\x00\xff\x10", 3), "\"Binary\"=hex:00,ff,10"},
        {u"Empty", REG_BINARY, std::string(), "\"Empty\"=hex:"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(setValue(key, c.name, c.type, c.data), ERROR_SUCCESS) << Utf16ToUtf8(c.name);

    const std::string text = hiveText(root, "HKLM.reg");
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\Software\\Velmar]\n"), std::string::npos) << text;
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf16ToUtf8(c.name));
        EXPECT_NE(text.find(c.fileLine), std::string::npos) << text;
        DWORD type = 0;
        std::string data;
        ASSERT_TRUE(readValue(key, c.name, type, data));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
    }
}

TEST(Registry, StringsWithoutTerminatorAreStoredWithOne)
{
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, 0,
                              KEY_SET_VALUE | KEY_QUERY_VALUE, key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, u"Mirrek", REG_SZ, bytesOf(u"C:\\V\\Velmar.exe -AutoStart")), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(readValue(key, u"Mirrek", type, data));
    EXPECT_EQ(data, sz(u"C:\\V\\Velmar.exe -AutoStart"));
}

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase)
{
    VelmarTest::ScopedMachineRoot root;
    RegKey created;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar Games", 0, 0, KEY_ALL_ACCESS, created, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(setValue(created, u"IsBeta", REG_SZ, sz(u"true")), ERROR_SUCCESS);

    RegKey key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\velmar games", 0, 0, KEY_ALL_ACCESS, key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    ASSERT_EQ(setValue(key, u"ISBETA", REG_SZ, sz(u"false")), ERROR_SUCCESS);

    std::u16string name;
    ASSERT_EQ(RegEnumValueW(key, 0, name, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name, u"IsBeta");
    EXPECT_EQ(RegEnumValueW(key, 1, name, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegKey software;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"software", 0, KEY_READ | KEY_WOW64_32KEY, software), ERROR_SUCCESS);
    ASSERT_EQ(RegEnumKeyExW(software, 0, name), ERROR_SUCCESS);
    EXPECT_EQ(name, u"Velmar Games");
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(readValue(key, u"isbeta", type, data));
    EXPECT_EQ(data, sz(u"false"));
}

TEST(Registry, SmallBufferGivesMoreDataWithTheNeededSize)
{
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
    const std::string value = sz(u"0123456789");
    ASSERT_EQ(setValue(key, u"V", REG_SZ, value), ERROR_SUCCESS);

    char buffer[8] = {};
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, value.size());
    std::u16string name;
    size = 4;
    EXPECT_EQ(RegEnumValueW(key, 0, name, nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, value.size());
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
}

TEST(Registry, MissingKeysValuesAndRightsGiveTheirErrors)
{
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Missing", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.isOpen());
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Nope", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(key, u"Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(setValue(key, u"bad\nname", REG_SZ, bytesOf(u"x")), ERROR_INVALID_PARAMETER);

    RegKey readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, KEY_QUERY_VALUE, readOnly), ERROR_SUCCESS);
    EXPECT_EQ(setValue(readOnly, u"X", REG_DWORD, std::string(4, '\0')), ERROR_ACCESS_DENIED);
    std::u16string name;
    EXPECT_EQ(RegEnumKeyExW(readOnly, 0, name), ERROR_ACCESS_DENIED);

    ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Velmar"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(readOnly, u"X", nullptr, nullptr, &size), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(readOnly, u"X", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(readOnly), ERROR_INVALID_HANDLE);
}

TEST(Registry, EnumeratesCountsAndDeletesTrees)
{
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar Games\\Installations", 0, 0, KEY_ALL_ACCESS, key,
                              nullptr),
              ERROR_SUCCESS);
    for (const char16_t* sub : {u"b\\deep", u"A", u"c"}) {
        RegKey child;
        ASSERT_EQ(RegCreateKeyExW(key, sub, 0, 0, KEY_READ, child, nullptr), ERROR_SUCCESS);
    }
    ASSERT_EQ(setValue(key, u"C:\\Games\\Long Folder", REG_SZ, sz(u"1")), ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, u"Short", REG_BINARY, std::string(40, 'x')), ERROR_SUCCESS);

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, &subKeys, &maxSubKey, &values, &maxName, &maxData), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 3u);
    EXPECT_EQ(maxSubKey, 1u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 20u);
    EXPECT_EQ(maxData, 40u);

    std::vector<std::u16string> names;
    std::u16string name;
    for (DWORD i = 0; RegEnumKeyExW(key, i, name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::u16string> {u"A", u"b", u"c"}));

    EXPECT_EQ(RegDeleteKeyW(key, u"b"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(key, u"A"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(key, u"B"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(key, u"B"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegDeleteTreeW(key, u""), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryInfoKeyW(key, &subKeys, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);
}

TEST(Registry, ClassesRootMergesTheUserOverTheMachine)
{
    VelmarTest::ScopedMachineRoot root;
    const auto put = [](RegPredefinedKey hive, const std::u16string& path, const std::u16string& text) {
        RegKey key;
        ASSERT_EQ(RegCreateKeyExW(hive, path, 0, 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(setValue(key, u"", REG_SZ, sz(text)), ERROR_SUCCESS);
    };
    put(HKEY_LOCAL_MACHINE, u"Software\\Classes\\velmarlink", u"machine");
    put(HKEY_CURRENT_USER, u"Software\\Classes\\VelmarLink", u"user");
    put(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.vpkg", u"machine only");

    const auto read = [](const std::u16string& path) {
        RegKey key;
        DWORD type = 0;
        std::string data;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, KEY_READ, key) != ERROR_SUCCESS || !readValue(key, u"", type, data))
            return std::u16string(u"<missing>");
        return LeBytesToUtf16(data.substr(0, data.size() - 2));
    };
    EXPECT_EQ(read(u"VELMARLINK"), u"user");
    EXPECT_EQ(read(u".vpkg"), u"machine only");

    std::vector<std::u16string> names;
    std::u16string name;
    for (DWORD i = 0; RegEnumKeyExW(HKEY_CLASSES_ROOT, i, name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::u16string> {u".vpkg", u"VelmarLink"}));

    // Writes go where the key is; new keys go to the machine.
    put(HKEY_CLASSES_ROOT, u"velmarlink", u"user again");
    put(HKEY_CLASSES_ROOT, u".vpkg", u"machine again");
    put(HKEY_CLASSES_ROOT, u"NewProtocol\\shell", u"new");
    RegKey check;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\VelmarLink", 0, KEY_READ, check), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(readValue(check, u"", type, data));
    EXPECT_EQ(data, sz(u"user again"));
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\.vpkg", 0, KEY_READ, check), ERROR_SUCCESS);
    ASSERT_TRUE(readValue(check, u"", type, data));
    EXPECT_EQ(data, sz(u"machine again"));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\NewProtocol\\Shell", 0, KEY_READ, check),
              ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\NewProtocol", 0, KEY_READ, check),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, WritersInSeveralProcessesAndThreadsLoseNothing)
{
    VelmarTest::ScopedMachineRoot root;
    constexpr int kProcesses = 4;
    constexpr int kThreads = 2;
    constexpr int kValuesEach = 15;
    const auto writeMany = [](int writer) {
        RegKey key;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, 0, KEY_ALL_ACCESS, key, nullptr) != ERROR_SUCCESS)
            return 1;
        for (int i = 0; i < kValuesEach; ++i) {
            const std::u16string name = Utf8ToUtf16("w" + std::to_string(writer) + "-" + std::to_string(i));
            const DWORD v = static_cast<DWORD>(writer * 1000 + i);
            if (RegSetValueExW(key, name, 0, REG_DWORD, &v, sizeof v) != ERROR_SUCCESS)
                return 2;
        }
        return 0;
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = VelmarTest::startInChild([&, p] { return writeMany(p); });
        ASSERT_GE(pid, 0);
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    std::vector<int> threadResults(kThreads, -1);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { threadResults[t] = writeMany(kProcesses + t); });
    for (std::thread& t : threads)
        t.join();
    for (pid_t pid : children)
        EXPECT_EQ(VelmarTest::waitForChild(pid), 0);
    for (int r : threadResults)
        EXPECT_EQ(r, 0);

    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Shared", 0, KEY_READ, key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>((kProcesses + kThreads) * kValuesEach));
    for (int w = 0; w < kProcesses + kThreads; ++w) {
        DWORD v = 0;
        DWORD size = sizeof v;
        const std::u16string name = Utf8ToUtf16("w" + std::to_string(w) + "-" + std::to_string(kValuesEach - 1));
        ASSERT_EQ(RegQueryValueExW(key, name, nullptr, &v, &size), ERROR_SUCCESS);
        EXPECT_EQ(v, static_cast<DWORD>(w * 1000 + kValuesEach - 1));
    }
}

// A process keeps what it parsed, but must see every change another one made, even one that keeps
// the file's inode, size and times (rewritten in place, its times set back).
TEST(Registry, HiveChangedBehindTheProcessIsReadAnew)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("registry")));
    const std::string file = root.at("registry/HKLM.reg");
    ASSERT_EQ(WriteFileAtomically(file, "[HKEY_LOCAL_MACHINE\\Velmar]\n\"v\"=dword:00000001\n"), ERROR_SUCCESS);
    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Velmar", 0, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(readValue(key, u"v", type, data));
    EXPECT_EQ(data, std::string("\x01\0\0\0", 4));

    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::string changed = "[HKEY_LOCAL_MACHINE\\Velmar]\n\"v\"=dword:00000002\n";
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, changed.data(), changed.size()), static_cast<ssize_t>(changed.size()));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);

    ASSERT_TRUE(readValue(key, u"v", type, data));
    EXPECT_EQ(data, std::string("\x02\0\0\0", 4));
    // Our own write, then the value it wrote.
    ASSERT_EQ(setValue(key, u"v", REG_DWORD, std::string("\x03\0\0\0", 4)), ERROR_SUCCESS);
    ASSERT_TRUE(readValue(key, u"v", type, data));
    EXPECT_EQ(data, std::string("\x03\0\0\0", 4));
}

TEST(Registry, DamagedHiveFileKeepsWhatCanBeRead)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("registry")));
    std::string damaged = "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                          "\"orphan\"=\"before any key\"\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Velmar]\r\n"
                          "\"Good\"=\"yes\"\r\n"
                          "\"Unterminated=\"x\r\n"
                          "\"BadDword\"=dword:1234567890\r\n"
                          "\"BadHex\"=hex:zz,01\r\n"
                          "\"Wrapped\"=hex:01,02,\\\r\n"
                          "  03,04\r\n"
                          "garbage line without meaning\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Elsewhere]\r\n"
                          "\"Stray\"=dword:00000001\r\n"
                          "[HKEY_LOCAL_MACHINE\\Software\\Velmar\r\n"
                          "[HKEY_LOCAL_MACHINEX\\Trick]\r\n"
                          "\"Dword\"=dword:00000007\r\n";
    damaged += std::string("\0\xff\xfe[\x01\x02]\n\"\\", 10);
    damaged += "\n[HKEY_LOCAL_MACHINE\\Software\\Second]\n@=\"d\"\n\"Wrapped2\"=hex(7):61,00,\\";
    ASSERT_EQ(WriteFileAtomically(root.at("registry/HKLM.reg"), damaged), ERROR_SUCCESS);

    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    DWORD values = 0, subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, &subKeys, nullptr, &values, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(values, 2u); // Good and Wrapped
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(readValue(key, u"Wrapped", type, data));
    EXPECT_EQ(data, std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Elsewhere", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Trick", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);

    // The next write stores a clean file with everything that could be read.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Second", 0, KEY_ALL_ACCESS, key), ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, u"New", REG_DWORD, std::string(4, '\1')), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, KEY_READ, key), ERROR_SUCCESS);
    EXPECT_TRUE(readValue(key, u"Good", type, data));
}

namespace {

// "k\k\..." with `levels` components of `name`.
std::u16string keyPath(size_t levels, const std::u16string& name = u"k")
{
    std::u16string path = name;
    for (size_t i = 1; i < levels; ++i)
        path += u'\\' + name;
    return path;
}

} // namespace

// A hive whose header goes 100000 levels deep once cost memory by the square of its length
// (every ancestor keeps its full path) and recursed once per level; now such a key is skipped
// like any other name the store cannot hold, and its neighbours still read.
TEST(Registry, KeysKeepWindowsNameAndDepthLimits)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("registry")));
    const std::string hive = "[HKEY_LOCAL_MACHINE\\Hostile\\" + Utf16ToUtf8(keyPath(100000)) + "]\n\"v\"=dword:00000001\n"
                             "[HKEY_LOCAL_MACHINE\\Long\\" + std::string(256, 'n') + "]\n"
                             "[HKEY_LOCAL_MACHINE\\" + Utf16ToUtf8(keyPath(512, u"d")) + "]\n\"v\"=dword:00000002\n"
                             "[HKEY_LOCAL_MACHINE\\Kept]\n\"v\"=dword:00000003\n";
    ASSERT_EQ(WriteFileAtomically(root.at("registry/HKLM.reg"), hive), ERROR_SUCCESS);

    RegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Hostile", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Long", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Kept", 0, KEY_READ, key), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath(512, u"d"), 0, KEY_READ, key), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    EXPECT_TRUE(readValue(key, u"v", type, data));

    struct Row {
        RegPredefinedKey root;
        std::u16string path;
        DWORD created;
        DWORD opened;
    };
    const Row rows[] = {
        {HKEY_LOCAL_MACHINE, keyPath(2, std::u16string(255, u'a')), ERROR_SUCCESS, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, std::u16string(256, u'a'), ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {HKEY_LOCAL_MACHINE, keyPath(512), ERROR_SUCCESS, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, keyPath(513), ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        // Stored below Software\Classes of the machine's hive, two levels deeper.
        {HKEY_CLASSES_ROOT, keyPath(510, u"c"), ERROR_SUCCESS, ERROR_SUCCESS},
        {HKEY_CLASSES_ROOT, keyPath(511, u"c"), ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.size());
        EXPECT_EQ(RegCreateKeyExW(row.root, row.path, 0, 0, KEY_ALL_ACCESS, key, nullptr), row.created);
        EXPECT_EQ(RegOpenKeyExW(row.root, row.path, 0, KEY_READ, key), row.opened);
    }
}

// Each continuation line of a hex list once searched the whole joined line again for "=hex", so
// a list behind a long value name cost the square of its length (minutes for a few megabytes).
TEST(Registry, LongHexListsReadInLinearTime)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_TRUE(CreateDirectories(root.at("registry")));
    const std::string name(1000000, 'n');
    std::string hive = "[HKEY_LOCAL_MACHINE\\K]\n\"" + name + "\"=hex:01,\\\n";
    for (int i = 0; i < 500000; ++i)
        hive += "\\\n";
    hive += "  02\n";
    ASSERT_EQ(WriteFileAtomically(root.at("registry/HKLM.reg"), hive), ERROR_SUCCESS);

    const VelmarTest::ThreadCpuTimer cpu;
    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"K", 0, KEY_READ, key), ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    ASSERT_TRUE(readValue(key, Utf8ToUtf16(name), type, data));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(data, std::string("\x01\x02"));
    EXPECT_LT(cpu.elapsed(), std::chrono::seconds(10));
}

TEST(Registry, HiveOfAnotherOwnerIsNotBelievedAndMachineHiveNeedsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);

    // An unprivileged user reads the machine hive but cannot change it; its own hive works.
    const int child = VelmarTest::runInChild(
        [] {
            RegKey k;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, KEY_READ, k) != ERROR_SUCCESS)
                return 1;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, KEY_SET_VALUE, k) != ERROR_ACCESS_DENIED)
                return 2;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Other", 0, 0, KEY_READ, k, nullptr) != ERROR_ACCESS_DENIED)
                return 3;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, 0, KEY_ALL_ACCESS, k, nullptr) != ERROR_SUCCESS)
                return 4;
            const DWORD v = 5;
            return RegSetValueExW(k, u"V", 0, REG_DWORD, &v, sizeof v) == ERROR_SUCCESS ? 0 : 5;
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_EQ(child, 0);

    // A machine hive planted by that user is ignored.
    const std::string hklm = root.at("registry/HKLM.reg");
    ASSERT_EQ(chown(hklm.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

// The shared folders are root's from the root's preparation on: the first account to write its
// own hive does not become the authority over the machine's.
TEST(Registry, FirstAccountToWriteIsNoAuthorityOverTheMachineHive)
{
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const int child = VelmarTest::runAsNobody([] {
        RegKey k;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Mine", 0, 0, KEY_ALL_ACCESS, k, nullptr) != ERROR_SUCCESS)
            return 1;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar Games", 0, 0, KEY_ALL_ACCESS, k, nullptr) !=
            ERROR_ACCESS_DENIED)
            return 2;
        return 0;
    });
    EXPECT_EQ(child, 0);
    struct stat st {};
    ASSERT_EQ(stat(root.at("registry").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 01777u);
    RegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar Games", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
}

// The registry folder is open to every account: a FIFO that one of them put at a hive name that
// root has not made yet is no hive to root's reads and no file to its writes, and holds neither.
TEST(Registry, AnotherAccountsFifoAtAHiveNameHoldsNoReadOrWrite)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play another account";
    VelmarTest::ScopedMachineRoot root;
    ASSERT_EQ(PrepareMachineRoot(), ERROR_SUCCESS);
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    const std::string ownHive = "HKCU-" + CurrentUserName() + ".reg";
    const auto open = [](RegPredefinedKey predefined, const std::u16string& path) {
        RegKey key;
        return RegOpenKeyExW(predefined, path, 0, KEY_READ, key);
    };
    const struct {
        const char* name;
        std::string file;
        std::function<DWORD()> use;
        DWORD expected;
    } cases[] = {
        {"own hive read", ownHive, [&] { return open(HKEY_CURRENT_USER, u"Software"); }, ERROR_FILE_NOT_FOUND},
        {"classes read through the own hive", ownHive, [&] { return open(HKEY_CLASSES_ROOT, u"velmar"); },
         ERROR_FILE_NOT_FOUND},
        {"own hive written", ownHive,
         [] {
             RegKey key;
             return RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Velmar", 0, 0, KEY_ALL_ACCESS, key, nullptr);
         },
         ERROR_ACCESS_DENIED},
        {"users read", "HKU.reg", [&] { return open(HKEY_USERS, u".DEFAULT"); }, ERROR_FILE_NOT_FOUND},
        {"current config read", "HKCC.reg", [&] { return open(HKEY_CURRENT_CONFIG, u"Software"); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string fifo = root.at("registry/" + c.file);
        ASSERT_EQ(VelmarTest::runAsNobody([&] { return ::mkfifo(fifo.c_str(), 0666) == 0 ? 0 : 1; }), 0);
        DWORD result = ERROR_SUCCESS;
        EXPECT_TRUE(VelmarTest::endsWithoutWaitingOnFifo(fifo, [&] { result = c.use(); }));
        EXPECT_EQ(result, c.expected);
        ASSERT_EQ(::unlink(fifo.c_str()), 0);
    }
}

// A hive file larger than the registry's allowed size is no hive to read (a tebibyte of hole
// costs its maker a few KiB) and is left as it is by a write.
TEST(Registry, AHiveBeyondTheAllowedSizeIsNotRead)
{
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(setValue(key, u"Kept", REG_SZ, sz(u"x")), ERROR_SUCCESS);
    ::mkdir(root.at("system").c_str(), 0755);
    ASSERT_EQ(WriteFileAtomically(RegistryQuotaPath(), "1048576\n"), ERROR_SUCCESS);
    DWORD allowed = 0;
    ASSERT_TRUE(GetSystemRegistryQuota(&allowed, nullptr));
    ASSERT_EQ(allowed, 1048576u);
    const std::string hive = root.at("registry/HKLM.reg");
    ASSERT_EQ(::truncate(hive.c_str(), 1LL << 40), 0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, KEY_READ, key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Other", 0, 0, KEY_ALL_ACCESS, key, nullptr),
              ERROR_FILE_TOO_LARGE);
    struct stat st {};
    ASSERT_EQ(::stat(hive.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1LL << 40);
}

// Any account can make files in the registry folder, of any name and size: none of them takes any
// of the quota that every account's writes share, neither a sparse one nor one whose disk is
// really taken, and neither at a name of its own nor at a hive's name (a machine hive's or the
// account's own hive's, which the service's writes for other accounts never read).
TEST(Registry, FilesOfAnotherAccountTakeNoneOfTheQuota)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to play another account";
    VelmarTest::ScopedMachineRoot root;
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar", 0, 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(chmod(root.path().c_str(), 0755), 0);
    DWORD before = 0;
    ASSERT_TRUE(GetSystemRegistryQuota(nullptr, &before));
    EXPECT_GT(before, 0u);
    struct Case {
        const char* name;
        bool allocated; // the disk taken, not only the size set
    };
    for (const Case& c : {Case {"zz-nobody", false}, Case {"HKCU-nobody.reg", false}, Case {"zz-nobody.reg", true},
                          Case {"HKCU-nobody.reg", true}, Case {"HKU.reg", true}}) {
        SCOPED_TRACE(std::string(c.name) + (c.allocated ? " allocated" : " sparse"));
        const std::string file = root.at(std::string("registry/") + c.name);
        ::unlink(file.c_str());
        ASSERT_EQ(VelmarTest::runAsNobody([&] {
                      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                      const bool made = fd >= 0 &&
                          (c.allocated ? ::posix_fallocate(fd, 0, 16LL << 20) == 0 : ::ftruncate(fd, 5LL << 30) == 0);
                      return made && ::close(fd) == 0 ? 0 : 1;
                  }),
                  0);
        DWORD used = 0;
        ASSERT_TRUE(GetSystemRegistryQuota(nullptr, &used));
        EXPECT_EQ(used, before);
    }
}

// A root that an ordinary account made (or could change) is no machine for an elevated process:
// it reads no machine hive there, writes nothing, and finds no known folder.
TEST(MachineRoot, ElevatedProcessRefusesARootAnotherAccountControls)
{
    VelmarTest::ScopedMachineRoot scope;
    const std::string shared = VelmarTest::makeSharedTempDir();
    const std::string theirs = shared + "/theirs";
    ASSERT_EQ(VelmarTest::runAsNobody([&] {
                  setenv("VELMAR_MACHINE_ROOT", theirs.c_str(), 1);
                  mkdir(theirs.c_str(), 0755);
                  RegKey k;
                  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar Games\\Installation Folders", 0, 0,
                                      KEY_ALL_ACCESS, k, nullptr) != ERROR_SUCCESS)
                      return 1;
                  return setValue(k, u"G", REG_SZ, sz(u"/etc")) == ERROR_SUCCESS ? 0 : 2;
              }),
              0)
        << "an account's own root is its own";

    setenv("VELMAR_MACHINE_ROOT", theirs.c_str(), 1);
    EXPECT_EQ(CheckMachineRoot(), ERROR_ACCESS_DENIED);
    RegKey key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmar Games\\Installation Folders", 0, KEY_READ, key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_NE(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Other", 0, 0, KEY_ALL_ACCESS, key, nullptr),
              ERROR_SUCCESS);
    std::u16string path;
    EXPECT_NE(SHGetFolderPathW(CSIDL_COMMON_APPDATA, path), S_OK);
    EXPECT_EQ(VelmarTest::runShell("find '" + theirs + "' -uid 0 | wc -l"), "0\n") << "root made nothing there";

    // Where the root itself is root's, the folders above it decide.
    struct Case {
        const char* name;
        std::function<void(const std::string& parent)> arrange;
        DWORD expected;
    };
    const Case cases[] = {
        {"root's folders", [](const std::string& p) { chmod(p.c_str(), 0755); }, ERROR_SUCCESS},
        {"sticky and open, as /tmp", [](const std::string& p) { chmod(p.c_str(), 01777); }, ERROR_SUCCESS},
        {"open without sticky bit", [](const std::string& p) { chmod(p.c_str(), 0777); }, ERROR_ACCESS_DENIED},
        {"writable by the group", [](const std::string& p) { chmod(p.c_str(), 0775); }, ERROR_ACCESS_DENIED},
        {"another account's",
         [](const std::string& p) {
             chmod(p.c_str(), 0755);
             chown(p.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
         },
         ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string parent = VelmarTest::makeTempDir();
        ASSERT_EQ(mkdir((parent + "/root").c_str(), 0755), 0);
        c.arrange(parent);
        setenv("VELMAR_MACHINE_ROOT", (parent + "/root").c_str(), 1);
        EXPECT_EQ(CheckMachineRoot(), c.expected);
        EXPECT_EQ(PrepareMachineRoot(), c.expected);
    }
}

// The root is judged as named: a link's target says nothing of who may re-point the link, and a
// root is never "/" or a folder open to every account. A root refused so is not prepared either:
// root makes nothing where the name leads.
TEST(MachineRoot, ElevatedProcessJudgesTheRootAsNamedNeverWhereALinkLeads)
{
    VelmarTest::ScopedMachineRoot scope;
    const std::string target = VelmarTest::makeTempDir("target");
    ASSERT_EQ(chmod(target.c_str(), 0755), 0);
    struct Case {
        const char* name;
        std::function<std::string(const std::string& parent)> arrange; // the root as named
        DWORD expected;
    };
    const Case cases[] = {
        {"a link in another account's folder to a folder of root's",
         [&](const std::string& p) {
             const std::string theirs = p + "/theirs";
             EXPECT_EQ(mkdir(theirs.c_str(), 0755), 0);
             EXPECT_EQ(chown(theirs.c_str(), VelmarTest::nobodyUid(), VelmarTest::nobodyGid()), 0);
             EXPECT_EQ(symlink(target.c_str(), (theirs + "/root").c_str()), 0);
             return theirs + "/root";
         },
         ERROR_ACCESS_DENIED},
        {"a link of root's in root's folder",
         [&](const std::string& p) {
             EXPECT_EQ(symlink(target.c_str(), (p + "/root").c_str()), 0);
             return p + "/root";
         },
         ERROR_ACCESS_DENIED},
        {"a folder of root's below a link",
         [&](const std::string& p) {
             EXPECT_EQ(mkdir((target + "/below").c_str(), 0755), 0);
             EXPECT_EQ(symlink(target.c_str(), (p + "/link").c_str()), 0);
             return p + "/link/below";
         },
         ERROR_ACCESS_DENIED},
        {"the file system's root", [](const std::string&) { return std::string("/"); }, ERROR_ACCESS_DENIED},
        {"a folder open to every account, as /tmp",
         [](const std::string& p) {
             EXPECT_EQ(chmod(p.c_str(), 01777), 0);
             return p;
         },
         ERROR_ACCESS_DENIED},
        {"a new folder in root's sticky folder",
         [](const std::string& p) {
             EXPECT_EQ(chmod(p.c_str(), 01777), 0);
             return p + "/new";
         },
         ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string parent = VelmarTest::makeTempDir();
        ASSERT_EQ(chmod(parent.c_str(), 0755), 0);
        setenv("VELMAR_MACHINE_ROOT", c.arrange(parent).c_str(), 1);
        EXPECT_EQ(CheckMachineRoot(), c.expected);
        EXPECT_EQ(PrepareMachineRoot(), c.expected);
    }
    EXPECT_EQ(VelmarTest::runShell("ls -A '" + target + "'"), "below\n") << "root made nothing where a link led";
}
