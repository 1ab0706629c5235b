#pragma once
// What a session is started or updated with; concrete sessions derive their own configuration.

#include <QMetaType>
#include <QSharedPointer>

namespace Velmar {
namespace Services {
namespace Session {

class AbstractSessionConfiguration {
public:
    AbstractSessionConfiguration() = default;
    AbstractSessionConfiguration(const AbstractSessionConfiguration&) = default;
    AbstractSessionConfiguration& operator=(const AbstractSessionConfiguration&) = default;
    virtual ~AbstractSessionConfiguration() = default;
};

} // namespace Session
} // namespace Services
} // namespace Velmar

Q_DECLARE_METATYPE(QSharedPointer<Velmar::Services::Session::AbstractSessionConfiguration>)
