#pragma once
// Starts one service through the service control manager on the thread it lives on.

#include <QObject>
#include <QString>

namespace Velmar {
namespace Services {
namespace ResponderService {

class VelmarServiceWorker : public QObject {
    Q_OBJECT

public:
    VelmarServiceWorker(const QString& serviceName, const QString& arguments, int timeoutMs, QObject* parent = nullptr)
        : QObject(parent), mServiceName(serviceName), mArguments(arguments), mTimeoutMs(timeoutMs) {}

signals:
    void finished(bool started);

public slots:
    void started();

private:
    QString mServiceName;
    QString mArguments;
    int mTimeoutMs;
};

} // namespace ResponderService
} // namespace Services
} // namespace Velmar
