#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QMap>
#include <QMetaType>
#include <QSharedPointer>
#include <QString>

namespace Velmar {
namespace Sdk {
namespace LocalHost {

// A service's answer. A body device, when set, wins over `body`.
struct ResponseInfo {
    int status = 200;
    QMap<QString, QString> headers;
    QByteArray body;
    QSharedPointer<QIODevice> bodyDevice;

    void reset()
    {
        status = 200;
        headers.clear();
        body.clear();
        bodyDevice.reset();
    }
};

} // namespace LocalHost
} // namespace Sdk
} // namespace Velmar

Q_DECLARE_METATYPE(Velmar::Sdk::LocalHost::ResponseInfo)
