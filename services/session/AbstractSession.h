#pragma once
// The login session that settings, downloads and the REST clients act on behalf of.

#include <QObject>
#include <QSharedPointer>

namespace Velmar {
namespace Services {
namespace Session {

class AbstractSession : public QObject {
    Q_OBJECT

public:
    ~AbstractSession() override;

protected:
    AbstractSession();
};

// Two references are equal when they point to the same session; null stands for no session.
using SessionRef = QSharedPointer<AbstractSession>;

} // namespace Session
} // namespace Services
} // namespace Velmar
