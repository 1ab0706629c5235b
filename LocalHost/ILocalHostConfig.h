#pragma once

#include <QObject>
#include <QtGlobal>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

class LocalHostServiceHandler;

// What a program supplies to the local HTTP server: its ports and its routed services.
class ILocalHostConfig : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The first port of the listen series.
    virtual quint16 port() = 0;
    // A second port of the program's; the server does not read it.
    virtual quint16 secondaryPort() = 0;
    virtual bool useThreadPerConnection() = 0;
    // Registers the program's services (through registerService).
    virtual bool registerServices(LocalHostServiceHandler* handler) = 0;
    // Called before the route registry is deleted.
    virtual void releaseServices(LocalHostServiceHandler* handler) = 0;
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar
