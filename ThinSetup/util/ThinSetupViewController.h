#pragma once

#include <QObject>
#include <QString>

namespace Velmar {
namespace ThinSetup {

class IThinSetupController;

// Owns the setup window and its web page. Not part of this build yet: it logs an Error when made
// and when asked to show anything, shows nothing and emits nothing.
class ThinSetupViewController : public QObject {
    Q_OBJECT

public:
    ThinSetupViewController(QObject* parent, IThinSetupController* flow);

    void showMainWindow(const QString& address);
    void showMinimized();

signals:
    void exitThinSetup();
    void cancelThinSetup();
    void verifyUserCanceledThinSetup();
};

} // namespace ThinSetup
} // namespace Velmar
