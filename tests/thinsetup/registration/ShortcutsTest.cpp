// The shortcuts of an install: which are made for each choice of the two flags, where they point,
// and the translated names of the error reporter's and the uninstaller's.
#include "tests/thinsetup/support/InstallMachine.h"

#include "services/common/VelmarTranslator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

static void initSetupResources()
{
    Q_INIT_RESOURCE(ThinSetup);
}

using Velmar::ThinSetup::ThinSetupError;

namespace {

std::map<std::string, std::string> readShortcut(const QString& path)
{
    std::map<std::string, std::string> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const int at = line.indexOf('=');
        if (at > 0)
            values[line.left(at).toStdString()] = line.mid(at + 1).toStdString();
    }
    return values;
}

TEST(Shortcuts, EachFlagMakesItsShortcutsWithTheTranslatedNames)
{
    initSetupResources();
    VelmarTranslator translator;
    ASSERT_TRUE(translator.loadLocale(QStringLiteral(":/Resources/lang/ThinSetupStrings_"), QStringLiteral("de_DE"),
                                      QStringLiteral(".xml")));
    QCoreApplication::installTranslator(&translator);

    struct Case {
        bool startMenu;
        bool desktop;
    };
    for (const Case c : {Case {true, true}, Case {false, true}, Case {true, false}, Case {false, false}}) {
        SCOPED_TRACE(std::string("start menu ") + (c.startMenu ? "on" : "off") + ", desktop " + (c.desktop ? "on" : "off"));
        InstallTest::InstallMachine machine;
        machine.ctl().installArguments.startMenuShortcut = c.startMenu;
        machine.ctl().installArguments.desktopShortcut = c.desktop;
        ASSERT_TRUE(machine.ctl().createShortcuts(machine.install()).isNoError());

        const QString programs =
            QString::fromStdString(machine.root.at("C/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmar"));
        const QString desktop = QString::fromStdString(machine.root.at("C/Users/Public/Desktop/Velmar.lnk"));
        // The start-menu folder is made whenever any shortcut is wanted.
        EXPECT_EQ(QFileInfo(programs).isDir(), c.startMenu || c.desktop);
        const std::tuple<QString, QString, QString> startMenuLinks[] = {
            {programs + QStringLiteral("/Velmar.lnk"), QStringLiteral("Velmar.exe"), QStringLiteral("Velmar")},
            {programs + QStringLiteral("/Velmar-Fehlerberichterstattung.lnk"), QStringLiteral("VelmarER.exe"),
             QStringLiteral("Velmar-Fehlerberichterstattung")},
            {programs + QStringLiteral("/Velmar deinstallieren.lnk"), QStringLiteral("VelmarUninstall.exe"),
             QStringLiteral("Velmar deinstallieren")},
        };
        const int expectedInFolder = c.startMenu ? 3 : 0;
        EXPECT_EQ(QDir(programs).entryList(QDir::Files).size(), expectedInFolder);
        for (const auto& link : startMenuLinks) {
            const auto values = readShortcut(std::get<0>(link));
            ASSERT_EQ(values.empty(), !c.startMenu) << std::get<0>(link).toStdString();
            if (!c.startMenu)
                continue;
            EXPECT_EQ(values.at("target"), machine.installed(std::get<1>(link)).toStdString());
            EXPECT_EQ(values.at("description"), std::get<2>(link).toStdString());
            EXPECT_EQ(values.at("folder"), machine.install().toStdString());
        }
        const auto onDesktop = readShortcut(desktop);
        ASSERT_EQ(onDesktop.empty(), !c.desktop);
        if (c.desktop) {
            EXPECT_EQ(onDesktop.at("target"), machine.installed(QStringLiteral("Velmar.exe")).toStdString());
            EXPECT_EQ(onDesktop.at("description"), "Velmar");
            EXPECT_EQ(onDesktop.at("folder"), machine.install().toStdString());
        }
    }
    QCoreApplication::removeTranslator(&translator);
}

TEST(Shortcuts, EveryLanguageNamesBothShortcuts)
{
    initSetupResources();
    for (const char* locale : {"en_US", "de_DE", "no_NO", "zh_TW"}) {
        QFile file(QStringLiteral(":/Resources/lang/ThinSetupStrings_%1.xml").arg(QLatin1String(locale)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << locale;
        const QByteArray table = file.readAll();
        EXPECT_TRUE(table.contains("Key=\"velmar_installer_vrx_display_name\"")) << locale;
        EXPECT_TRUE(table.contains("Key=\"velmar_installer_uninstall_display_name\"")) << locale;
    }
}

} // namespace
