#pragma once

#include "ThinSetup/util/ThinSetupError.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>

namespace Velmar {
namespace ThinSetup {

// The branding configuration named by /SetupConfig.
struct ThinSetupConfig {
    // False when the file is missing, unreadable or not JSON; true otherwise, also when it
    // brands nothing (`found` stays false then).
    bool parse(const QString& path);

    bool found = false;
    QString themeId;
    QString zipName;
    QJsonObject config;
};

// The install choices; the page reads and writes them field by field.
struct ThinSetupInstallArguments {
    QString installFolder;
    QString language;
    bool desktopShortcut = false;
    bool startMenuShortcut = false;
    bool autostart = false;
    bool keepGamesUpToDate = false;
    bool keepClientUpToDate = false;
    bool telemetryOptOut = false;
    bool betaOptIn = false;
};

// What the flow offers while it waits for the install choices.
struct ThinSetupInstallArgumentsWaitInfo {
    qint32 valid = 0;
    QString version;
    QString releaseNotes;
    bool install = false;
    bool eulaAcceptanceRequired = false;
    QString eulaText1;
    QString eulaPath;
    QString eulaText3;
    qint32 eulaVersion = 0;
    ThinSetupInstallArguments defaultArguments;
};

// The page's answer to an offered update.
struct ThinSetupUpdateArguments {
    bool acceptUpdate = false;
    bool autoUpdate = false;
};

struct ThinSetupInstallationProgress {
    enum State {
        kBusy = 0,
        kInProgress = 1,
        kInProgressElevated = 2,
        kComplete = 3,
    };

    // Zero when made without values (also by the meta-type system), never indeterminate.
    qint32 state = kBusy;
    qint32 progressType = 0;
    float value = 0.0f;
};

struct ThinSetupClientEULA {
    QString text1;
    QString text2;
    QString text3;
    qint32 number = 0;
};
using ThinSetupClientEULAs = QList<ThinSetupClientEULA>;

// Makes the value types and the error known to queued signals under their qualified names.
// Called once while the application starts its services; later calls do nothing further.
void registerThinSetupMetaTypes();

} // namespace ThinSetup
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupConfig)
Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupInstallArgumentsWaitInfo)
Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupInstallArguments)
Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupUpdateArguments)
Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupClientEULA)
Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupClientEULAs)
Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupInstallationProgress)
Q_DECLARE_METATYPE(Velmar::ThinSetup::ThinSetupInstallationProgress::State)
