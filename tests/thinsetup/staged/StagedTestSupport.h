#pragma once
// A machine root with an update controller on it, and the staged data that tests put there.

#include "ThinSetup/controllers/UpdateController.h"
#include "ThinSetup/util/ThinSetupArgsParser.h"
#include "ThinSetup/util/VelmarInstallDetails.h"
#include "helpers/TestEnvironment.h"

#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace StagedTest {

extern const QString kTarget; // the version of TARGET_VERSION_PROGRAM

class Machine {
public:
    explicit Machine(const std::vector<std::string>& arguments = {}, const QString& target = kTarget);
    ~Machine();

    Velmar::ThinSetup::UpdateController& controller() { return *mController; }
    Velmar::ThinSetup::VelmarInstallDetails* details() { return mDetails.get(); }
    // A new controller on the same machine, as the next run of the setup makes it.
    void restart(const std::vector<std::string>& arguments = {});

    QString selfUpdate() const;
    QString staged() const;
    QString manifest() const { return selfUpdate() + QStringLiteral("/stagedupdate.json"); }
    QString breaker() const { return selfUpdate() + QStringLiteral("/selfupdate.json"); }

    // Writes `files` (relative path → content) into the Staged folder.
    void writeStaged(const std::map<QString, QByteArray>& files);
    // Copies a program with a version resource into the Staged folder.
    void stageProgram(const char* program, const QString& relative);
    // Records the Staged folder's files (except `unlisted`) as an unpack of `version` does.
    void record(const QString& version, const std::vector<QString>& unlisted = {});

    VelmarTest::ScopedMachineRoot root;

private:
    QString mTarget;
    std::unique_ptr<Velmar::ThinSetup::ThinSetupArgsParser> mSwitches;
    std::unique_ptr<Velmar::ThinSetup::VelmarInstallDetails> mDetails;
    std::unique_ptr<Velmar::ThinSetup::UpdateController> mController;
};

void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
bool exists(const QString& path); // a link counts, never followed

} // namespace StagedTest
