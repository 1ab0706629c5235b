#pragma once
// The credentials a session could be started with. No session of this program uses them.

#include <QString>

namespace Velmar {
namespace Services {
namespace Session {

class AbstractSessionCredentials {
public:
    AbstractSessionCredentials() = default;
    AbstractSessionCredentials(const AbstractSessionCredentials&) = default;
    AbstractSessionCredentials& operator=(const AbstractSessionCredentials&) = default;

    virtual QString userName() const = 0;
    virtual bool isEmpty() const = 0;

protected:
    virtual ~AbstractSessionCredentials() = default;
};

} // namespace Session
} // namespace Services
} // namespace Velmar
