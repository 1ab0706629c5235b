#pragma once

#include "ThinSetup/controllers/UnpackedFiles.h"
#include "ThinSetup/util/ThinSetupContainers.h"
#include "ThinSetup/util/ThinSetupError.h"
#include "services/rest/AvailableUpdate.h"

#include "oslayer/UniqueFd.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;
class InstallFolder;
class VelmarFolderController;
class VelmarInstallDetails;

// The install flow's worker for the client's files: whether an update is available and where it
// comes from (staged data, a staged package zip, a download or a newer setup), the staged data's
// manifest, CRC map and verification, and the circuit breaker that stops a broken staged update
// from being tried again and again. Lives on the flow's thread; takes no lock.
class UpdateController : public QObject {
    Q_OBJECT

public:
    // What "selfupdate.json" records: the target version a hand-off was started for and how many
    // times.
    struct CircuitBreakerData {
        ThinSetupError readJson();
        ThinSetupError writeJson();
        ThinSetupError removeJson();

        QString path;
        QString version;
        int attempts = 0;
    };

    // Neither is owned.
    UpdateController(VelmarInstallDetails* installDetails, ThinSetupArgsParser* switches);
    ~UpdateController() override;

    // -1 error, 0 no update, 1 update available, 2 required update available.
    int determineUpdateAvailability(ThinSetupError& error);
    // -1 error, 0 no update, 1 use staged data, 2 use the staged zip, 3 download required,
    // 4 hand-off required.
    int determineUpdateType(ThinSetupError& error);
    bool findStagedOverrideZip(QString& version, QString& location);
    bool lookForStagedZip();
    // Removes the package kept in the SelfUpdate folder once its unpack failed: kept, it would be
    // found and fail again on every later run, which would never download it afresh. A package
    // given beside the setup (/UseStagedUpdate) is the user's and stays.
    void discardUnpackedStagedZip();
    ThinSetupError prepareToUpdate();
    int lookupEulaVersion();
    void saveAcceptedEulaVersion();
    QString getInstalledVersion() const { return installedVersion; }
    bool isNewInstallation() const { return isNewInstall; }
    void setStagedZipVersion(const QString& version) { stagedZipVersion = version; }
    void setAvailableUpdate(const Services::AvailableUpdate& update);
    // The version a package zip's file name carries: VelmarUpdate_10_5_86_45038.zip gives
    // 10.5.86.45038.
    static QString versionFromStagedZipName(const QString& fileName);

    // Staged data.
    bool lookForStagedData();
    ThinSetupError verifyStagedData(const QString& target);
    ThinSetupError updateUnpackStart();
    // `files` is what the unpack wrote (UpdateUnpackController::getUnpackedFiles).
    ThinSetupError updateUnpackComplete(const QString& version, const UnpackedFiles& files);
    ThinSetupError updateStagedDataJson(const QString& version);
    ThinSetupError updateStagedDataCrcMap(const UnpackedFiles& files);
    ThinSetupError removeStagedDataJson();
    ThinSetupError removedStagedDataCrcMap();
    ThinSetupError removeStagedData();
    ThinSetupError removeStagedZipFile(const QString& version);
    ThinSetupError findUpdateFiles(const QString& root, QStringList& folders, QStringList& files,
                                   QMap<QString, QString>& links);

    // The circuit breaker's verdict on staged data of the target version.
    bool safeToUseStagedData();

    // Whether the run hands the install over to the staged setup (or a temporary copy of itself),
    // and the four readers of the install arguments that construction chooses from.
    bool isThinSetupHandoffRequired(ThinSetupError& error);
    void parseInstallArgumentsFromCommandline();
    void parseSilentInstallArgumentsFromCommandline();
    ThinSetupInstallArguments getDefaultInstallArguments();
    void loadInstallArgumentsFromSettings();

    // ---- The elevated install's file copy, shortcuts, registration and dependencies ----
    // Copies the Staged folder's listed files into the install folder, with progress.
    ThinSetupError copyStagedClientUpdateFiles(VelmarFolderController* folderController);
    // Whether the maker's list of the staged package names an older release than the one the
    // maker's list in the install folder names: a copy acting for another account then asks the
    // update service itself (releaseOffered) before the copy weighs the package. A first look
    // only; the copy decides on the folders it holds open.
    bool stagedReleaseIsOlder() const;
    // Into the install folder `target` (opened as InstallFolder opens it), or the one held open.
    ThinSetupError copyUpdateFiles(const QString& target, const QString& source, const QStringList& folders,
                                   const QStringList& files, const QMap<QString, QString>& links);
    ThinSetupError copyUpdateFiles(InstallFolder& target, const QString& source, const QStringList& folders,
                                   const QStringList& files, const QMap<QString, QString>& links);
    // Whether the copy replaces or removes anything in the folder open as `target`: one of `files`
    // or of the link places already stands there (a link, also a dangling one, counts).
    static bool replacesInstalledFiles(int target, const QStringList& files, const QMap<QString, QString>& links);
    // `size` gets the source's size in bytes.
    ThinSetupError copyFile(const QString& source, const QString& target, qint64& size);
    ThinSetupError createShortcuts(const QString& installPath);
    QString circuitBreakerFilePath() const;
    QString stagedDataCrcMapPath() const;
    QString stagedDataJsonPath() const;

    // The Add/Remove Programs entry, the legacy keys, the product key, the shortcuts and the URL
    // protocols (elevated copy; all but the product key only for a folder of root's alone); the
    // autostart value (unelevated copy, afterwards).
    ThinSetupError registerClientInstallation();
    ThinSetupError setUninstallRegistryKeys(const QString& version, const QString& installPath, qint64 size);
    ThinSetupError setMirrekRegistryKeys(const QString& installPath, const QString& version);
    ThinSetupError setVelmarRegistryKey(const QString& name, const QString& text);
    ThinSetupError registerUrlProtocols(const QString& installPath);
    ThinSetupError registerAutostartBehavior();
    // Removes the compatibility-layer entries of the product's executables (the machine's under
    // /Elevated, otherwise the user's).
    ThinSetupError disableCompatibilityMode();

    // The runtime redistributables and the service installers that the package brings.
    ThinSetupError installClientDependencies();
    ThinSetupError installDependencies(const QString& installPath);
    // The install folder as this run's copy held it, for the steps after it that start programs
    // there: never resolved by its name again. A run whose steps did not copy to the install path
    // opens it once, by the copy's rules (InstallFolder), and holds it from then on.
    ThinSetupError heldInstallFolder(int& fd);
    void holdInstallFolder(const InstallFolder& folder);
    // Whether the registry names the install folder as the installed client's.
    bool installFolderRegistered() const;
    // ---- end of the elevated install's steps ----

    // ---- Starting the client at the end of a run ----
    // Starts the installed client with the setup's launch switches, in its folder, without
    // waiting; `offline` 1 starts it offline (a cancelled update). Under a compatibility layer the
    // client is started through the privileged service first.
    ThinSetupError launchVelmar(const ThinSetupConfig& configuration, int offline);
    // Under /NoLaunch: only the web-helper service, when the localhost responder is enabled.
    void launchWebHelperService();
    // Starts `executable` through the privileged service in the interactive user's session, with
    // /CompatModeRestart after `arguments`, once the layer entries are gone.
    ThinSetupError escapeCompatibilityMode(const QString& executable, QStringList arguments);
    // The client's arguments in their order; "/noUpdate" only off the compatibility road.
    QStringList clientLaunchArguments(const ThinSetupConfig& configuration, int offline, bool compatibilityRoad) const;
    QString clientExecutablePath() const;
    // The executables whose layer entries are removed, matched at the end of a value name.
    QStringList productExecutables() const;

    // Folders and files of the SelfUpdate tree.
    QString selfUpdateFolder() const;
    QString stagedFolder() const;
    QString stagedManifestPath() const;
    QString stagedCrcMapPath() const;
    QString stagedZipPathFor(const QString& version) const;

    // ==== Install arguments, the hand-off to a newer setup and the elevated copy ====
    // The install choices (a copy) and their input from the page and the update service.
    ThinSetupInstallArguments getInstallArguments() const { return installArguments; }
    void setInstallArguments(const ThinSetupInstallArguments& arguments);
    void setUpdateArguments(const ThinSetupUpdateArguments& arguments);
    bool isEulaAcceptanceRequired();
    bool isInstallArgumentsInputRequired();
    // Both set: the elevated copy's arguments are valid; the elevated steps refuse to run without.
    bool hasValidElevatedArguments() const { return hasUpdateInfo && hasInstallArguments; }
    void storeInstallArgumentsInSettings();
    void recordSuccessfulInstall();

    // The hand-off: the switches that carry the install choices to another copy of the setup,
    // and the start of the staged setup (or of a temporary copy of the running one).
    QStringList installArgumentsToCommandline();
    ThinSetupError prepareThinSetupHandoff(QString& workFolder, QString& executable, QString& downgradeVersion);
    // Copies the setup at `executable` into this account's own hand-off folder (0700), which no
    // other account can change; `executable` then names the copy and `folder` that folder.
    ThinSetupError copyIntoPrivateHandoffFolder(QString& executable, QString& folder);
    ThinSetupError performThinSetupHandoff(const QString& dataSource);
    // The version the running setup reports as its own (the application version).
    QString ownThinSetupVersion() const;

    // The elevated copy: started and waited for by the first copy, prepared by itself.
    ThinSetupError performElevatedSetupTasks();
    ThinSetupError prepareElevatedSteps();

    // How the first copy starts its elevated copy; tests replace them with doubles that record.
    struct ElevationLaunchers {
        std::function<bool(QString& servicePath)> serviceInstalled;
        std::function<ThinSetupError(const QString& path, QString& protocolVersion)> protocolVersion;
        std::function<ThinSetupError(const QStringList& arguments, int& exitCode)> throughService;
        std::function<ThinSetupError(const QStringList& arguments, int& exitCode)> throughPrompt;
    };
    ElevationLaunchers elevationLaunchers;
    // ==== end of install arguments, hand-off and elevated copy ====

    VelmarInstallDetails* installDetails;
    ThinSetupArgsParser* switches;
    bool overrideInUse = false;
    bool overrideReused = false;
    bool isNewInstall = false;
    bool preUpdateDone = false;
    bool circuitBreakerArmed = true;
    bool elevatedViaService = false;
    QString installedVersion;
    QString stagedZipPath;
    QString stagedDataFolder;
    QString stagedZipVersion;
    QString stagedDataVersion;
    CircuitBreakerData circuitBreaker;
    bool hasUpdateInfo = false;
    Services::AvailableUpdate availableUpdate;
    // The version that root itself learnt from the update service for the elevated copy of
    // another account; empty when it did not ask or had no answer.
    QString releaseOffered;
    bool hasInstallArguments = false;
    ThinSetupInstallArguments installArguments;
    QString clientExecutableName;
    QString productName;
    // Sum of the sizes of the files the copy will install.
    qint64 updateSize = 0;

signals:
    void updateProgressUpdated(Velmar::ThinSetup::ThinSetupInstallationProgress progress);

private:
    // A package unpacked and recorded in this run that then does not verify is broken: it fails
    // the determination instead of being downloaded again and again.
    bool unpackedThisRun = false;
    ThinSetupError stagedDataError = ThinSetupError::kNoError;
    // The copy step gives the client's processes a second to let go of the installed files before
    // any of them is locked or deleted; the staged files' copies are made meanwhile. A copy that
    // replaces no installed file does not wait.
    std::chrono::steady_clock::time_point installedFilesGraceEnds {};
    // The install folder that the copy filled (heldInstallFolder), and the install path it was
    // held for (null: none held yet).
    oslayer::UniqueFd installFolderHeld;
    QString installFolderHeldFor;

    bool installedClient() const;
    bool switchGiven(int id) const;
    bool updateWanted() const;
    void recordMissingDownloadUrl(ThinSetupError& error) const;
};

} // namespace ThinSetup
} // namespace Velmar
