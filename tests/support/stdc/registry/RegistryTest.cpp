#include "support/stdc/SingletonRegistry.h"

#include "helpers/CaseRunner.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Yarro::StdC;

namespace {

constexpr const char* kExecChildVariable = "STDC_REGISTRY_EXEC_CHILD";
constexpr std::uint32_t kOldImageKey = 9;

struct MainObject {
    SingletonRegistry::Entry entry;
    int owner;
};

MainObject mainObject {{}, 1};
SingletonRegistry::Entry* createMainObject() { return &mainObject.entry; }

std::string registryName()
{
    char name[SingletonRegistry::kNameCapacity];
    SingletonRegistry::FormatName(name, static_cast<std::uint32_t>(getpid()));
    return name;
}

const char* registryVariable() { return std::getenv(registryName().c_str()); }

// Drops this module's uses until it lets go of the registry (bounded: a module holding entries
// keeps it).
void detachThisModule()
{
    for (int i = 0; i < 8 && registryVariable(); ++i)
        SingletonRegistry::Release();
}

class Fixture {
public:
    Fixture() : m_handle(dlopen(STDC_REGISTRY_FIXTURE, RTLD_NOW | RTLD_LOCAL))
    {
        if (!m_handle)
            return;
        getOrCreate = reinterpret_cast<decltype(getOrCreate)>(dlsym(m_handle, "FixtureGetOrCreate"));
        releaseEntry = reinterpret_cast<decltype(releaseEntry)>(dlsym(m_handle, "FixtureReleaseEntry"));
        ownerOf = reinterpret_cast<decltype(ownerOf)>(dlsym(m_handle, "FixtureOwnerOf"));
    }
    ~Fixture() { close(); }
    void close()
    {
        if (m_handle)
            dlclose(m_handle);
        m_handle = nullptr;
    }
    bool loaded() const { return m_handle && getOrCreate && releaseEntry && ownerOf; }

    SingletonRegistry::Entry* (*getOrCreate)(unsigned, bool) = nullptr;
    bool (*releaseEntry)(SingletonRegistry::Entry*) = nullptr;
    int (*ownerOf)(SingletonRegistry::Entry*) = nullptr;

private:
    void* m_handle;
};

} // namespace

TEST(SingletonRegistry, NameCarriesTheProcessIdInEightHexDigits)
{
    char name[SingletonRegistry::kNameCapacity];
    SingletonRegistry::FormatName(name, 0x12AB);
    EXPECT_STREQ(name, "SingleMgrMutex000012ab");
    SingletonRegistry::FormatName(name, 0xFFFFFFFFu);
    EXPECT_STREQ(name, "SingleMgrMutexffffffff");
}

TEST(SingletonRegistry, TwoModulesShareOneEntryAndTheLastReleaseRemovesTheVariable)
{
    ASSERT_TRUE(SingletonRegistry::Acquire());
    ASSERT_NE(registryVariable(), nullptr) << "the program acquires the registry at start-up";
    Fixture fixture;
    ASSERT_TRUE(fixture.loaded()) << dlerror();

    SingletonRegistry::Entry* fromMain = SingletonRegistry::GetOrCreate(0xFE2C3BB, createMainObject);
    ASSERT_EQ(fromMain, &mainObject.entry);
    SingletonRegistry::Entry* fromModule = fixture.getOrCreate(0xFE2C3BB, true);
    EXPECT_EQ(fromModule, fromMain) << "the module made a second registry";
    EXPECT_EQ(fromMain->mnRefCount, 2u);

    // The other way round: created by the module, found by the program without a factory.
    SingletonRegistry::Entry* moduleOwned = fixture.getOrCreate(7, true);
    ASSERT_NE(moduleOwned, nullptr);
    EXPECT_EQ(SingletonRegistry::GetOrCreate(7, nullptr), moduleOwned);
    EXPECT_EQ(fixture.ownerOf(moduleOwned), 2);
    EXPECT_EQ(SingletonRegistry::GetOrCreate(8, nullptr), nullptr);

    EXPECT_FALSE(SingletonRegistry::ReleaseEntry(fromMain));
    EXPECT_TRUE(fixture.releaseEntry(fromModule));
    EXPECT_FALSE(fixture.releaseEntry(moduleOwned));
    EXPECT_TRUE(SingletonRegistry::ReleaseEntry(moduleOwned));
    EXPECT_EQ(SingletonRegistry::GetOrCreate(0xFE2C3BB, nullptr), nullptr) << "entry was unlinked";

    // The program lets go first; the module's copy still holds the registry.
    detachThisModule();
    ASSERT_NE(registryVariable(), nullptr);
    fixture.close();
    EXPECT_EQ(registryVariable(), nullptr) << "the last module's release leaves the variable behind";

    // A fresh registry comes up on the next use.
    ASSERT_NE(SingletonRegistry::GetOrCreate(0xFE2C3BB, createMainObject), nullptr);
    EXPECT_NE(registryVariable(), nullptr);
    EXPECT_TRUE(SingletonRegistry::ReleaseEntry(&mainObject.entry));
}

// The environment is outside input: a value that is not a head made by this program image is
// treated as no registry, never followed.
TEST(SingletonRegistry, IgnoresAddressesItDidNotMake)
{
    void* unmapped = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(unmapped, MAP_FAILED);
    munmap(unmapped, 4096);
    alignas(16) static unsigned char zeros[256] = {};
    char stale[32];
    char readable[32];
    std::snprintf(stale, sizeof(stale), "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(unmapped));
    std::snprintf(readable, sizeof(readable), "%" PRIxPTR, reinterpret_cast<std::uintptr_t>(zeros));
    const char* values[] = {"", "zz", "0", "00000000000000000", "1", "-10", "10 ", "ffffffffffffffff", stale, readable};
    const std::string name = registryName();
    for (const char* value : values) {
        SCOPED_TRACE(std::string("value '") + value + "'");
        detachThisModule();
        ASSERT_EQ(registryVariable(), nullptr);
        setenv(name.c_str(), value, 1);
        ASSERT_TRUE(SingletonRegistry::Acquire());
        ASSERT_NE(registryVariable(), nullptr);
        EXPECT_STRNE(registryVariable(), value);
        SingletonRegistry::Entry* entry = SingletonRegistry::GetOrCreate(3, createMainObject);
        ASSERT_EQ(entry, &mainObject.entry);
        EXPECT_TRUE(SingletonRegistry::ReleaseEntry(entry));
    }
    detachThisModule();
    EXPECT_EQ(registryVariable(), nullptr);
}

// exec in place keeps the process id, so the next program image meets the variable the last one
// left; it must make a registry of its own.
TEST(SingletonRegistry, ExecInPlaceStartsAFreshRegistry)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A registry of this process id, as the old image holds it at exec. The attachment copied
        // from the parent is named after the parent's id: let go of it first.
        for (int i = 0; i < 8; ++i)
            SingletonRegistry::Release();
        if (!SingletonRegistry::Acquire() || !registryVariable() ||
            !SingletonRegistry::GetOrCreate(kOldImageKey, createMainObject))
            _exit(3);
        setenv(kExecChildVariable, registryVariable(), 1);
        execl("/proc/self/exe", "stdc_registry", static_cast<char*>(nullptr));
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no registry before exec, 4: exec failed, 1: stale head used";
}

namespace {

// The program run again by exec: its start-up already acquired the registry, which must not be the
// old image's (the new head may still land at the old address).
int runAsExecChild()
{
    if (!registryVariable() || SingletonRegistry::GetOrCreate(kOldImageKey, nullptr))
        return 1;
    SingletonRegistry::Entry* entry = SingletonRegistry::GetOrCreate(5, createMainObject);
    return entry == &mainObject.entry && SingletonRegistry::ReleaseEntry(entry) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv(kExecChildVariable))
        return runAsExecChild();
    testing::InitGoogleTest(&argc, argv);
    return VelmarTest::runAllTests();
}
