#pragma once

#include <QObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

class ThinSetupArgsParser;

// What the machine holds before the setup changes anything: whether and where the client is
// installed, its version, the product's machine-wide data folder, the staged update's version and
// the default install folder. Reads the registry, the file system and the staged-update manifest;
// writes nothing.
class VelmarInstallDetails : public QObject {
public:
    explicit VelmarInstallDetails(ThinSetupArgsParser* switches);

    // Reads everything again except the language.
    void refresh();
    // Sets installed and the client folder.
    void findVelmarInstall();

    bool isInstalled() const { return mInstalled; }
    QString getInstallPath() const { return mClientFolder; }
    QString getInstalledVersion() const { return mInstalledVersion; }
    QString getDataFolder() const { return mDataFolder; }
    QString getDefaultInstallPath() const { return mDefaultFolder; }
    QString getSelfUpdatePath() const;
    QString getStagedUpdatePath() const;
    void setLanguage(const QString& language) { mLanguage = language; }

    QString language() const { return mLanguage; }
    QString stagedVersion() const { return mStagedVersion; }

private:
    void readDataFolder();
    void readDefaultFolder();
    void readStagedVersion();
    void applySimulation();
    // The executable that the registry names; empty when it names none.
    QString registeredExecutable() const;
    // True when the registry records an install that began and never reached its end.
    bool lastInstallInterrupted() const;

    ThinSetupArgsParser* mSwitches;
    bool mInstalled = false;
    QString mClientFolder;
    QString mInstalledVersion;
    QString mLanguage;
    QString mDataFolder;
    QString mStagedVersion;
    QString mDefaultFolder;
};

} // namespace ThinSetup
} // namespace Velmar
