#pragma once

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>

namespace Velmar {
namespace ThinSetup {

// The setup's command line as typed switch values, every argument, and the arguments that go on
// to the client the setup launches.
class ThinSetupArgsParser : public QObject {
    Q_OBJECT

public:
    enum ArgumentId {
        kElevated = 0,
        kWaitForExit = 1,
        kCreateTempFolders = 2,
        kDesktopShortcut = 3,
        kStartShortcut = 4,
        kAutostart = 5,
        kAutopatch = 6,
        kAutoupdate = 7,
        kTelemOO = 8,
        kBeta = 9,
        kIsBetaBuild = 10,
        kUseStagedUpdate = 11,
        kHandoff = 12,
        kForceThinSetupCrash = 13,
        kForceCreateTempHandoff = 14,
        kLogRequiredHandoffFiles = 15,
        kSilent = 16,
        kUpdate = 17,
        kLocale = 18,
        kEulaLocale = 19,
        kInstallPath = 20,
        kVersion = 21,
        kSetupConfig = 22,
        kSimulate = 23,
        kSimulateError = 24,
        kDowngradeTo = 25,
        kDisableCrash = 26,
        kUpdateDataSource = 27,
        kWaitForSystemIdle = 28,
        kNoLaunch = 29,
        kShowThinSetupMinimized = 30,
        kUnattendedMode = 31,
        kCompatModeRestart = 32,
        // The first copy's local HTTP port, handed to the elevated copy.
        kUIPort = 33,
        // The SHA-256 list of the staged files that the first copy keeps, handed to the elevated
        // copy as "<digest>:<path>".
        kStagedFiles = 34,
    };
    static constexpr int kArgumentCount = 35;

    ThinSetupArgsParser(int argc, char** argv);

    // A flag switch's value; false for a value switch, and always false for Update, which is
    // only consumed (wasSpecified tells whether it appeared).
    bool flag(ArgumentId id) const;
    // A value switch's text; empty for a flag switch.
    QString value(ArgumentId id) const;

    const QStringList& allArguments() const { return mAllArguments; }
    const QStringList& passThroughArguments() const { return mPassThroughArguments; }

    QString argumentName(int id) const;
    // "/Name" in the flag form, otherwise "/Name:%1" for the caller's QString::arg.
    QString argumentString(int id, bool flagForm) const;
    bool isSilentAutostart() const;
    bool wasSpecified(ArgumentId id) const;
    int simulateMode() const;
    int simulateErrorMode() const;
    int unattendedMode() const;

private:
    void parse(int argc, char** argv);
    bool matchFlag(ArgumentId id, const QString& argument);
    bool matchValue(ArgumentId id, const QString& argument);

    QMap<int, QString> mNames;
    QStringList mAllArguments;
    QStringList mPassThroughArguments;
    QSet<int> mSpecifiedSwitches;
    std::array<bool, kArgumentCount> mFlags {};
    std::array<QString, kArgumentCount> mValues;
};

} // namespace ThinSetup
} // namespace Velmar
