#include "ThinSetup/util/ThinSetupArgsParser.h"

namespace Velmar {
namespace ThinSetup {

namespace {

const char* const kSwitchNames[ThinSetupArgsParser::kArgumentCount] = {
    "Elevated", "WaitForExit", "CreateTempFolders", "DesktopShortcut", "StartShortcut",
    "Autostart", "Autopatch", "Autoupdate", "TelemOO", "Beta", "IsBetaBuild", "UseStagedUpdate",
    "Handoff", "ForceThinSetupCrash", "ForceCreateTempHandoff", "LogRequiredHandoffFiles",
    "Silent", "Update", "locale", "EulaLocale", "InstallPath", "Version", "SetupConfig",
    "Simulate", "SimulateError", "DowngradeTo", "DisableCrash", "UpdateDataSource",
    "WaitForSystemIdle", "NoLaunch", "ShowThinSetupMinimized", "UnattendedMode",
    "CompatModeRestart", "UIPort", "StagedFiles",
};

using Id = ThinSetupArgsParser::ArgumentId;

// The switches that the setup keeps for itself, in the order they are tried.
const Id kConsumedFlags[] = {
    Id::kElevated, Id::kWaitForExit, Id::kCreateTempFolders, Id::kDesktopShortcut,
    Id::kStartShortcut, Id::kAutopatch, Id::kAutoupdate, Id::kTelemOO, Id::kBeta,
    Id::kIsBetaBuild, Id::kUseStagedUpdate, Id::kHandoff, Id::kForceThinSetupCrash,
    Id::kForceCreateTempHandoff, Id::kLogRequiredHandoffFiles, Id::kUpdate,
    Id::kWaitForSystemIdle, Id::kNoLaunch, Id::kCompatModeRestart,
};
const Id kConsumedValues[] = {
    Id::kLocale,   Id::kEulaLocale,    Id::kInstallPath, Id::kVersion,          Id::kSetupConfig,
    Id::kSimulate, Id::kSimulateError, Id::kDowngradeTo, Id::kUpdateDataSource,
    Id::kUIPort,   Id::kStagedFiles,
};

// The position of `text` among `choices` plus one, compared ignoring case; 0 when absent.
int modeOf(const QString& text, std::initializer_list<const char*> choices)
{
    int mode = 1;
    for (const char* choice : choices) {
        if (text.compare(QLatin1String(choice), Qt::CaseInsensitive) == 0)
            return mode;
        ++mode;
    }
    return 0;
}

} // namespace

ThinSetupArgsParser::ThinSetupArgsParser(int argc, char** argv)
{
    for (int id = 0; id < kArgumentCount; ++id)
        mNames.insert(id, QString::fromLatin1(kSwitchNames[id]));
    parse(argc, argv);
}

void ThinSetupArgsParser::parse(int argc, char** argv)
{
    if (argc < 1 || !argv)
        return;
    mAllArguments.append(QString::fromUtf8(argv[0]));
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromUtf8(argv[i]);
        mAllArguments.append(argument);

        bool consumed = false;
        for (Id id : kConsumedFlags) {
            if ((consumed = matchFlag(id, argument)))
                break;
        }
        for (Id id : kConsumedValues) {
            if (consumed || (consumed = matchValue(id, argument)))
                break;
        }
        if (consumed)
            continue;

        // Recorded here and still handed on to the client.
        matchFlag(kDisableCrash, argument);
        matchFlag(kShowThinSetupMinimized, argument);
        matchFlag(kSilent, argument);
        matchValue(kUnattendedMode, argument);
        matchFlag(kAutostart, argument);
        mPassThroughArguments.append(argument);
    }
}

bool ThinSetupArgsParser::matchFlag(ArgumentId id, const QString& argument)
{
    const QString& name = mNames[id];
    for (const QChar lead : {QLatin1Char('/'), QLatin1Char('-')}) {
        const QString bare = QString(lead) + name;
        if (argument.compare(bare, Qt::CaseInsensitive) == 0) {
            mSpecifiedSwitches.insert(id);
            mFlags[id] = id != kUpdate;
            return true;
        }
        const QString withColon = bare + QLatin1Char(':');
        if (argument.startsWith(withColon, Qt::CaseInsensitive)) {
            mSpecifiedSwitches.insert(id);
            const QStringRef rest = argument.midRef(withColon.size());
            mFlags[id] = id != kUpdate && rest.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            return true;
        }
    }
    return false;
}

bool ThinSetupArgsParser::matchValue(ArgumentId id, const QString& argument)
{
    for (const QChar lead : {QLatin1Char('/'), QLatin1Char('-')}) {
        const QString prefix = QString(lead) + mNames[id] + QLatin1Char(':');
        if (argument.startsWith(prefix, Qt::CaseInsensitive)) {
            mValues[id] = argument.mid(prefix.size());
            return true;
        }
    }
    return false;
}

bool ThinSetupArgsParser::flag(ArgumentId id) const
{
    return id >= 0 && id < kArgumentCount && mFlags[id];
}

QString ThinSetupArgsParser::value(ArgumentId id) const
{
    return id >= 0 && id < kArgumentCount ? mValues[id] : QString();
}

QString ThinSetupArgsParser::argumentName(int id) const
{
    return mNames.value(id);
}

QString ThinSetupArgsParser::argumentString(int id, bool flagForm) const
{
    if (flagForm)
        return QStringLiteral("/%1").arg(argumentName(id));
    return QStringLiteral("/%1:%2").arg(argumentName(id), QStringLiteral("%1"));
}

bool ThinSetupArgsParser::isSilentAutostart() const
{
    return mFlags[kAutostart] && mFlags[kSilent];
}

bool ThinSetupArgsParser::wasSpecified(ArgumentId id) const
{
    return mSpecifiedSwitches.contains(id);
}

int ThinSetupArgsParser::simulateMode() const
{
    return modeOf(mValues[kSimulate], {"install", "update"});
}

int ThinSetupArgsParser::simulateErrorMode() const
{
    return modeOf(mValues[kSimulateError], {"query", "download", "unpack", "uac", "delete"});
}

int ThinSetupArgsParser::unattendedMode() const
{
    return modeOf(mValues[kUnattendedMode], {"Service", "ClientRestart"});
}

} // namespace ThinSetup
} // namespace Velmar
