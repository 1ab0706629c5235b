// The compatibility-layer entries of the product's executables: which ones are removed, from
// which hive, and where the walk over the entries stops.

#include "tests/thinsetup/support/ThinSetupTestSupport.h"

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "helpers/TestEnvironment.h"
#include "oslayer/Registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Velmar::ThinSetup;
using namespace oslayer;

namespace {

const std::u16string kLayers = u"Software\\Microsoft\\Windows NT\\CurrentVersion\\AppCompatFlags\\Layers";

struct Entry {
    std::u16string name;
    DWORD type;
    std::string data;
};

std::string sz(const std::u16string& text)
{
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(char16_t));
}

void writeEntries(RegPredefinedKey hive, const std::vector<Entry>& entries)
{
    RegKey key;
    ASSERT_EQ(RegCreateKeyExW(hive, kLayers, 0, 0, KEY_ALL_ACCESS, key, nullptr), ERROR_SUCCESS);
    for (const Entry& entry : entries)
        ASSERT_EQ(RegSetValueExW(key, entry.name, 0, entry.type, entry.data.data(), DWORD(entry.data.size())),
                  ERROR_SUCCESS);
}

// The names left under the key, in their order; {"<no key>"} when it is gone.
std::vector<std::u16string> remaining(RegPredefinedKey hive)
{
    RegKey key;
    if (RegOpenKeyExW(hive, kLayers, 0, KEY_READ, key) != ERROR_SUCCESS)
        return {u"<no key>"};
    std::vector<std::u16string> names;
    std::u16string name;
    for (DWORD i = 0; RegEnumValueW(key, i, name, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

ThinSetupError cleanUp(const std::vector<std::string>& arguments)
{
    auto switches = ThinSetupTest::switches(arguments);
    VelmarInstallDetails details(switches.get());
    UpdateController controller(&details, switches.get());
    return controller.disableCompatibilityMode();
}

const std::string kLayer = sz(u"~ WIN7RTM");
const std::u16string kFolder = u"C:\\Program Files (x86)\\Velmar\\";

// Only string entries whose name ends with one of the five executables go, in any letter case.
TEST(CompatibilityMode, OnlyTheProductsStringEntriesAreRemoved)
{
    VelmarTest::ScopedMachineRoot root;
    writeEntries(HKEY_CURRENT_USER, {
                                        {kFolder + u"velmar.exe", REG_SZ, kLayer},
                                        {kFolder + u"Other.exe", REG_SZ, kLayer},
                                        {u"D:\\Copy\\VELMAR.EXE", REG_BINARY, kLayer},
                                        {kFolder + u"VelmarClientService.exe", REG_SZ, kLayer},
                                        {kFolder + u"VelmarClient.exe", REG_SZ, kLayer},
                                        {kFolder + u"VelmarThinSetupInternal.exe", REG_SZ, kLayer},
                                        {kFolder + u"velmarwebhelperservice.EXE", REG_SZ, kLayer},
                                        {kFolder + u"QtWebEngineProcess.exe", REG_SZ, kLayer},
                                        {kFolder + u"Velmar.exe.bak", REG_SZ, kLayer},
                                    });
    const ThinSetupError error = cleanUp({});
    EXPECT_TRUE(error.isNoError()) << error.toString().toStdString();
    const std::vector<std::u16string> expected = {kFolder + u"Other.exe", u"D:\\Copy\\VELMAR.EXE",
                                                  kFolder + u"VelmarClient.exe", kFolder + u"Velmar.exe.bak"};
    EXPECT_EQ(remaining(HKEY_CURRENT_USER), expected);

    // Nothing left to match: no error, nothing deleted.
    EXPECT_TRUE(cleanUp({}).isNoError());
    EXPECT_EQ(remaining(HKEY_CURRENT_USER), expected);
}

// The elevated copy cleans the machine's key, any other run the user's.
TEST(CompatibilityMode, ElevatedCleansTheMachinesKeyOthersTheUsers)
{
    struct Case {
        std::vector<std::string> arguments;
        size_t machineLeft;
        size_t userLeft;
    };
    for (const Case& c : {Case {{"/Elevated"}, 0, 1}, Case {{}, 1, 0}}) {
        VelmarTest::ScopedMachineRoot root;
        writeEntries(HKEY_LOCAL_MACHINE, {{kFolder + u"Velmar.exe", REG_SZ, kLayer}});
        writeEntries(HKEY_CURRENT_USER, {{kFolder + u"Velmar.exe", REG_SZ, kLayer}});
        EXPECT_TRUE(cleanUp(c.arguments).isNoError());
        EXPECT_EQ(remaining(HKEY_LOCAL_MACHINE).size(), c.machineLeft);
        EXPECT_EQ(remaining(HKEY_CURRENT_USER).size(), c.userLeft);
    }
}

// An entry that does not fit the buffers (a name of more than 260 characters, data of more than
// 2048 bytes) ends the walk: matching entries after it stay, those before it go.
TEST(CompatibilityMode, AnEntryTooLargeForTheBuffersEndsTheWalk)
{
    const std::u16string longName = u"C:\\" + std::u16string(257, u'a');
    struct Case {
        const char* what;
        Entry blocker;
        bool blocks;
    };
    const Case cases[] = {
        {"name of 260", {longName, REG_SZ, kLayer}, false},
        {"name of 261", {longName + u"b", REG_SZ, kLayer}, true},
        {"data of 2048", {u"Other.exe", REG_BINARY, std::string(2048, 'x')}, false},
        {"data of 2049", {u"Other.exe", REG_BINARY, std::string(2049, 'x')}, true},
    };
    for (const Case& c : cases) {
        VelmarTest::ScopedMachineRoot root;
        writeEntries(HKEY_CURRENT_USER,
                     {{u"A\\Velmar.exe", REG_SZ, kLayer}, c.blocker, {u"B\\Velmar.exe", REG_SZ, kLayer}});
        EXPECT_TRUE(cleanUp({}).isNoError()) << c.what;
        const std::vector<std::u16string> left = remaining(HKEY_CURRENT_USER);
        EXPECT_EQ(left.front(), c.blocker.name) << c.what;
        EXPECT_EQ(left.size(), c.blocks ? 2u : 1u) << c.what;
    }
}

// Without the key there is nothing to clean, and the caller learns why.
TEST(CompatibilityMode, AMissingKeyIsARegistryReadError)
{
    VelmarTest::ScopedMachineRoot root;
    ThinSetupTest::LogRecorder log;
    const ThinSetupError error = cleanUp({});
    EXPECT_EQ(error.type, ThinSetupError::kRegistryReadError);
    EXPECT_EQ(error.code, int(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(log.count(Velmar::Services::LogError, QStringLiteral("Error opening compatibility flags key.")), 1);
}

} // namespace
