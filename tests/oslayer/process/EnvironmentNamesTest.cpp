#include "oslayer/CallerEnvironment.h"
#include "helpers/ProcessState.h"

#include <gtest/gtest.h>

#include <string>

// Root's copy of a product program keeps only a part of what a caller may carry: never a name
// that chooses how Qt, the web engine, the session bus or the desktop's folders behave, and never
// one that the caller's list refuses. The product's own names are listed each, never as a family.
TEST(EnvironmentNames, RootKeepsOnlyAPartOfWhatACallerMayCarry)
{
    struct Case {
        const char* name;
        bool caller;
        bool root;
    };
    const Case cases[] = {
        {"PATH", true, true},
        {"LANG", true, true},
        {"LC_ALL", true, true},
        {"VELMAR_MACHINE_ROOT", true, true},
        {"VELMAR_ELEVATION_RESULT", true, true},
        // The account that the service names to the program it starts as root for it: root's
        // copy of the setup must still know whom it acts for once it has cleared its environment.
        {"VELMAR_REQUESTER_UID", true, true},
        // The product's names one by one: no other name of its family passes.
        {"VELMAR_ANYTHING", false, false},
        {"VELMAR_MACHINE_ROOTS", false, false},
        // What the service manager gives the service, which no caller carries.
        {"VELMAR_SERVICE_NAME", false, true},
        {"VELMAR_SERVICE_READY_FD", false, true},
        {"SUDO_UID", true, true},
        {"DISPLAY", true, true},
        {"XAUTHORITY", true, true},
        {"DBUS_SESSION_BUS_ADDRESS", true, false},
        {"XDG_RUNTIME_DIR", true, false},
        {"QTWEBENGINE_DISABLE_SANDBOX", true, false},
        // What the setup sets for itself and the programs it starts inherit.
        {"QT_OPENGL", true, false},
        {"QT_OPENGL_BUGLIST", true, false},
        {"LD_PRELOAD", false, false},
        {"LD_LIBRARY_PATH", false, false},
        {"QT_PLUGIN_PATH", false, false},
        {"GTK_MODULES", false, false},
        {"GCONV_PATH", false, false},
        {"LC_", false, false},
        {"VELMAR_", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oslayer::IsCallerEnvironmentNameAllowed(c.name), c.caller) << c.name;
        EXPECT_EQ(oslayer::IsRootEnvironmentNameAllowed(c.name), c.root) << c.name;
    }
}

// The locale's categories pass by name, each of them; any other LC_ name is refused like any
// unlisted name, and a tool's language never names a file.
TEST(EnvironmentNames, LocaleCategoriesPassByName)
{
    struct Case {
        const char* name;
        bool allowed;
    };
    const Case cases[] = {
        {"LC_ALL", true},       {"LC_CTYPE", true},     {"LC_NUMERIC", true},        {"LC_TIME", true},
        {"LC_COLLATE", true},   {"LC_MONETARY", true},  {"LC_MESSAGES", true},       {"LC_PAPER", true},
        {"LC_NAME", true},      {"LC_ADDRESS", true},   {"LC_TELEPHONE", true},      {"LC_MEASUREMENT", true},
        {"LC_IDENTIFICATION", true},
        {"LC_FOO", false},      {"LC_ALLX", false},     {"LC_all", false},           {"LC_ALL ", false},
        {"LC_TIME_", false},    {"LC__", false},        {"LC_MESSAGES2", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(oslayer::IsLocaleCategoryName(c.name), c.allowed) << c.name;
        EXPECT_EQ(oslayer::IsCallerEnvironmentNameAllowed(c.name), c.allowed) << c.name;
        EXPECT_EQ(oslayer::IsRootEnvironmentNameAllowed(c.name), c.allowed) << c.name;
    }

    std::u16string block;
    {
        const VelmarTest::ScopedEnvironmentVariable paper("LC_PAPER", "de_DE.UTF-8");
        const VelmarTest::ScopedEnvironmentVariable foo("LC_FOO", "de_DE.UTF-8");
        const VelmarTest::ScopedEnvironmentVariable time("LC_TIME", "../../tmp/locale");
        const VelmarTest::ScopedEnvironmentVariable lang("LANG", "fr_FR.UTF-8");
        block = oslayer::SystemToolEnvironment();
    }
    auto has = [&](const std::u16string& entry) { return block.find(entry + u'\0') != std::u16string::npos; };
    EXPECT_TRUE(has(u"LC_PAPER=de_DE.UTF-8"));
    EXPECT_TRUE(has(u"LANG=fr_FR.UTF-8"));
    EXPECT_EQ(block.find(u"LC_FOO"), std::u16string::npos);
    EXPECT_EQ(block.find(u"LC_TIME"), std::u16string::npos) << "a language that names a file";
}
