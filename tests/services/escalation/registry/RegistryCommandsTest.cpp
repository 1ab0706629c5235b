// The registry commands as the service runs them, as root on a machine root of the test's own:
// the allow-list, the quota, the value forms, and the import into the requester's own hive.

#include "CommandTestSupport.h"

#include "oslayer/Registry.h"
#include "oslayer/RegistryQuota.h"
#include "oslayer/Utf.h"
#include "tests/helpers/ChildProcess.h"
#include "tests/helpers/TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace CommandTest;

namespace {

const QString kDone = QStringLiteral("0\n0\n") + QChar(0);

QStringList stringValue(const char* root, const char* subKey, const QString& value = QStringLiteral("v"),
                        const char* type = "REG_SZ")
{
    return {QStringLiteral("setRegistryStringValue"), QLatin1String(root), QLatin1String(subKey),
            QStringLiteral("Name"), value, QLatin1String(type)};
}

QStringList intValue(const char* value, const char* type)
{
    return {QStringLiteral("setRegistryIntValue"), QStringLiteral("80000002"), QStringLiteral("SOFTWARE\\Velmar"),
            QStringLiteral("Number"), QLatin1String(value), QLatin1String(type)};
}

// The bytes and type of a value of the machine hive.
std::string machineValue(const std::u16string& subKey, const std::u16string& name, oslayer::DWORD* type = nullptr)
{
    oslayer::RegKey key;
    if (oslayer::RegOpenKeyExW(oslayer::HKEY_LOCAL_MACHINE, subKey, 0, oslayer::KEY_READ, key) != 0)
        return "<no key>";
    char data[64] = {};
    oslayer::DWORD size = sizeof data;
    if (oslayer::RegQueryValueExW(key, name, type, data, &size) != 0)
        return "<no value>";
    return std::string(data, size);
}

void setQuota(const Machine& machine, unsigned long long allowed)
{
    VelmarTest::runShell("mkdir -p '" + machine.at("system") + "'");
    writeFile(oslayer::RegistryQuotaPath(), std::to_string(allowed));
}

oslayer::DWORD usedQuota()
{
    oslayer::DWORD used = 0;
    oslayer::GetSystemRegistryQuota(nullptr, &used);
    return used;
}

} // namespace

TEST(RegistryWrite, FollowsTheAllowList)
{
    ASSERT_EQ(::geteuid(), 0u) << "the service runs as root";
    Machine machine;
    struct Case {
        const char* root;
        const char* subKey;
        QString reply;
        bool logged; // the refusal's log line
    };
    const QString denied = QStringLiteral("11\n5\n") + QChar(0);
    const Case cases[] = {
        {"80000000", "velmar2\\shell", kDone, false},
        {"80000000", "velmarx", denied, true},
        {"80000000", "velmar", kDone, false},
        {"0x80000000", "Link2Yarro\\open", kDone, false},
        {"80000000", "exefile\\shell", denied, true},
        {"80000002", "software\\velmar\\Install", kDone, false},
        {"80000002", "SOFTWARE\\Dravenholt Games\\X", kDone, false},
        // A prefix names whole keys.
        {"80000002", "SOFTWARE\\VelmarX\\Install", denied, true},
        {"80000002", "SOFTWARE\\Velmar GamesX", denied, true},
        {"80000002", "SOFTWARE\\Microsoft\\Windows", denied, true},
        {"80000003", "S-1-5-18\\Software\\Velmar", denied, false},
        {"80000005", "Software\\Velmar", denied, false},
        // No root: the allow-list lets it pass and the registry refuses the closed handle.
        {"80000004", "Software\\Velmar", QStringLiteral("11\n6\n") + QChar(0), false},
        {"not hex", "Software\\Velmar", QStringLiteral("11\n6\n") + QChar(0), false},
    };
    for (const Case& c : cases) {
        Recorder log;
        EXPECT_EQ(run(stringValue(c.root, c.subKey)).reply, c.reply) << c.root << " " << c.subKey;
        EXPECT_EQ(log.contains(QStringLiteral("Attempted to write to non-allowable registry key: ")), c.logged)
            << c.root << " " << c.subKey;
    }
    EXPECT_EQ(run({QStringLiteral("setRegistryStringValue"), QStringLiteral("80000002")}).reply,
              QStringLiteral("3\n0\n") + QChar(0));
}

// A string counts twice its length against the quota; reaching the quota refuses with 613.
TEST(RegistryWrite, CountsTheQuota)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    ASSERT_EQ(run(stringValue("80000002", "SOFTWARE\\Velmar")).reply, kDone);
    const QString value(10, QLatin1Char('x'));
    setQuota(machine, usedQuota() + 20);
    EXPECT_EQ(run(stringValue("80000002", "SOFTWARE\\Velmar", value)).reply, QStringLiteral("11\n265\n") + QChar(0));
    setQuota(machine, usedQuota() + 21);
    EXPECT_EQ(run(stringValue("80000002", "SOFTWARE\\Velmar", value)).reply, kDone);
    setQuota(machine, usedQuota() + 4);
    EXPECT_EQ(run(intValue("1", "REG_DWORD")).reply, QStringLiteral("11\n265\n") + QChar(0));
}

TEST(RegistryWrite, StoresNumbersThatFitAndRefusesOthers)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    struct Case {
        const char* value;
        const char* type;
        std::string bytes; // empty: refused
        oslayer::DWORD storedType;
    };
    const Case cases[] = {
        {"4294967295", "REG_DWORD", std::string(4, '\xff'), oslayer::REG_DWORD},
        {"-2147483648", "REG_DWORD", std::string("\0\0\0\x80", 4), oslayer::REG_DWORD},
        {"7", "REG_DWORD_BIG_ENDIAN", std::string("\0\0\0\x07", 4), 5},
        {"-1", "REG_QWORD", std::string(8, '\xff'), oslayer::REG_QWORD},
        {"ff", "REG_DWORD", {}, 0},
        {"4294967296", "REG_DWORD", {}, 0},
        {"-2147483649", "REG_DWORD", {}, 0},
        {"", "REG_QWORD", {}, 0},
        // A text type counts 4 bytes: the text's first units, padded, never read beyond.
        {"5", "REG_SZ", std::string("5\0\0\0", 4), oslayer::REG_SZ},
        {"5", "reg_dword", std::string("5\0\0\0", 4), oslayer::REG_SZ},
    };
    for (const Case& c : cases) {
        const Outcome r = run(intValue(c.value, c.type));
        if (c.bytes.empty()) {
            EXPECT_EQ(r.reply, QStringLiteral("3\n0x0000000\n") + QChar(0)) << c.value;
            continue;
        }
        EXPECT_EQ(r.reply, kDone) << c.value << " " << c.type;
        oslayer::DWORD type = 0;
        EXPECT_EQ(machineValue(u"SOFTWARE\\Velmar", u"Number", &type), c.bytes) << c.value << " " << c.type;
        EXPECT_EQ(type, c.storedType) << c.value;
    }
}

TEST(RegistryWrite, HiveTextIsRegeditText)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    ASSERT_EQ(run(stringValue("80000002", "SOFTWARE\\Velmar\\Install", QStringLiteral("C:\\Games"))).reply, kDone);
    ASSERT_EQ(run({QStringLiteral("setRegistryIntValue"), QStringLiteral("80000002"),
                   QStringLiteral("SOFTWARE\\Velmar\\Install"), QStringLiteral("Count"), QStringLiteral("26"),
                   QStringLiteral("REG_DWORD")})
                  .reply,
              kDone);
    EXPECT_EQ(readText(machine.at("registry/HKLM.reg")), "Windows Registry Editor Version 5.00\n"
                                                         "\n"
                                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE]\n"
                                                         "\n"
                                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmar]\n"
                                                         "\n"
                                                         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Velmar\\Install]\n"
                                                         "\"Name\"=\"C:\\\\Games\"\n"
                                                         "\"Count\"=dword:0000001a\n");
}

TEST(RegistryWrite, DeleteSubKeyIsAnsweredAtOnce)
{
    EXPECT_EQ(run({QStringLiteral("deleteRegistrySubKey"), QStringLiteral("80000002"), QStringLiteral("x")}).reply,
              QStringLiteral("3\n0x0000000\n") + QChar(0));
}

// HKEY_CURRENT_USER is the hive of the account that asked, written as that account.
TEST(RegistryWrite, CurrentUserIsTheRequesters)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    EXPECT_EQ(run(stringValue("80000001", "Software\\Mirrek", QStringLiteral("mine")), VelmarTest::nobodyUid()).reply,
              kDone);
    struct stat st {};
    ASSERT_EQ(::stat(machine.at("registry/HKCU-nobody.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, VelmarTest::nobodyUid());
    EXPECT_NE(readText(machine.at("registry/HKCU-nobody.reg")).find("\"Name\"=\"mine\""), std::string::npos);
    EXPECT_FALSE(exists(machine.at("registry/HKCU-root.reg")));
}

TEST(RegistryImport, RefusesFilesThatAreNotTheUsersOwn)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string dir = VelmarTest::makeSharedTempDir();
    const std::string good = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Mirrek]\n\"A\"=\"1\"\n";
    struct Case {
        const char* name;
        std::string content;
        unsigned mode;
        QString reply;
    };
    const QString unreadable = QStringLiteral("11\n0\n") + nul();
    const QString disallowed = QStringLiteral("11\n0x0000000\n") + nul();
    const Case cases[] = {
        {"settings.REG", good, 0644, unreadable},
        {"missing.reg", {}, 0, unreadable},
        {"rootonly.reg", good, 0600, unreadable},
        {"large.reg", good + ";" + std::string(1048576, 'x') + "\n", 0644, disallowed},
        {"comment.reg", good + "; hkey_local_machine\n", 0644, disallowed},
        {"classes.reg", good + "[HKEY_CLASSES_ROOT\\velmar]\n", 0644, disallowed},
        {"other.reg", "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:1\n[HKEY_CURRENT_USER_X\\B]\n", 0644, disallowed},
        {"garbage.reg", good + "\"B\"=bogus:1\n", 0644, disallowed},
        {"noroot.reg", "Windows Registry Editor Version 5.00\n", 0644, disallowed},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        if (c.mode)
            writeFile(path, c.content, c.mode);
        const Outcome r = run({QStringLiteral("importHKCURegistryFile"), QString::fromStdString(path)},
                              VelmarTest::nobodyUid());
        EXPECT_EQ(r.reply, c.reply) << c.name;
    }
    EXPECT_FALSE(exists(machine.at("registry/HKCU-nobody.reg"))) << "nothing was imported";
}

TEST(RegistryImport, WritesTheRequestersHiveFromOneReading)
{
    ASSERT_EQ(::geteuid(), 0u);
    Machine machine;
    const std::string file = VelmarTest::makeSharedTempDir() + "/settings.reg";
    writeFile(file,
              "Windows Registry Editor Version 5.00\n\n"
              "[HKEY_CURRENT_USER\\Software\\Mirrek]\n\"Text\"=\"hello\"\n\"Count\"=dword:00000007\n\n"
              "[HKEY_CURRENT_USER\\Software\\Mirrek\\Sub]\n@=\"default\"\n");
    EXPECT_EQ(run({QStringLiteral("importHKCURegistryFile"), QString::fromStdString(file)}, VelmarTest::nobodyUid())
                  .reply,
              QStringLiteral("OK\n") + nul());
    writeFile(file, "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Mirrek]\n\"Text\"=\"later\"\n");
    // Read back as the user: the user's own hive holds what the file held when it was imported.
    VelmarTest::expectPassInChild(
        [] {
            oslayer::RegKey key;
            ASSERT_EQ(oslayer::RegOpenKeyExW(oslayer::HKEY_CURRENT_USER, u"Software\\Mirrek", 0, oslayer::KEY_READ, key),
                      0u);
            char16_t text[16] = {};
            oslayer::DWORD size = sizeof text;
            ASSERT_EQ(oslayer::RegQueryValueExW(key, u"Text", nullptr, text, &size), 0u);
            EXPECT_EQ(std::u16string(text), u"hello");
            oslayer::DWORD count = 0;
            size = sizeof count;
            ASSERT_EQ(oslayer::RegQueryValueExW(key, u"Count", nullptr, &count, &size), 0u);
            EXPECT_EQ(count, 7u);
            oslayer::RegKey sub;
            EXPECT_EQ(oslayer::RegOpenKeyExW(key, u"Sub", 0, oslayer::KEY_READ, sub), 0u);
        },
        VelmarTest::nobodyUid(), VelmarTest::nobodyGid());
    EXPECT_FALSE(exists(machine.at("registry/HKCU-root.reg")));
}
