// The core ini watcher of the self-update service: the file while it exists, else its folder; a
// change reloads the override settings and applies a new check interval at once. The core ini
// lies beside the program, so these cases have a program (and folder) of their own: another test
// process starting meanwhile would read the file.

#include "SelfUpdateTestSupport.h"

#include "services/platform/PlatformServiceFolders.h"
#include "services/settings/SettingsManager.h"

#include <QFile>

using namespace Velmar::Services;
using namespace SelfUpdateTest;

TEST_F(SelfUpdateFixture, CoreIniCreatedChangedDeletedAndCreatedAgain)
{
    const QString ini = PlatformService::yarrocoreIniFilename();
    QFile::remove(ini);
    struct Cleanup {
        QString ini;
        ~Cleanup()
        {
            QFile::remove(ini);
            SettingsManager::instance()->loadOverrideSettings();
        }
    } cleanup {ini};
    SettingsManager::instance()->loadOverrideSettings();

    Service& s = newService();
    DownloaderTest::LogRecorder logs;
    s.startYarroCoreFileWatcher();
    EXPECT_TRUE(logs.anyContains(QStringLiteral("No YarroCore.ini found, monitoring directory: ")));
    EXPECT_TRUE(s.watcher().files().isEmpty());
    EXPECT_EQ(s.watcher().directories().size(), 1);

    struct Step {
        const char* what;
        const char* content; // null: delete the file
        int interval;
        int rechecks;
        bool watchingFile;
    } steps[] = {
        {"created", "[SelfUpdate]\nUpdateCheckIntervalMinutes=15\n", 15, 1, true},
        {"changed to a shorter interval", "[SelfUpdate]\nUpdateCheckIntervalMinutes=1\n", 1, 2, true},
        {"deleted", nullptr, 1, 2, false}, // the settings stay until the file comes back
        {"created again", "[SelfUpdate]\nUpdateCheckIntervalMinutes=7\n", 7, 2, true},
    };
    int reloads = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.content) {
            writeText(ini, step.content);
            ++reloads;
            ASSERT_TRUE(waitUntil([&] {
                return logs.countStartingWith(QStringLiteral("[Velmar Autoupdater] Reloading YarroCore.ini settings.")) >= reloads
                       && s.checkTimer().interval() == step.interval * 60000;
            }));
            ASSERT_TRUE(waitUntil([&] { return s.watcher().files().size() == 1; }));
            EXPECT_TRUE(s.watcher().directories().isEmpty());
        } else {
            QFile::remove(ini);
            ASSERT_TRUE(waitUntil([&] { return logs.anyContains(QStringLiteral("YarroCore.ini was removed.")); }));
            EXPECT_TRUE(s.watcher().files().isEmpty());
            EXPECT_EQ(s.watcher().directories().size(), 1);
        }
        EXPECT_EQ(s.checkTimer().interval(), step.interval * 60000);
        EXPECT_EQ(s.rechecks(), step.rechecks);
    }
    // Each check first syncs the settings once the watcher runs; the logged paths use "\".
    EXPECT_TRUE(logs.anyContains(QStringLiteral("Attempting to monitor for changes to: ") + QString(ini).replace('/', '\\')));
}
