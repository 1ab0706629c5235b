#pragma once
// A machine root with an update controller ready for the elevated install's steps: the install
// arguments and the available update set, the build's signer trusted, and an install folder.

#include "RecorderFixture.h"
#include "tests/thinsetup/staged/StagedTestSupport.h"

#include "oslayer/Registry.h"

#include <QString>

#include <string>

namespace InstallTest {

extern const QString kVersion; // the available update's version

class InstallMachine : public StagedTest::Machine {
public:
    InstallMachine();

    Velmar::ThinSetup::UpdateController& ctl() { return controller(); }
    // <root>/C/Program Files (x86)/Velmar
    const QString& install() const { return mInstall; }
    QString installed(const QString& relative) const { return mInstall + QLatin1Char('/') + relative; }
    // A copy of the recorder at the install folder's `relative`.
    VelmarTest::RecorderCopy placeRecorder(const QString& relative,
                                           VelmarTest::RecorderCopy::Signature signature =
                                               VelmarTest::RecorderCopy::Signature::Development) const;
    // Records the Staged folder as an unpack of `version` does (StagedTest::Machine::record), of a
    // package that carried the maker's signed list of the files staged now.
    void record(const QString& version, const std::vector<QString>& unlisted = {});
    // The hive file's text of `hive` ("HKLM", …).
    std::string hiveText(const std::string& hive) const;

private:
    QString mInstall;
};

// A value's type and raw bytes; type 0 with empty data when it cannot be read.
struct RegValue {
    oslayer::DWORD type = 0;
    QByteArray data;
    QString text() const; // REG_SZ data without its NUL
    quint32 dword() const;
};
RegValue readValue(oslayer::RegPredefinedKey root, const QString& key, const QString& name);
void writeDword(oslayer::RegPredefinedKey root, const QString& key, const QString& name, quint32 value);
void writeText(oslayer::RegPredefinedKey root, const QString& key, const QString& name, const QString& text);

} // namespace InstallTest
