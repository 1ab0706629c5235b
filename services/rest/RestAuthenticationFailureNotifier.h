#pragma once
// Announces, process-wide, that a REST reply failed for a token or authentication reason, so that
// the login session can react wherever the failing request came from.

#include "services/rest/RestError.h"

#include <QObject>

namespace Velmar {
namespace Services {

class RestAuthenticationFailureNotifier : public QObject {
    Q_OBJECT

public:
    // Called while no REST traffic runs; a second init() keeps the existing notifier.
    static void init();
    // Null before init() and after release().
    static RestAuthenticationFailureNotifier* instance();
    static void release();

    // Emitted on the failing response's thread; nothing happens while there is no notifier.
    static void fireAuthenticationError(restError error);

signals:
    void authenticationError(Velmar::Services::restError error);

private:
    RestAuthenticationFailureNotifier() = default;
};

} // namespace Services
} // namespace Velmar
