// Reads and writes through the setting functions: the lookup order, conversion to the declared
// type, change detection and its signal, failures that are logged, cookies, and all of it from
// several threads at once.
#include "SettingsTestSupport.h"

#include "TelemetryAPI/dev/source/GetTelemetryInterface.h"
#include "services/platform/TrustedClock.h"
#include "services/settings/SettingDefinitions.h"
#include "services/settings/SettingsManager.h"

#include <QDateTime>
#include <QNetworkCookie>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Velmar::Services;
using namespace SettingsTest;

namespace {

SettingsManager* manager()
{
    return SettingsManager::instance();
}

QVariant stored(const Setting& definition)
{
    return manager()->settingsFor(definition.scope())->value(definition.name());
}

TEST(SettingReads, TakeOverrideThenScopeThenDefault)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        Setting machine(QStringLiteral("RwProbeLayered"), Variant::String, Variant("default"),
                        Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
        EXPECT_EQ(readSetting(machine).toString(), "default");
        writeSetting(machine, Variant("stored"));
        EXPECT_EQ(readSetting(machine).toString(), "stored");

        // A value under the same key in the override store wins over the machine file.
        auto* overriding = new Setting(QStringLiteral("RwProbeLayered"), Variant::String, Variant(""),
                                       Setting::Override, Setting::ReadWrite, Setting::NoEncryption);
        writeSetting(*overriding, Variant("override"));
        EXPECT_EQ(readSetting(machine).toString(), "override");
        EXPECT_EQ(stored(machine).toString(), "stored");
        manager()->unloadOverrideSettings(); // deletes the run-time override definition
        EXPECT_EQ(readSetting(machine).toString(), "stored");

        // A user setting without a user store answers its default.
        EXPECT_EQ(readSetting(SETTING_EnableDownloaderSafeMode).toQVariant(), QVariant(true));
        // Server-side settings read their defaults until the session's cache has a result.
        EXPECT_EQ(readSetting(SETTING_EnableCloudSaves).toQVariant(), QVariant(true));
        EXPECT_FALSE(SettingsManager::areServerUserSettingsLoaded());

        // A read-only setting (where the program connects, what it downloads) is never taken from
        // the machine's file, which every account may write: only an override or its default.
        manager()->settingsFor(Setting::LocalMachine)->setValue(SETTING_BootstrapOverrideUpdateDownloadLocation.name(),
                                                                "http://127.0.0.1:9/theirs.zip");
        EXPECT_EQ(readSetting(SETTING_BootstrapOverrideUpdateDownloadLocation).toString(),
                  SETTING_BootstrapOverrideUpdateDownloadLocation.defaultValue().toQVariant().toString());

        // A stored value of another type comes back as stored.
        manager()->settingsFor(Setting::LocalMachine)->setValue("AcceptedEULAVersion", "12");
        EXPECT_EQ(readSetting(SETTING_ACCEPTEDEULAVERSION).toQVariant(), QVariant("12"));
        EXPECT_EQ(static_cast<int>(readSetting(SETTING_ACCEPTEDEULAVERSION)), 0);
    });
}

TEST(SettingReads, FindTheDefinitionByKeyInAnyCase)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        writeSetting(SETTING_AUTOUPDATE, Variant(true));
        for (const char* key : {"AutoUpdate", "autoupdate", "AUTOUPDATE"})
            EXPECT_EQ(readSetting(QString(key)).toQVariant(), QVariant(true)) << key;
        EXPECT_TRUE(readSetting(QStringLiteral("NoSuchSetting")).isNull());
        EXPECT_TRUE(isSettingSupported("RestrictedAccessMode"));
        EXPECT_TRUE(isSettingSupported("MaxDownloadRateBpsInGame"));
        EXPECT_FALSE(isSettingSupported("restrictedaccessmode"));
    });
}

TEST(SettingWrites, ConvertDetectChangesAndLogFailures)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        ChangeRecorder changes;
        StatementRecorder log;
        const Setting& eula = SETTING_ACCEPTEDEULAVERSION; // Int, machine, read-write

        writeSetting(eula, Variant("7"));
        EXPECT_EQ(stored(eula), QVariant(7));
        EXPECT_EQ(stored(eula).type(), QVariant::Int);
        ASSERT_EQ(changes.changes.size(), 1u);
        EXPECT_EQ(changes.changes[0].first, "AcceptedEULAVersion");
        EXPECT_EQ(changes.changes[0].second.toQVariant(), QVariant(7));

        writeSetting(eula, Variant(7)); // equal: no signal
        EXPECT_EQ(changes.changes.size(), 1u);

        // Refused values leave the stored one alone; a text beyond 32 bits is refused, not cut.
        const Setting unsignedProbe(QStringLiteral("RwProbeUnsigned"), Variant::UInt, Variant(QVariant(0u)),
                                    Setting::LocalMachine, Setting::ReadWrite, Setting::NoEncryption);
        writeSetting(unsignedProbe, Variant("7"));
        const struct {
            const Setting* definition;
            Variant value;
            const char* error;
        } refused[] = {
            {&eula, Variant("x"), "FailedConvert"},
            {&eula, Variant(), "InvalidConvert"},
            {&eula, Variant("5000000000"), "FailedConvert"},
            {&eula, Variant("-2147483649"), "FailedConvert"},
            {&unsignedProbe, Variant("4294967296"), "FailedConvert"},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.value.toString().toStdString());
            StatementRecorder refusals;
            writeSetting(*r.definition, r.value);
            EXPECT_TRUE(refusals.has(LogError, QStringLiteral("Writing setting '%1' failed with error :%2")
                                                   .arg(r.definition->name(), QString::fromLatin1(r.error))));
            EXPECT_EQ(stored(*r.definition).toString().toStdString(), "7");
        }
        EXPECT_EQ(changes.changes.size(), 2u);

        // Writes that no store can take are failures, not silent losses.
        writeSetting(SETTING_EnableDownloaderSafeMode, Variant(false)); // no user store loaded
        EXPECT_TRUE(log.has(LogError, "Writing setting 'EnableDownloaderSafeMode' failed with error :SetFailed"));
        writeSetting(SETTING_EnableCloudSaves, Variant(false)); // nothing loaded from the service
        EXPECT_TRUE(log.has(LogError, "Writing setting 'cloud_saves_enabled' failed with error :SetFailed"));
        EXPECT_EQ(changes.changes.size(), 2u);
    });
}

TEST(SettingWrites, ReadOnlyWritesChangeOnlyTheDefault)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        ChangeRecorder changes;
        const Setting& logDebug = SETTING_LogDebug; // Bool, machine, read-only
        for (bool value : {true, true}) {
            writeSetting(logDebug, Variant(value));
            EXPECT_EQ(logDebug.defaultValue().toQVariant(), QVariant(true));
        }
        EXPECT_EQ(changes.changes.size(), 2u) << "every read-only write announces itself";
        EXPECT_FALSE(manager()->settingsFor(Setting::LocalMachine)->contains("LogDebug"));
        EXPECT_TRUE(manager()->isSettingSpecified(logDebug));
        EXPECT_TRUE(static_cast<bool>(readSetting(logDebug)));
    });
}

TEST(SettingWrites, ResetDeleteAndIsDefault)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        const Session::SessionRef session = makeSession("55");
        const Setting& safeMode = SETTING_EnableDownloaderSafeMode; // user store
        EXPECT_TRUE(isDefault(safeMode, session));
        EXPECT_FALSE(manager()->isSettingSpecified(safeMode));
        writeSetting(safeMode, Variant(false), session);
        EXPECT_FALSE(isDefault(safeMode, session));
        EXPECT_TRUE(manager()->isSettingSpecified(safeMode));
        reset(safeMode, session);
        EXPECT_TRUE(isDefault(safeMode, session));
        EXPECT_TRUE(manager()->isSettingSpecified(safeMode)) << "a reset stores the default";

        ChangeRecorder changes;
        deleteSetting(safeMode, session);
        EXPECT_FALSE(manager()->isSettingSpecified(safeMode));
        ASSERT_EQ(changes.changes.size(), 1u);
        EXPECT_TRUE(changes.changes[0].second.isNull());
        EXPECT_FALSE(SettingsManager::unset(SETTING_EnableCloudSaves));
        EXPECT_EQ(changes.changes.size(), 1u);
    });
}

TEST(SettingWrites, CookiesAreStoredWholeAndStampTheRememberMeTime)
{
    inFreshMachine([] {
        SettingsManager::init(QString());
        QNetworkCookie cookie("remid", "a%2Fb%1c");
        cookie.setDomain(".example.com");
        cookie.setPath("/p");
        cookie.setExpirationDate(QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC));
        const QString text = "a%2Fb%1c||.example.com||2030-01-02T03:04:05Z||/p";
        const qint64 before = TrustedClock::instance()->nowUTC().toMSecsSinceEpoch() / 1000;

        saveCookieToSetting(SETTING_VelmarSessionKey, cookie); // any other key: the text only
        EXPECT_EQ(readSetting(SETTING_VelmarSessionKey).toString(), text);
        EXPECT_EQ(static_cast<unsigned long long>(readSetting(SETTING_REMEMBERME_TFA_TIMESTAMP)), 0u);

        for (const Setting* target : {&SETTING_REMEMBER_ME_PROD, &SETTING_REMEMBER_ME_INT,
                                      &SETTING_TFAID_PROD, &SETTING_TFAID_INT}) {
            SCOPED_TRACE(target->name().toStdString());
            writeSetting(SETTING_REMEMBERME_TFA_TIMESTAMP, Variant(quint64(0)));
            saveCookieToSetting(*target, cookie);
            EXPECT_EQ(readSetting(*target).toString(), text);
            const unsigned long long stamp = readSetting(SETTING_REMEMBERME_TFA_TIMESTAMP);
            EXPECT_GE(stamp, static_cast<unsigned long long>(before));
            EXPECT_LE(stamp, static_cast<unsigned long long>(before + 60));
        }
    });
}

// Readers and writers of every scope while another thread switches sessions and removes values.
TEST(SettingThreads, ReadsWritesSwitchesAndRemovalsRunTogether)
{
    inFreshMachine([] {
        // As in the programs, telemetry is up before the settings: starting it sets the C
        // library's time zone up, under a lock of the C library that ThreadSanitizer cannot see.
        GetTelemetryInterface();
        SettingsManager::init(QString());
        const std::vector<const Setting*> written = {
            &SETTING_AUTOUPDATE, &SETTING_ACCEPTEDEULAVERSION, &SETTING_KEEPINSTALLERS,
            &SETTING_EnableDownloaderSafeMode, &SETTING_LOGINEMAIL,
            &SETTING_MOST_RECENT_USER_NAME_PROD_SECURE};
        // Each user's file is made and repaired once before the threads start.
        for (int user = 0; user < 3; ++user)
            readSetting(SETTING_EnableDownloaderSafeMode, makeSession(QString::number(user)));
        std::atomic<bool> stop {false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 150; ++i) {
                    const Setting& definition = *written[(i + t) % written.size()];
                    if (definition.type() == Variant::Bool)
                        writeSetting(definition, Variant((i & 1) == 0));
                    else if (definition.type() == Variant::Int)
                        writeSetting(definition, Variant(i));
                    else
                        writeSetting(definition, Variant(QString("value %1").arg(i)));
                    readSetting(definition);
                    readSetting(SETTING_EnableCloudSaves);
                    readSetting(SETTING_LogDebug);
                }
            });
        threads.emplace_back([&] {
            while (!stop.load())
                for (const Setting* definition : written)
                    readSetting(*definition);
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                readSetting(SETTING_EnableDownloaderSafeMode, makeSession(QString::number(i % 3)));
                deleteSetting(*written[i % written.size()]);
                if (i % 10 == 9) {
                    manager()->sync();
                    manager()->onLogout();
                }
            }
        });
        for (std::size_t i = 0; i + 2 < threads.size(); ++i)
            threads[i].join();
        stop = true;
        for (std::size_t i = threads.size() - 2; i < threads.size(); ++i)
            threads[i].join();
        // Everything still reads and writes afterwards.
        writeSetting(SETTING_AUTOUPDATE, Variant(true));
        EXPECT_TRUE(static_cast<bool>(readSetting(SETTING_AUTOUPDATE)));
        writeSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE, Variant("after"));
        EXPECT_EQ(readSetting(SETTING_MOST_RECENT_USER_NAME_PROD_SECURE).toString(), "after");
    });
}

} // namespace
