#include "ThinSetup/util/ThinSetupArgsParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using Velmar::ThinSetup::ThinSetupArgsParser;
using Id = ThinSetupArgsParser::ArgumentId;

namespace {

// Parses `args` after a program path, as the setup's main() would see them.
struct Parsed {
    explicit Parsed(std::vector<std::string> args) : storage(std::move(args))
    {
        storage.insert(storage.begin(), "C:/setup/VelmarThinSetupInternal.exe");
        for (std::string& s : storage)
            argv.push_back(s.data());
        parser = std::make_unique<ThinSetupArgsParser>(int(argv.size()), argv.data());
    }
    std::vector<std::string> storage;
    std::vector<char*> argv;
    std::unique_ptr<ThinSetupArgsParser> parser;
};

QStringList qlist(const std::vector<std::string>& items)
{
    QStringList out;
    for (const std::string& s : items)
        out << QString::fromStdString(s);
    return out;
}

struct SwitchCase {
    const char* label;
    std::vector<std::string> args;
    std::vector<Id> trueFlags;              // every other flag must be false
    std::vector<Id> specified;              // every other flag must be unspecified
    std::map<Id, std::string> values;       // every other value must be empty
    std::vector<std::string> passedOn;
};

const SwitchCase kCases[] = {
    {"silent both spellings, handed on", {"/silent", "-SILENT"}, {Id::kSilent}, {Id::kSilent}, {},
     {"/silent", "-SILENT"}},
    {"flag with false", {"/Beta:FALSE"}, {}, {Id::kBeta}, {}, {}},
    {"flag with another text", {"/Beta:yes"}, {}, {Id::kBeta}, {}, {}},
    {"flag with empty text", {"-Beta:"}, {}, {Id::kBeta}, {}, {}},
    {"flag with TRUE", {"/silent:TRUE"}, {Id::kSilent}, {Id::kSilent}, {}, {"/silent:TRUE"}},
    {"value without colon is handed on", {"/locale"}, {}, {}, {}, {"/locale"}},
    {"value with empty text", {"/locale:"}, {}, {}, {}, {}},
    {"value keeps its colons and case", {"-InstallPath:C:\\Program Files\\Velmar"}, {}, {},
     {{Id::kInstallPath, "C:\\Program Files\\Velmar"}}, {}},
    {"Update is consumed without a value", {"/Update", "/Update:true"}, {}, {Id::kUpdate}, {}, {}},
    {"UpdateDataSource is not Update", {"/UpdateDataSource:x"}, {}, {},
     {{Id::kUpdateDataSource, "x"}}, {}},
    {"a longer word matches nothing", {"/Elevatedx"}, {}, {}, {}, {"/Elevatedx"}},
    {"the later one wins", {"/Elevated", "/elevated:false", "/Version:1", "-VERSION:2"}, {},
     {Id::kElevated}, {{Id::kVersion, "2"}}, {}},
    {"the recorded and handed-on switches",
     {"/DisableCrash", "-ShowThinSetupMinimized", "/UnattendedMode:Service", "/Autostart:true",
      "/foo", "plain"},
     {Id::kDisableCrash, Id::kShowThinSetupMinimized, Id::kAutostart},
     {Id::kDisableCrash, Id::kShowThinSetupMinimized, Id::kAutostart},
     {{Id::kUnattendedMode, "Service"}},
     {"/DisableCrash", "-ShowThinSetupMinimized", "/UnattendedMode:Service", "/Autostart:true",
      "/foo", "plain"}},
    {"consumed flags and values",
     {"/WaitForExit", "/CreateTempFolders", "/DesktopShortcut", "/StartShortcut", "/Autopatch",
      "/Autoupdate", "/TelemOO", "/IsBetaBuild", "/UseStagedUpdate", "/Handoff",
      "/ForceThinSetupCrash", "/ForceCreateTempHandoff", "/LogRequiredHandoffFiles",
      "/WaitForSystemIdle", "/NoLaunch", "/CompatModeRestart", "/EulaLocale:de_DE",
      "/SetupConfig:b.json", "/Simulate:install", "/SimulateError:uac", "/DowngradeTo:9.0",
      "/UIPort:4219"},
     {Id::kWaitForExit, Id::kCreateTempFolders, Id::kDesktopShortcut, Id::kStartShortcut,
      Id::kAutopatch, Id::kAutoupdate, Id::kTelemOO, Id::kIsBetaBuild, Id::kUseStagedUpdate,
      Id::kHandoff, Id::kForceThinSetupCrash, Id::kForceCreateTempHandoff,
      Id::kLogRequiredHandoffFiles, Id::kWaitForSystemIdle, Id::kNoLaunch, Id::kCompatModeRestart},
     {Id::kWaitForExit, Id::kCreateTempFolders, Id::kDesktopShortcut, Id::kStartShortcut,
      Id::kAutopatch, Id::kAutoupdate, Id::kTelemOO, Id::kIsBetaBuild, Id::kUseStagedUpdate,
      Id::kHandoff, Id::kForceThinSetupCrash, Id::kForceCreateTempHandoff,
      Id::kLogRequiredHandoffFiles, Id::kWaitForSystemIdle, Id::kNoLaunch, Id::kCompatModeRestart},
     {{Id::kEulaLocale, "de_DE"}, {Id::kSetupConfig, "b.json"}, {Id::kSimulate, "install"},
      {Id::kSimulateError, "uac"}, {Id::kDowngradeTo, "9.0"}, {Id::kUIPort, "4219"}},
     {}},
};

template <typename T>
bool contains(const std::vector<T>& items, T item)
{
    return std::find(items.begin(), items.end(), item) != items.end();
}

} // namespace

TEST(ThinSetupArgsParser, SwitchTable)
{
    for (const SwitchCase& c : kCases) {
        SCOPED_TRACE(c.label);
        Parsed parsed(c.args);
        const ThinSetupArgsParser& p = *parsed.parser;
        std::vector<std::string> all = parsed.storage;
        EXPECT_EQ(p.allArguments(), qlist(all));
        EXPECT_EQ(p.passThroughArguments(), qlist(c.passedOn));
        for (int i = 0; i < ThinSetupArgsParser::kArgumentCount; ++i) {
            const Id id = Id(i);
            SCOPED_TRACE(p.argumentName(id).toStdString());
            EXPECT_EQ(p.flag(id), contains(c.trueFlags, id));
            EXPECT_EQ(p.wasSpecified(id), contains(c.specified, id));
            const auto value = c.values.find(id);
            EXPECT_EQ(p.value(id).toStdString(), value == c.values.end() ? "" : value->second);
        }
    }
}

TEST(ThinSetupArgsParser, EmptyArgumentVectorLeavesBothListsEmpty)
{
    ThinSetupArgsParser p(0, nullptr);
    EXPECT_TRUE(p.allArguments().isEmpty());
    EXPECT_TRUE(p.passThroughArguments().isEmpty());

    char program[] = "setup.exe";
    char* argv[] = {program, nullptr};
    ThinSetupArgsParser only(1, argv);
    EXPECT_EQ(only.allArguments(), QStringList{"setup.exe"});
    EXPECT_TRUE(only.passThroughArguments().isEmpty());
}

TEST(ThinSetupArgsParser, ArgumentsAreReadAsUtf8WithReplacement)
{
    const std::string big(64 * 1024, 'a');
    Parsed parsed({"/InstallPath:C:/Spiele/\xC3\xBC\xFF", "-locale:" + big, "\xC3(x"});
    const ThinSetupArgsParser& p = *parsed.parser;
    EXPECT_EQ(p.value(Id::kInstallPath), QString::fromUtf8("C:/Spiele/\xC3\xBC") + QChar(0xFFFD));
    EXPECT_EQ(p.value(Id::kLocale), QString::fromStdString(big));
    EXPECT_EQ(p.passThroughArguments(), QStringList{QString(QChar(0xFFFD)) + "(x"});
}

TEST(ThinSetupArgsParser, ModesIgnoreCase)
{
    struct ModeCase {
        const char* argument;
        int simulate, simulateError, unattended;
    };
    const ModeCase cases[] = {
        {"/Simulate:UPDATE", 2, 0, 0},        {"/Simulate:Install", 1, 0, 0},
        {"/Simulate:upgrade", 0, 0, 0},       {"/SimulateError:QUERY", 0, 1, 0},
        {"/SimulateError:Download", 0, 2, 0}, {"/SimulateError:unpack", 0, 3, 0},
        {"/SimulateError:UaC", 0, 4, 0},      {"/SimulateError:DELETE", 0, 5, 0},
        {"/SimulateError:other", 0, 0, 0},    {"/UnattendedMode:service", 0, 0, 1},
        {"-UNATTENDEDMODE:clientrestart", 0, 0, 2}, {"/UnattendedMode:", 0, 0, 0},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.argument);
        Parsed parsed({c.argument});
        EXPECT_EQ(parsed.parser->simulateMode(), c.simulate);
        EXPECT_EQ(parsed.parser->simulateErrorMode(), c.simulateError);
        EXPECT_EQ(parsed.parser->unattendedMode(), c.unattended);
    }
}

TEST(ThinSetupArgsParser, NamesAndComposedSwitches)
{
    Parsed parsed({});
    const ThinSetupArgsParser& p = *parsed.parser;
    EXPECT_EQ(p.argumentName(Id::kLocale), "locale");
    EXPECT_EQ(p.argumentName(Id::kCompatModeRestart), "CompatModeRestart");
    EXPECT_EQ(p.argumentName(-1), "");
    EXPECT_EQ(p.argumentName(ThinSetupArgsParser::kArgumentCount), "");

    EXPECT_EQ(p.argumentString(Id::kCompatModeRestart, true), "/CompatModeRestart");
    EXPECT_EQ(p.argumentString(Id::kCompatModeRestart, false), "/CompatModeRestart:%1");
    // The value form is a template for the caller's substitution, even of texts holding "%".
    EXPECT_EQ(p.argumentString(Id::kInstallPath, false).arg("C:/100%1"), "/InstallPath:C:/100%1");
}

TEST(ThinSetupArgsParser, SilentAutostartNeedsBoth)
{
    EXPECT_TRUE(Parsed({"/Autostart", "-silent:true"}).parser->isSilentAutostart());
    EXPECT_FALSE(Parsed({"/Autostart", "/Silent:false"}).parser->isSilentAutostart());
    EXPECT_FALSE(Parsed({"/Silent"}).parser->isSilentAutostart());
}
