// The name registry: every definition made with the full constructor can be found by its key,
// without regard to case, for exactly as long as it lives; lookups and changes may come from
// several threads at once.
#include "services/settings/SettingDefinitions.h"
#include "services/settings/Setting.h"
#include "services/settings/SettingsManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using Velmar::Services::Setting;
using Velmar::Services::SettingsManager;
using Velmar::Services::Variant;

namespace {

const Setting* lookUp(const QString& key)
{
    const Setting* found = nullptr;
    return SettingsManager::getSettingByName(key, &found) ? found : nullptr;
}

std::unique_ptr<Setting> makeDefinition(const QString& key,
                                        Setting::Scope scope = Setting::LocalMachine)
{
    return std::make_unique<Setting>(key, Variant::Int, Variant(1), scope, Setting::ReadWrite,
                                     Setting::NoEncryption);
}

TEST(SettingRegistry, FindsAKeyWhateverItsCase)
{
    for (const char* key : {"LogDebug", "logdebug", "LOGDEBUG"})
        EXPECT_EQ(lookUp(key), &Velmar::Services::SETTING_LogDebug) << key;
    const Setting* untouched = &Velmar::Services::SETTING_LogDebug;
    EXPECT_FALSE(SettingsManager::getSettingByName("LogDebug", nullptr));
    EXPECT_FALSE(SettingsManager::getSettingByName("NoSuchSettingAnywhere", &untouched));
    EXPECT_EQ(untouched, &Velmar::Services::SETTING_LogDebug);
}

TEST(SettingRegistry, OverrideMapAnswersFirstAndIsFreedWithItsLastEntry)
{
    auto local = makeDefinition("RegistryProbeShared");
    auto overriding = makeDefinition("registryprobeshared", Setting::Override);
    EXPECT_EQ(lookUp("RegistryProbeShared"), overriding.get());
    overriding.reset();
    // The other map's entry was never replaced.
    EXPECT_EQ(lookUp("RegistryProbeShared"), local.get());

    auto lastOverride = makeDefinition("RegistryProbeOverrideOnly", Setting::Override);
    EXPECT_EQ(lookUp("REGISTRYPROBEOVERRIDEONLY"), lastOverride.get());
    lastOverride.reset();
    EXPECT_EQ(lookUp("RegistryProbeOverrideOnly"), nullptr);
    // A map made again after being freed works as before.
    auto again = makeDefinition("RegistryProbeOverrideOnly", Setting::Override);
    EXPECT_EQ(lookUp("RegistryProbeOverrideOnly"), again.get());
}

TEST(SettingRegistry, LaterDefinitionUnderTheSameKeyWinsForGood)
{
    auto earlier = makeDefinition("RegistryProbeCase");
    auto later = makeDefinition("REGISTRYPROBECASE");
    EXPECT_EQ(lookUp("registryprobecase"), later.get());
    // The earlier one leaving does not take the later one's entry with it.
    auto earlierCopy = std::make_unique<Setting>(*earlier);
    earlier.reset();
    earlierCopy.reset();
    EXPECT_EQ(lookUp("registryprobecase"), later.get());
    later.reset();
    EXPECT_EQ(lookUp("RegistryProbeCase"), nullptr);
}

TEST(SettingRegistry, DefaultAndCopiedDefinitionsStayOutOfTheRegistry)
{
    const Setting unnamed;
    EXPECT_EQ(lookUp(""), nullptr);
    EXPECT_EQ(unnamed.type(), Variant::String);
    EXPECT_EQ(unnamed.defaultValue().type(), Variant::String);
    EXPECT_FALSE(unnamed.defaultValue().isNull());
    EXPECT_EQ(unnamed.scope(), Setting::LocalMachine);
    EXPECT_EQ(unnamed.mutability(), Setting::ReadWrite);
    EXPECT_EQ(unnamed.encryption(), Setting::NoEncryption);

    Setting original("RegistryProbeCopied", Variant::Bool, Variant(true), Setting::LocalUser,
                     Setting::ReadOnly, Setting::EncryptedAES256);
    original.updateDefaultValue(Variant(false));
    {
        const Setting copy(original);
        EXPECT_EQ(copy.name(), original.name());
        EXPECT_EQ(copy.type(), Variant::Bool);
        EXPECT_EQ(bool(copy.defaultValue()), false);
        EXPECT_EQ(copy.scope(), Setting::LocalUser);
        EXPECT_EQ(copy.mutability(), Setting::ReadOnly);
        EXPECT_EQ(copy.encryption(), Setting::EncryptedAES256);
        EXPECT_TRUE(copy.hasDefaultValueUpdated());
        EXPECT_EQ(copy.parent(), nullptr);
        EXPECT_EQ(lookUp("RegistryProbeCopied"), &original);
    }
    EXPECT_EQ(lookUp("RegistryProbeCopied"), &original);
}

TEST(SettingRegistry, UpdatingTheDefault)
{
    Setting definition("RegistryProbeDefault", Variant::Int, Variant(3), Setting::LocalMachine,
                       Setting::ReadOnly, Setting::NoEncryption);
    definition.updateDefaultValue(Variant());
    EXPECT_FALSE(definition.hasDefaultValueUpdated());
    EXPECT_EQ(int(definition.defaultValue()), 3);
    definition.updateDefaultValue(Variant(3));
    EXPECT_TRUE(definition.hasDefaultValueUpdated());
    definition.updateDefaultValue(Variant(9));
    EXPECT_EQ(int(definition.defaultValue()), 9);
}

TEST(SettingRegistry, MetaTypeCopiesADefinition)
{
    const int id = qRegisterMetaType<Setting>("Velmar::Services::Setting");
    EXPECT_STREQ(QMetaType::typeName(id), "Velmar::Services::Setting");
    const Setting original("RegistryProbeMeta", Variant::String, Variant("x"), Setting::LocalUser,
                           Setting::ReadWrite, Setting::Encrypted);
    const QVariant carried = QVariant::fromValue(original);
    const Setting copy = carried.value<Setting>();
    EXPECT_EQ(copy.name(), QStringLiteral("RegistryProbeMeta"));
    EXPECT_EQ(copy.encryption(), Setting::Encrypted);
    EXPECT_EQ(lookUp("RegistryProbeMeta"), &original);
    EXPECT_TRUE(qobject_cast<const Setting*>(&original));
}

// Run-time definitions (core ini product overrides, the offline login cache) come and go while
// other threads look keys up; the override map is made and freed many times over.
TEST(SettingRegistry, DefinitionsComeAndGoWhileOtherThreadsLookUp)
{
    constexpr int kWriters = 4;
    constexpr int kRounds = 300;
    std::atomic<int> writersLeft {kWriters};
    std::atomic<bool> wrongAnswer {false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([w, &writersLeft, &wrongAnswer] {
            const QString key = QStringLiteral("RegistryProbeThread%1").arg(w);
            for (int round = 0; round < kRounds; ++round) {
                auto definition = makeDefinition(key, Setting::Override);
                if (lookUp(key.toUpper()) != definition.get())
                    wrongAnswer = true;
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&writersLeft, &wrongAnswer] {
            while (writersLeft > 0) {
                // The answer may already be gone (its writer owns it): only ask.
                lookUp("RegistryProbeThread0");
                if (lookUp("logdebug") != &Velmar::Services::SETTING_LogDebug)
                    wrongAnswer = true;
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_FALSE(wrongAnswer);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(lookUp(QStringLiteral("RegistryProbeThread%1").arg(w)), nullptr);
}

// The configuration and the core ini replace defaults while other threads already read settings:
// a reader sees either the old or the new text, never a torn one (ASan and TSan watch the copies).
TEST(SettingRegistry, DefaultsAreReplacedWhileOtherThreadsReadThem)
{
    Setting definition("RegistryProbeMovingDefault", Variant::String, Variant(QStringLiteral("first")),
                       Setting::LocalMachine, Setting::ReadOnly, Setting::NoEncryption);
    const QString texts[] = {QStringLiteral("first"), QString(64, QLatin1Char('a')), QString(64, QLatin1Char('b'))};
    std::atomic<bool> writing {true};
    std::atomic<bool> wrongAnswer {false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (writing) {
                const QString seen = definition.defaultValue().toString();
                if (seen != texts[0] && seen != texts[1] && seen != texts[2])
                    wrongAnswer = true;
            }
        });
    }
    for (int round = 0; round < 20000; ++round)
        definition.updateDefaultValue(Variant(texts[1 + round % 2]));
    writing = false;
    for (std::thread& t : readers)
        t.join();
    EXPECT_FALSE(wrongAnswer);
    EXPECT_TRUE(definition.hasDefaultValueUpdated());
}

} // namespace
