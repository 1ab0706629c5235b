#pragma once
// The setup's application object. The install flow and its window are not part of this build
// yet: the object is an application that reports itself unavailable when asked to run.

#include "ThinSetup/ThinSetupEntry.h"

#include <QApplication>

namespace Velmar {
namespace ThinSetup {

class ThinSetupApplication : public QApplication, public ThinSetupEntryApplication {
    Q_OBJECT

public:
    ThinSetupApplication(int& argc, char** argv);

    bool isOpenGLReady() const override { return true; }
    // Logs "setup application not available" at Error and returns kUnknownError (21).
    int runThinSetup() override;

    // The log file's path without its extension, below the application-data folder; the
    // elevated copy keeps a log of its own.
    QString logFileBase() const;

private:
    bool mElevated = false;
};

} // namespace ThinSetup
} // namespace Velmar
