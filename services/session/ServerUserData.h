#pragma once
// The base of the records in which the account service's answers reach the login session.

namespace Velmar {
namespace Services {

class ServerUserData {
public:
    virtual bool isValid() const = 0;
    virtual void clear() = 0;
    virtual ~ServerUserData() = default;

protected:
    ServerUserData() = default;
    ServerUserData(const ServerUserData&) = default;
    ServerUserData& operator=(const ServerUserData&) = default;
};

} // namespace Services
} // namespace Velmar
